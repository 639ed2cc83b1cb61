// Accessors for the per-call values an entry hangs on the engine context,
// and the event port's record of a request that may wait for its answer.
#include "frame/request.h"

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

static ServeLater *LaterOf(const struct soap *soap) {
    RequestContext *rc = RequestOf(soap);
    return rc ? rc->later : nullptr;
}

ServeRound RequestRound(const struct soap *soap) {
    const ServeLater *later = LaterOf(soap);
    return later ? later->round : SERVE_FIRST;
}

int64_t RequestArrivedMs(const struct soap *soap) {
    const ServeLater *later = LaterOf(soap);
    return later ? later->arrived_ms : MonotonicMs();
}

void RequestAbout(struct soap *soap, uint64_t key) {
    if (ServeLater *later = LaterOf(soap)) later->key = key;
}

bool ServeAgainLater(struct soap *soap, int64_t until_ms, int32_t detail,
                     bool (*ends)(DeviceContext *dc, const ServeLater *wait)) {
    ServeLater *later = LaterOf(soap);
    if (!later || until_ms <= 0 || !ends) return false;
    later->until_ms = until_ms;
    later->detail = detail;
    later->ends = ends;
    return true;
}
