// Engine adaptations through the engine's callbacks.
// The stock begin steps empty the input buffer, so a pre-loaded body is
// served through frecv before the socket is read, and a body known whole
// ends the input where it ends; frecv also keeps a request's deadline,
// where the entry sets one. Output goes through the
// host's send function when one is set. The stock poll would report a
// half-closed peer as gone and silently drop a fault, so the main port
// (whose connection the host owns) always reports it open.
#include "frame/engine.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/engine_view.h"
#include "frame/arena.h"
#include "frame/request.h"
#include "soapH.h"

// The engine's receive time-out bounds one wait for bytes; against a client
// that sends a byte now and then, each wait is cut to what is left of the
// request's deadline, and none is left once it has passed.
static bool ShrinkToDeadline(struct soap *soap, int64_t deadline_ms) {
    int64_t left_ms = deadline_ms - MonotonicMs();
    if (left_ms <= 0) return false;
    if (left_ms > INT_MAX / 1000) left_ms = INT_MAX / 1000;
    // negative values are microseconds; 0 would mean no time-out at all
    soap->recv_timeout = -(int)(left_ms * 1000);
    return true;
}

static size_t PreloadRecv(struct soap *soap, char *buf, size_t len) {
    RequestContext *rc = RequestOf(soap);
    if (rc->preload_pos < rc->preload_len) {
        size_t n = rc->preload_len - rc->preload_pos;
        if (n > len) n = len;
        memcpy(buf, rc->preload + rc->preload_pos, n);
        rc->preload_pos += n;
        return n;
    }
    if (rc->preload_whole) {
        soap->errnum = 0;  // the end of the body, reported as the end of input
        return 0;
    }
    if (rc->receive_deadline_ms && !ShrinkToDeadline(soap, rc->receive_deadline_ms)) {
        soap->errnum = 0;  // a time-out, as the engine reports its own
        return 0;
    }
    return rc->next_frecv(soap, buf, len);
}

static int HostSend(struct soap *soap, const char *data, size_t len) {
    RequestContext *rc = RequestOf(soap);
    if (!rc->fhostsend) return rc->next_fsend(soap, data, len);
    if (rc->fhostsend(soap, data, len, rc->hostconn) < 0) {
        soap->errnum = 32;  // EPIPE, as a failed socket send reports it
        return SOAP_EOF;
    }
    return SOAP_OK;
}

static int AlwaysOpen(struct soap *) { return SOAP_OK; }

// The end-of-file fault says why in the words clients know; a socket error,
// when one is recorded, is left to the engine's own description.
static void EndOfFileReason(struct soap *soap, const char **, const char **reason) {
    if (soap->error == SOAP_EOF && !*reason && soap->errnum == 0)
        *reason = "End of file or no input: Operation interrupted or timed out";
}

static int Disconnect(struct soap *) {
    printf("#### %s %d\n", "soap_closesock", __LINE__);
    return SOAP_OK;
}

static int ShutdownSocket(struct soap *, SOAP_SOCKET fd, int how) {
    printf("#### %s %d, Shutdown fd:%d\n", "tcp_shutdownsocket", __LINE__, (int)fd);
    return shutdown(fd, how);
}

static int CloseSocket(struct soap *, SOAP_SOCKET fd) {
    printf("#### %s %d, close fd:%d\n", "tcp_closesocket", __LINE__, (int)fd);
    return close(fd);
}

bool EngineMatchesLibrary() {
    EngineView engine = EngineOwnView(), library = LocalEngineView();
    if (SameEngineView(engine, library)) return true;
    printf("%s, the engine's context (%zu bytes, release %ld) is not the library's (%zu bytes, release %ld)\n",
           "EngineMatchesLibrary", engine.context_size, engine.version, library.context_size, library.version);
    return false;
}

void EngineAttach(struct soap *soap, RequestContext *rc) {
    soap->user = rc;
    rc->next_frecv = soap->frecv;
    rc->next_fsend = soap->fsend;
    soap->frecv = PreloadRecv;
    soap->fsend = HostSend;
    if (rc->main_port) soap->fpoll = AlwaysOpen;
    soap->fdisconnect = Disconnect;
    soap->fshutdownsocket = ShutdownSocket;
    soap->fclosesocket = CloseSocket;
    soap->fseterror = EndOfFileReason;
    soap->x_frame_options = NULL;
}

static char empty_block[1];

void *soap_malloc_zero(struct soap *soap, size_t n) {
    if (n == 0) return empty_block;
    void *p = soap_malloc(soap, n);
    if (p) memset(p, 0, n);
    return p;
}

char *ArenaText(struct soap *soap, const char *text, size_t width) {
    if (width == 0) return nullptr;
    char *p = static_cast<char *>(soap_malloc(soap, width));
    if (p) CopySafeText(p, width, text, width - 1);
    return p;
}

char *ArenaStrdup(struct soap *soap, const char *text) { return text ? soap_strdup(soap, text) : nullptr; }
