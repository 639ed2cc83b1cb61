// The main-port entry. The host has parsed the HTTP header; only the body
// reaches the engine, pre-loaded exactly as the client sent it, so the
// request element alone selects the operation. A body gathered whole is all
// the parse gets: an unfinished envelope meets the end of its input at once.
// The engine context and the intake buffer are locals of the call: no heap
// for them, and the host thread's stack holds them (the README states the
// stack a request needs).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame/engine.h"
#include "frame/fault.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "frame/request.h"
#include "soapH.h"

// A body that fits the small intake is gathered on the stack; a larger one,
// up to BODY_LIMIT (far above any request this device serves), in the
// request's arena.
enum { INTAKE_SIZE = 5120, BODY_LIMIT = 65536, INTAKE_RETRIES = 30 };

int Onvif_HttpdWrite(struct soap *, const char *data, size_t length, void *hostconn) {
    HttpdConnection *conn = static_cast<HttpdConnection *>(hostconn);
    conn->reset_on_send = 0;
    if (conn->socket_fd < 0 || conn->send_status_a < 0 || conn->send_status_b < 0) return -1;
    httpd_clear_ndelay(conn->socket_fd);
    // blocks are at most the engine's buffer, far below INT_MAX
    int r = httpd_write_fully(conn->socket_fd, data, (int)length);
    return r < 0 ? r : (int)length;
}

static void PauseBriefly() {
    struct timeval tv = {0, 100000};
    select(0, NULL, NULL, NULL, &tv);
}

static int32_t PreReadBytes(const HttpdConnection *conn) {
    if (!conn->read_buf || conn->body_start < 0 || conn->read_len <= conn->body_start) return 0;
    return conn->read_len - conn->body_start;
}

// The body's size as far as it is known: what the host read, or what the
// client announced when that is more.
static int32_t BodySize(const HttpdConnection *conn) {
    int32_t n = PreReadBytes(conn);
    return conn->content_length > n ? conn->content_length : n;
}

// Gathers the body into intake (at least BodySize + 1 bytes): what the host
// read already, then the socket up to content_length, waiting briefly while
// it has nothing yet. Returns the text length: the body ends at a zero byte.
// *whole tells whether all content_length bytes came, so that the parse
// need never wait on the socket for more.
static size_t GatherBody(const HttpdConnection *conn, char *intake, size_t size, bool *whole) {
    memset(intake, 0, size);
    int32_t received = PreReadBytes(conn);
    if (received > 0) memcpy(intake, conn->read_buf + conn->body_start, (size_t)received);
    int retries = 0;
    while (received < conn->content_length) {
        ssize_t r = read(conn->socket_fd, intake + received, (size_t)(conn->content_length - received));
        if (r > 0) {
            received += (int32_t)r;
            continue;
        }
        if (r == 0 || (errno != EINTR && errno != EAGAIN)) break;
        if (strstr(intake, ":Envelope>")) {
            printf("%s, Invalid http content-length:%d.In fact we received %d bytes\n", "Onvif_Server",
                   conn->content_length, received);
            break;
        }
        PauseBriefly();
        if (++retries > INTAKE_RETRIES) break;
    }
    *whole = conn->content_length > 0 && received >= conn->content_length;
    return strnlen(intake, (size_t)received);
}

// Takes in what the client has already sent without waiting, so that closing
// the connection after the fault does not reset it before the client reads it.
// Bounded, so that a client streaming a huge body cannot keep the fault back.
static void DiscardPending(int fd, int32_t announced) {
    char sink[4096];
    long left = announced < 16 * BODY_LIMIT ? announced : 16 * BODY_LIMIT;
    while (left > 0) {
        ssize_t r = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (r <= 0) break;
        left -= r;
    }
}

// Answers the fault in soap->error before the engine has read anything.
static int SendFaultNow(struct soap *soap) {
    soap_set_version(soap, 2);
    return soap_send_fault(soap);
}

static int BodyTooLarge(struct soap *soap, const HttpdConnection *conn) {
    printf("%s, request body of %d bytes is over the %d-byte limit\n", "Onvif_Server", BodySize(conn), BODY_LIMIT);
    DiscardPending(conn->socket_fd, conn->content_length - PreReadBytes(conn));
    SetOnvifFault(soap, 400, "SOAP-ENV:Sender", NULL, NULL, "The request body is too large");
    return SendFaultNow(soap);
}

static void Release(struct soap *soap) {
    soap->socket = SOAP_INVALID_SOCKET;  // the host's socket is the host's
    soap_destroy(soap);
    soap_end(soap);
    soap_done(soap);
}

int Onvif_Server(HttpdConnection *conn, DeviceContext *dc) {
    if (!conn || !dc) return -1;
    if (!EngineMatchesLibrary()) {
        conn->send_status_a = conn->send_status_b = 0;
        return -1;
    }
    // As with soap_new2 and soap_free, the C++ context's constructor and
    // destructor repeat the init and the done; the engine allows both.
    struct soap context;
    struct soap *soap = &context;
    soap_init2(soap, SOAP_C_UTFSTRING, SOAP_C_UTFSTRING);
    RequestContext rc = {};
    rc.fhostsend = Onvif_HttpdWrite;
    rc.hostconn = conn;
    rc.devctx = dc;
    rc.main_port = true;
    EngineAttach(soap, &rc);
    soap->socket = conn->socket_fd;
    memcpy(&soap->peer, &conn->client_addr, sizeof conn->client_addr);
    soap->peerlen = sizeof conn->client_addr;

    if (conn->method != HTTPD_METHOD_POST) {
        Release(soap);
        printf("%s, Invalid method type :%d\n", "Onvif_Server", conn->method);
        conn->send_status_a = conn->send_status_b = 0;
        return -1;
    }

    int result;
    int32_t size = BodySize(conn);
    if (size > BODY_LIMIT) {
        result = BodyTooLarge(soap, conn);
    } else {
        char small[INTAKE_SIZE];
        size_t capacity = size < INTAKE_SIZE ? sizeof small : (size_t)size + 1;
        char *intake = capacity == sizeof small ? small : static_cast<char *>(soap_malloc(soap, capacity));
        if (!intake) {
            result = SendFaultNow(soap);  // out of memory, set by the arena
        } else {
            size_t length = GatherBody(conn, intake, capacity, &rc.preload_whole);
            if (length > 0) {
                rc.preload = intake;
                rc.preload_len = length;
            } else {
                puts("have not the string in content");
            }
            result = soap_serve(soap);
        }
    }
    Release(soap);
    if (result < 0) {
        conn->send_status_a = conn->send_status_b = 0;
        return -1;
    }
    return 0;
}
