// The main-port entry. The host has parsed the HTTP header; only the body
// reaches the engine, URL-decoded and pre-loaded, so the request element
// alone selects the operation. The engine context and the intake buffers
// are locals of the call: no heap for them, and the host thread's stack
// holds them (the README states the stack a request needs).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "frame/engine.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "frame/request.h"
#include "soapH.h"

enum { INTAKE_SIZE = 5120, INTAKE_MAX = INTAKE_SIZE - 1, INTAKE_RETRIES = 30 };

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

// Gathers up to INTAKE_MAX body bytes: what the host read already, then the
// socket, waiting briefly while it has nothing yet. Returns the text length.
static size_t GatherBody(const HttpdConnection *conn, char *intake) {
    memset(intake, 0, INTAKE_SIZE);
    int32_t received = 0;
    if (conn->read_buf && conn->read_len > conn->body_start && conn->body_start >= 0) {
        int32_t n = conn->read_len - conn->body_start;
        // a text copy: it stops at a zero byte
        strncpy(intake, conn->read_buf + conn->body_start, n < INTAKE_MAX ? (size_t)n : (size_t)INTAKE_MAX);
        received = n;
    }
    int retries = 0;
    while (received < INTAKE_MAX && received < conn->content_length) {
        int32_t want = conn->content_length - received;
        if (want > INTAKE_MAX - received) want = INTAKE_MAX - received;
        ssize_t r = read(conn->socket_fd, intake + received, (size_t)want);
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
    return strlen(intake);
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
    char intake[INTAKE_SIZE];
    char decoded[INTAKE_SIZE];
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

    if (GatherBody(conn, intake) > 0) {
        httpd_strdecode(decoded, intake);
        rc.preload = decoded;
        rc.preload_len = strnlen(decoded, INTAKE_MAX);
    } else {
        puts("have not the string in content");
    }

    int result = soap_serve(soap);
    Release(soap);
    if (result < 0) {
        conn->send_status_a = conn->send_status_b = 0;
        return -1;
    }
    return 0;
}
