// The context's layout as one file sees it. The engine and every file that
// includes stdsoap2.h must agree on it, or they read each other's fields at
// the wrong offsets: the entries compare the engine's view with their own
// before they touch a context. The settings themselves are the build's.
#pragma once

#include <stddef.h>

#include "stdsoap2.h"

static_assert(SOAP_BUFLEN == 16384, "the engine's I/O buffer is 16384 bytes");
static_assert(SOAP_TMPLEN == 10024, "the message buffer reads request and status lines up to 10024 bytes");
static_assert(SOAP_HDRLEN == 8192, "HTTP header lines up to 8192 bytes");
#if !defined(WITH_NOIDREF) || defined(WITH_IPV6) || defined(WITH_DOM) || defined(WITH_OPENSSL) || \
    defined(WITH_GNUTLS) || defined(WITH_ZLIB) || defined(WITH_GZIP)
#error "the engine is built with WITH_NOIDREF and without IPv6, DOM, TLS and compression"
#endif

struct EngineView {
    size_t context_size;
    size_t buf_offset;
    size_t msgbuf_offset;
    size_t peer_offset;
    size_t user_offset;
    size_t error_offset;
    long version;
};

inline EngineView LocalEngineView() {
    return EngineView{sizeof(struct soap), offsetof(struct soap, buf), offsetof(struct soap, msgbuf),
                      offsetof(struct soap, peer), offsetof(struct soap, user), offsetof(struct soap, error),
                      GSOAP_VERSION};
}

// Computed inside the engine's own compilation.
EngineView EngineOwnView();

inline bool SameEngineView(const EngineView &a, const EngineView &b) {
    return a.context_size == b.context_size && a.buf_offset == b.buf_offset && a.msgbuf_offset == b.msgbuf_offset &&
           a.peer_offset == b.peer_offset && a.user_offset == b.user_offset && a.error_offset == b.error_offset &&
           a.version == b.version;
}
