// The event port's requests: the host calls ONVIF_EventServer in a loop
// with its listening socket, and each call runs one round of the event loop
// (frame/event_loop.cpp), which reads every connection without blocking and
// hands this file each request once it is whole. Here the engine serves it
// with its own HTTP handling, so the request path reaches the operations:
// input from the bytes the loop gathered, the reply gathered for the loop to
// send; the engine never touches a socket. One engine context persists
// between calls (with the loop, the library's only global) and serves one
// request at a time.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <new>

#include "frame/digest_auth.h"
#include "frame/dispatch.h"
#include "frame/engine.h"
#include "frame/event_loop.h"
#include "frame/fault.h"
#include "frame/onvif_server.h"
#include "frame/request.h"
#include "soapH.h"

enum { EVENT_NAME_SIZE = 132, EVENT_IO_TIMEOUT = 3 };

struct EventPort {
    struct soap *soap;
    bool needs_init;  // the context was released after its last request
    EventLoop *loop;
};

static EventPort *event_port;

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
            if (soap->error == REQUEST_WAITS) return;  // served again when its wait ends
            printf("[%s] error is %d\n", "soap_serve_event", soap->error);
            soap_send_fault(soap);
            return;
        }
    } while (soap->keep_alive);
}

// The request's record on the engine context, with where its reply goes.
struct EventRequest {
    RequestContext rc;  // first: the context's user pointer is the record's too
    ReplyText *reply;
};

static size_t NoMoreInput(struct soap *, char *, size_t) { return 0; }

static int GatherReply(struct soap *soap, const char *data, size_t n) {
    EventRequest *request = reinterpret_cast<EventRequest *>(RequestOf(soap));
    return AppendReply(request->reply, data, n) ? SOAP_OK : SOAP_EOM;
}

// The loop knows whether the client is there; the engine has no socket to ask.
static int PeerThere(struct soap *) { return SOAP_OK; }

// A request over the largest the loop reads, answered unread as the main
// port answers an over-size body.
static int RequestTooLarge(struct soap *soap) {
    puts("soap_serve_event, request over the event port's limit");
    SetOnvifFault(soap, 400, "SOAP-ENV:Sender", NULL, NULL, "The request body is too large");
    soap_set_version(soap, 2);
    return soap_send_fault(soap);
}

static void ServeWholeRequest(void *p, DeviceContext *dc, int listen_fd, ServeCall *call) {
    EventPort *port = static_cast<EventPort *>(p);
    struct soap *soap = port->soap;
    if (port->needs_init) soap_init2(soap, SOAP_IO_DEFAULT, SOAP_IO_DEFAULT);
    port->needs_init = true;
    EventRequest request = {};
    RequestContext &rc = request.rc;
    request.reply = call->reply;
    rc.devctx = dc;
    rc.later = call->later;
    rc.preload = call->request;
    rc.preload_len = call->length;
    EngineAttach(soap, &rc);
    rc.next_frecv = NoMoreInput;
    rc.next_fsend = GatherReply;
    soap->fpoll = PeerThere;
    // with these set, a request that ends early is closed without a fault
    soap->recv_timeout = EVENT_IO_TIMEOUT;
    soap->send_timeout = EVENT_IO_TIMEOUT;
    // the engine writes a server's HTTP status line only while it holds a socket
    soap->master = listen_fd;

    if (call->too_large)
        RequestTooLarge(soap);
    else
        soap_serve_event(soap);

    soap->master = SOAP_INVALID_SOCKET;  // the listening socket is the host's
    soap->socket = SOAP_INVALID_SOCKET;
    soap_destroy(soap);
    soap_end(soap);
    soap_done(soap);
}

static void FreeEventPort(EventPort *port) {
    FreeEventLoop(port->loop);
    if (port->soap) soap_free(port->soap);
    delete port;
}

int ONVIF_EventServer(int listen_fd, DeviceContext *dc) {
    if (!EngineMatchesLibrary()) return 0;
    if (!event_port) {
        EventPort *port = new (std::nothrow) EventPort{};
        struct soap *soap = port ? soap_new2(SOAP_IO_DEFAULT, SOAP_IO_DEFAULT) : nullptr;
        printf("[ONVIF EVENT SERVER]ts:%lu malloc soap:%p.\n", (unsigned long)time(NULL), (void *)soap);
        if (port) {
            port->soap = soap;
            port->loop = soap ? NewEventLoop() : nullptr;
        }
        if (!port || !port->loop) {
            if (port) FreeEventPort(port);
            return 0;
        }
        event_port = port;
    }
    RunEventLoop(event_port->loop, listen_fd, dc, ServeWholeRequest, event_port);
    return 0;
}

void ONVIF_EventServerUnInit(void) {
    if (!event_port) return;
    printf("[ONVIF EVENT SERVER]ts:%lu free soap:%p.\n", (unsigned long)time(NULL), (void *)event_port->soap);
    FreeEventPort(event_port);
    event_port = nullptr;
}
