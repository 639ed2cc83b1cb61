// The main port's intake: a few reader threads, each with an epoll set,
// accept connections and read each request whole (header, then the body up
// to its Content-Length) without holding a worker, then hand it to the
// worker pool. They also answer what needs no worker (431, 400, 411, 408,
// 503) and drain a connection briefly after the host's own replies.
#pragma once

#include <string>

struct Connection;

struct IntakeConfig {
    int listen_fd = -1;           // non-blocking, listening
    int readers = 2;
    int max_connections = 4096;   // held at once: reading, queued, served or draining
    int request_limit_s = 10;     // from the connection to the whole request
};

bool IntakeStart(const IntakeConfig &config, std::string *error);
// Stops accepting and closes every connection the readers hold.
void IntakeStop();

// A worker's reply of the host's own has gone out: the owning reader drains
// what the client still sends for a moment, then closes.
void IntakeLinger(Connection *c);
// A worker's connection is closed (by the library or by the worker); c is freed.
void IntakeClosed(Connection *c);

// Connections held now.
int IntakeHeld();
