// The event port: the host calls in a loop with its listening socket; each
// call waits at most 10 ms for one connection and serves one request on it
// with the engine's own HTTP handling, so the request path reaches the
// operations. A request has 3 s from its connection to arrive whole (a pull
// that then waits for a change is not bound by it). One engine context
// persists between calls (the library's only global) and is used by one
// host thread at a time, without a lock.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include "frame/digest_auth.h"
#include "frame/dispatch.h"
#include "frame/engine.h"
#include "frame/fault.h"
#include "frame/onvif_server.h"
#include "frame/request.h"
#include "soapH.h"

enum { EVENT_NAME_SIZE = 132, EVENT_IO_TIMEOUT = 3, EVENT_ACCEPT_USEC = 10000 };

static struct soap *event_soap;

static const DispatchEntry kEventEntries[] = {
    {"wsnt:Unsubscribe", soap_serve___ns4__Unsubscribe},
    {"wsnt:Renew", soap_serve___ns4__Renew},
    {"tev:SetSynchronizationPoint", soap_serve___ns2__SetSynchronizationPoint},
    {"tev:PullMessages", soap_serve___ns2__PullMessages},
};

// The namespace table entry that the request bound to prefix, or -1.
static int BoundEntry(struct soap *soap, const char *prefix, size_t len) {
    for (struct soap_nlist *np = soap->nlist; np; np = np->next)
        if (strlen(np->id) == len && !strncmp(np->id, prefix, len)) return np->index;
    return -1;
}

int soap_serve_event_request(struct soap *soap) {
    (void)soap_peek_element(soap);
    // a SOAP 1.1 envelope passes the begin steps as plain XML
    if (soap->version != 2) return soap->error = SOAP_VERSIONMISMATCH;
    const char *tag = soap->tag;
    const char *colon = strchr(tag, ':');
    const char *local = colon ? colon + 1 : tag;
    int index = BoundEntry(soap, tag, colon ? (size_t)(colon - tag) : 0);
    if (index < 0) return soap->error = SOAP_NO_METHOD;

    int refused = CheckDigestAuth(soap);
    DropSecurityHeader(soap);
    if (refused) return NotAuthorizedFault(soap);

    // a name cut at the buffer never matches an entry
    char name[EVENT_NAME_SIZE];
    if (snprintf(name, sizeof name, "%s:%s", soap->local_namespaces[index].id, local) >= (int)sizeof name)
        return soap->error = SOAP_NO_METHOD;
    for (const DispatchEntry &e : kEventEntries)
        if (!strcmp(name, e.element)) return e.serve(soap);
    return soap->error = SOAP_NO_METHOD;
}

// The engine's begin steps, with one difference: the stock steps turn any
// envelope error into the parsed HTTP method's code (at or above the stop
// codes), and so close the connection without the fault the main port
// sends for the same envelope. The method is done with once the header is
// read, so it is cleared before the envelope is parsed.
static int BeginEventRequest(struct soap *soap) {
    soap_begin(soap);
    if (soap_begin_recv(soap) == SOAP_OK) {
        soap->status = 0;
        if (soap_envelope_begin_in(soap) == SOAP_OK && soap_recv_header(soap) == SOAP_OK &&
            soap_body_begin_in(soap) == SOAP_OK)
            return SOAP_OK;
    }
    if (soap->error < SOAP_STOP) return soap_send_fault(soap);
    return soap_closesock(soap);
}

void soap_serve_event(struct soap *soap) {
    soap->keep_alive = soap->max_keep_alive + 1;
    do {
        if (soap->keep_alive > 0 && soap->max_keep_alive > 0) soap->keep_alive--;
        if (BeginEventRequest(soap)) return;
        // replies are HTTP/1.1 whatever version the request line named
        soap->http_version = "1.1";
        if (soap_serve_event_request(soap)) {
            printf("[%s] error is %d\n", "soap_serve_event", soap->error);
            soap_send_fault(soap);
            return;
        }
    } while (soap->keep_alive);
}

// Waits for a connection as the engine's accept does, to tell a time-out
// from a failure in the diagnostics.
static bool ConnectionWaiting(int listen_fd) {
    if (listen_fd < 0 || listen_fd >= FD_SETSIZE) return false;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(listen_fd, &fds);
    struct timeval tv = {0, EVENT_ACCEPT_USEC};
    int r = select(listen_fd + 1, &fds, NULL, NULL, &tv);
    if (r == 0) fputs("accept failed in soap_accept() 111111111111111111 \n", stderr);
    else if (r < 0 && errno != EINTR) fputs("accept failed in soap_accept() 22222222222222222222222222222 \n", stderr);
    return r > 0;
}

int ONVIF_EventServer(int listen_fd, DeviceContext *dc) {
    if (!EngineMatchesLibrary()) return 0;
    bool fresh = false;
    if (!event_soap) {
        event_soap = soap_new2(SOAP_IO_DEFAULT, SOAP_IO_DEFAULT);
        printf("[ONVIF EVENT SERVER]ts:%lu malloc soap:%p.\n", (unsigned long)time(NULL), (void *)event_soap);
        if (!event_soap) return 0;
        fresh = true;
    }
    struct soap *soap = event_soap;
    if (!fresh) soap_init2(soap, SOAP_IO_DEFAULT, SOAP_IO_DEFAULT);
    RequestContext rc = {};
    rc.devctx = dc;
    EngineAttach(soap, &rc);
    soap->recv_timeout = EVENT_IO_TIMEOUT;
    soap->send_timeout = EVENT_IO_TIMEOUT;
    soap->accept_timeout = -EVENT_ACCEPT_USEC;
    soap->master = listen_fd;

    if (ConnectionWaiting(listen_fd)) {
        if (soap_valid_socket(soap_accept(soap))) {
            // the time-out bounds the whole request, not each receive: a
            // client that dribbles bytes would hold the one port for good
            rc.receive_deadline_ms = MonotonicMs() + EVENT_IO_TIMEOUT * 1000;
            soap_serve_event(soap);
        } else if (soap->errnum != EINTR && soap->errnum != EAGAIN) {
            fprintf(stderr, "accept failed form %s \n", soap->host);
        }
    }

    soap->master = SOAP_INVALID_SOCKET;  // the listening socket is the host's
    soap_destroy(soap);
    soap_end(soap);
    soap_done(soap);
    return 0;
}

void ONVIF_EventServerUnInit(void) {
    if (!event_soap) return;
    printf("[ONVIF EVENT SERVER]ts:%lu free soap:%p.\n", (unsigned long)time(NULL), (void *)event_soap);
    soap_free(event_soap);
    event_soap = nullptr;
}
