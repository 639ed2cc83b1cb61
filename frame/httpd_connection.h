// The host web server's record of one connection. The host compiles against
// this layout, so every offset below is part of the interface; only the named
// fields are touched, the reserved bytes belong to the host.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

enum { HTTPD_METHOD_POST = 3 };

struct HttpdConnection {
    uint8_t host_0[8];
    struct sockaddr_in client_addr;  // +8
    char *read_buf;                  // +24: request header, then the start of the body
    // keeps the words after the pointer at the same offsets on 32- and 64-bit builds
    uint8_t host_28[40 - 24 - sizeof(char *)];
    int32_t read_len;        // +40
    int32_t body_start;      // +44
    uint8_t host_48[4];
    int32_t method;          // +52: 3 is POST
    uint8_t host_56[200 - 56];
    int32_t reset_on_send;   // +200
    uint8_t host_204[8];
    int32_t content_length;  // +212, signed
    uint8_t host_216[344 - 216];
    int32_t socket_fd;       // +344
    uint8_t host_348[4];
    int32_t send_status_a;   // +352: sending allowed while not negative
    int32_t send_status_b;   // +356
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

// Functions the host provides. The library writes through the last two; it
// never URL-decodes a SOAP body, so httpd_strdecode is the host's alone.
extern "C" {
void httpd_strdecode(char *dst, const char *src);
int httpd_clear_ndelay(int fd);
int httpd_write_fully(int fd, const char *data, int length);
}
