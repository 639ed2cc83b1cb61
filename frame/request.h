// The three values an entry adds to the engine context ride on soap->user in
// a per-call record; operations reach the device record and the host
// connection only through these accessors.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct soap;
struct HttpdConnection;
struct DeviceContext;
struct ServeLater;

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
    // Set by the event port while it serves a request, which may then wait
    // for its answer (ServeLater); NULL on the main port.
    ServeLater *later;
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

// A request on the event port may wait for its answer without holding the
// port: its operation asks to be served again later and returns
// REQUEST_WAITS; the port keeps the request and serves it anew once the
// wait ends. Which serve it is tells the operation what it did before.
enum ServeRound {
    SERVE_FIRST,       // the request as it arrived
    SERVE_AFTER_WAIT,  // again: ends() said so, or until_ms came
    SERVE_WAIT_CUT,    // again at once, to be answered now: a later request about the
                       // same key arrived, or the client stopped sending
};

struct ServeLater {
    ServeRound round;    // set by the port
    int64_t arrived_ms;  // set by the port: when the request had arrived whole
    // Set by the operation. A first serve about a key cuts the wait of any
    // other request about it; 0 is about nothing.
    uint64_t key;
    int64_t until_ms;  // non-zero: serve again by then at the latest
    int32_t detail;    // whatever ends() needs beside the key
    // Serve again as soon as this is true; the port asks at every call.
    bool (*ends)(DeviceContext *dc, const ServeLater *wait);
};

// An operation's result that sends nothing yet: the request waits.
enum { REQUEST_WAITS = 2000 };

// SERVE_FIRST where requests cannot wait (the main port).
ServeRound RequestRound(const struct soap *soap);
// When the request had arrived whole; now where the port does not say.
int64_t RequestArrivedMs(const struct soap *soap);
// Names what the request is about (see ServeLater::key).
void RequestAbout(struct soap *soap, uint64_t key);
// Asks to be served again by until_ms, or as soon as ends(dc, wait) is
// true; the operation then returns REQUEST_WAITS. false where requests
// cannot wait: the operation answers now.
bool ServeAgainLater(struct soap *soap, int64_t until_ms, int32_t detail,
                     bool (*ends)(DeviceContext *dc, const ServeLater *wait));
