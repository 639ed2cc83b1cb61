// The host web server's record of one connection. The host compiles against
// this layout, so every offset below is part of the interface; only the named
// fields are touched, the reserved bytes belong to the host.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

enum { HTTPD_METHOD_POST = 3 };

// Set by the host before each Onvif_Server call; the library writes only
// reset_on_send and the two send-status words.
struct HttpdConnection {
    uint8_t host_0[8];
    struct sockaddr_in client_addr;  // +8: the client's IPv4 address
    char *read_buf;                  // +24: request header, then the start of the body; read only
    // keeps the words after the pointer at the same offsets on 32- and 64-bit builds
    uint8_t host_28[40 - 24 - sizeof(char *)];
    int32_t read_len;        // +40: bytes held in read_buf
    int32_t body_start;      // +44: where the body starts in read_buf
    uint8_t host_48[4];
    int32_t method;          // +52: HTTPD_METHOD_POST, else the call is refused
    uint8_t host_56[200 - 56];
    // +200: written 0 whenever the library has something to send (a reply or
    // a fault, even one the send-status words then hold back), and exactly
    // then the library closes socket_fd. Set non-zero before the call: still
    // non-zero afterwards, the socket is the host's to answer and close; 0,
    // the descriptor is gone and its number may already name another's.
    int32_t reset_on_send;
    uint8_t host_204[8];
    int32_t content_length;  // +212, signed: the request's Content-Length
    uint8_t host_216[344 - 216];
    int32_t socket_fd;       // +344: the connected TCP socket; its local address names the device
    uint8_t host_348[4];
    // +352, +356: the library sends nothing while either is negative, and
    // sets both to 0 when a call returns -1. Start each request with 0.
    int32_t send_status_a;
    int32_t send_status_b;
    uint8_t host_360[4];
};

static_assert(offsetof(HttpdConnection, client_addr) == 8, "client_addr");
static_assert(sizeof(struct sockaddr_in) == 16, "sockaddr_in");
static_assert(offsetof(HttpdConnection, read_buf) == 24, "read_buf");
static_assert(offsetof(HttpdConnection, read_len) == 40, "read_len");
static_assert(offsetof(HttpdConnection, body_start) == 44, "body_start");
static_assert(offsetof(HttpdConnection, method) == 52, "method");
static_assert(offsetof(HttpdConnection, reset_on_send) == 200, "reset_on_send");
static_assert(offsetof(HttpdConnection, content_length) == 212, "content_length");
static_assert(offsetof(HttpdConnection, socket_fd) == 344, "socket_fd");
static_assert(offsetof(HttpdConnection, send_status_a) == 352, "send_status_a");
static_assert(offsetof(HttpdConnection, send_status_b) == 356, "send_status_b");
#if defined(__arm__) || defined(__i386__)
static_assert(sizeof(HttpdConnection) == 364, "HttpdConnection size");
#endif

// Functions the host provides, called for every block the library sends
// (the HTTP status and header lines included, at most 16384 bytes), from
// any number of threads at once.
extern "C" {
// Puts the socket into blocking mode; the result is not used.
int httpd_clear_ndelay(int fd);
// Writes all length bytes, or fails with a negative result: the request then
// ends (Onvif_Server returns -1). Any other result counts as the whole block
// written. Must not raise SIGPIPE, and should bound how long it waits.
int httpd_write_fully(int fd, const char *data, int length);
}
