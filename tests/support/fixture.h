// Shared test fixture: builds SOAP 1.2 requests (with or without a valid
// UsernameToken), runs them through Onvif_Server over a socketpair against a
// fresh stand-in store and device record, and hands back the reply.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "sim/dms_store.h"
#include "tests/support/namespaces.h"
#include "tests/support/soap_request.h"

struct ServeOptions {
    int method = 3;             // POST
    long preload = -1;          // body bytes the host has read already (-1: all)
    long content_length = -1;   // -1: the body's length
    int send_status_b = 0;
    int write_delay_ms = 0;     // before the rest of the body goes on the socket
    bool close_after_body = false;  // the client half-closes once the body is sent
    bool client_stops_reading = false;  // the client shuts its reading side first: every write fails
    // runs the entry in place of a direct call (on a thread of its own, say)
    std::function<int(HttpdConnection *, DeviceContext *)> entry;
};

struct Reply {
    int result = 0;             // Onvif_Server's result
    std::string raw;            // every byte the client received
    int status = 0;             // HTTP status, 0 when nothing came back
    std::string body;           // after the header
    bool closed_by_library = false;  // the library closed the host's socket
    int send_status_a = 0, send_status_b = 0;
    int reset_on_send = 1;           // non-zero before the call; the send hook writes 0
};

// Safe to call from several threads at once.
Reply Serve(DeviceContext *dc, const std::string &request, const ServeOptions &o = ServeOptions());

// A loopback TCP listener on address, any free port; -1 on failure.
int ListenTcp(const char *address);
int PortOf(int listen_fd);
// Does what the host web server does: a client thread posts request to
// address:port, the host accepts on listen_fd, reads the header and what
// came with it, and hands the connection to Onvif_Server. The library then
// sees address as the local end of the connection (the arrival interface).
Reply ServeOverTcp(DeviceContext *dc, int listen_fd, const std::string &address, int port,
                   const std::string &request);

// The device's two authentication switches (ONVIF record, account record).
void SetDeviceAuthentication(bool onvif_switch, bool account_switch);
// The store's wired and wireless network records as they stand now.
DMS_NETWORK_CFG Wired();
DMS_WIFI_CFG Wifi();

// The text of the first element whose qualified name ends in ":name" or is name.
std::string ElementText(const std::string &xml, const std::string &name);
bool HasElement(const std::string &xml, const std::string &name);
// The Value attribute of the first SimpleItem called name, "(none)" when absent.
std::string ItemValue(const std::string &xml, const std::string &name);

// A fresh store (one channel, the test account) and device record per test.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    Reply Call(const std::string &request, const ServeOptions &o = ServeOptions()) {
        return Serve(&dc, request, o);
    }
    DeviceContext dc;
    DmsStoreConfig store;
};
