// The three values an entry adds to the engine context ride on soap->user in
// a per-call record; operations reach the device record and the host
// connection only through these accessors.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct soap;
struct HttpdConnection;
struct DeviceContext;

typedef int (*HostSendFn)(struct soap *soap, const char *data, size_t length, void *hostconn);

struct RequestContext {
    HostSendFn fhostsend;      // set on the main port only
    void *hostconn;            // the HttpdConnection on the main port, else NULL
    DeviceContext *devctx;
    const char *preload;       // the body, served before the socket is read
    size_t preload_len;
    size_t preload_pos;
    // The preload holds the whole body (all Content-Length bytes came): once
    // it is used up the input ends, as nothing more belongs to the request.
    bool preload_whole;
    bool main_port;
    // The monotonic time (MonotonicMs) by which the whole request must have
    // arrived; 0 for none. Each receive waits at most what is left of it.
    int64_t receive_deadline_ms;
    // the engine's own I/O steps, called once the hooks have done their part
    size_t (*next_frecv)(struct soap *, char *, size_t);
    int (*next_fsend)(struct soap *, const char *, size_t);
};

RequestContext *RequestOf(const struct soap *soap);
DeviceContext *RequestDevice(const struct soap *soap);
HttpdConnection *RequestHostConnection(const struct soap *soap);  // NULL on the event port

// Milliseconds of the monotonic clock: for deadlines and waits, never for
// times a client sees.
int64_t MonotonicMs();

// Waits up to ms for a further client to connect to the event port's
// listening socket; true as soon as one waits there. Without a listening
// socket (the main port) it only sleeps the time.
bool WaitForAnotherConnection(const struct soap *soap, int ms);
