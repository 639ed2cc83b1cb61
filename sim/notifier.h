// The host's notifier: a thread of its own that reads the device record's
// subscription table and sends each live subscription the changes of the
// motion and input states it asked for, as WS-BaseNotification Notify
// messages over HTTP to its consumer address; it also frees expired
// subscriptions and pull points, once a second.
#pragma once

#include <stdint.h>

#include <string>

struct DeviceContext;

struct NotifierConfig {
    DeviceContext *dc = nullptr;
    bool any_address = false;    // else only consumers on 127.0.0.0/8 are notified
    std::string manager_host;    // the subscription manager's address in each message
    int manager_port = 60987;
};

bool NotifierStart(const NotifierConfig &config, std::string *error);
// A state word changed: look now rather than at the next round.
void NotifierWake();
void NotifierStop();
