// Accessors for the per-call values an entry hangs on the engine context, and
// the look at the event port's listening socket that a waiting pull takes.
#include "frame/request.h"

#include <poll.h>
#include <time.h>

#include "stdsoap2.h"

RequestContext *RequestOf(const struct soap *soap) {
    return soap ? static_cast<RequestContext *>(soap->user) : nullptr;
}

DeviceContext *RequestDevice(const struct soap *soap) {
    RequestContext *rc = RequestOf(soap);
    return rc ? rc->devctx : nullptr;
}

HttpdConnection *RequestHostConnection(const struct soap *soap) {
    RequestContext *rc = RequestOf(soap);
    return rc ? static_cast<HttpdConnection *>(rc->hostconn) : nullptr;
}

int64_t MonotonicMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool WaitForAnotherConnection(const struct soap *soap, int ms) {
    if (ms < 0) ms = 0;
    if (!soap || !soap_valid_socket(soap->master)) {
        poll(nullptr, 0, ms);
        return false;
    }
    struct pollfd p = {soap->master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    if (p.revents & POLLIN) return true;
    poll(nullptr, 0, ms);  // a socket in error: the time passes all the same
    return false;
}
