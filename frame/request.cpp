// Accessors for the per-call values an entry hangs on the engine context.
#include "frame/request.h"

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
