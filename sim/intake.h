// The main port's intake: a few reader threads, each with an epoll set,
// accept connections and read each request whole (header, then the body up
// to its Content-Length) without holding a worker, then hand it to the
// worker pool. An idle worker takes new connections too, and serves one
// itself when its first read holds the whole request; any other it hands
// to a reader. The readers also answer what needs no worker (431, 400, 411,
// 408, 503) and drain a connection briefly after the host's own replies.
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
// An idle worker's take of a new connection on listen_fd: accepted, counted
// against the bound (503 beyond it) and read once; the connection when that
// read holds its whole request, for the worker to serve at once; else NULL,
// the connection (if any) now a reader's, as if it had accepted it. Sets
// *out_of_descriptors when the accept failed for want of them.
Connection *IntakeTakeWhole(int listen_fd, bool *out_of_descriptors);
// A worker's connection is closed (by the library or by the worker); c is freed.
void IntakeClosed(Connection *c);

// Connections held now.
int IntakeHeld();
