// One client connection of the main port, from its accept to its close: a
// reader thread takes in the request (header and body), a worker serves it
// (or an idle worker that accepted it finds it whole at once and serves it),
// and a reader drains what the client still sends after a reply of the
// host's own before closing. Bounds of the intake are named here.
#pragma once

#include <netinet/in.h>
#include <stddef.h>

// A header larger than the embedded server's bound gets 431.
enum { kHeaderMax = 8192 };
// The library reads no body over 64 KiB (it answers a fault at once), so the
// host never buffers more than that behind a header.
enum { kBodyMax = 65536 };

// Out of descriptors, accepting on the main port waits this long.
enum { kListenPauseMs = 100 };

// The host's method codes; only POST goes to the library.
enum HostMethod {
    METHOD_OTHER = 0,
    METHOD_GET = 1,
    METHOD_HEAD = 2,
    METHOD_POST = 3,  // HTTPD_METHOD_POST
    METHOD_PUT = 4,
    METHOD_DELETE = 5,
    METHOD_OPTIONS = 6,
};

enum ConnectionState { CONN_READING, CONN_SERVING, CONN_LINGERING };

struct Connection {
    int fd;
    sockaddr_in peer;
    long long accepted_us;  // monotonic
    long deadline_ms;       // reading: the request limit; lingering: the end of the drain
    ConnectionState state;
    int reader;             // the reader thread that owns it while it is not serving
    bool watched;           // registered with that reader's epoll set

    // The request as read: buf holds total bytes and a NUL, the header
    // ending at header_len (0 until it is whole), the body after it.
    char *buf;
    size_t capacity, total, scanned, header_len;
    int method;
    long content_length;  // -1 when absent
    bool chunked;
    char method_text[8];
    char target[1024];

    Connection *prev, *next;  // in a reader's deadline list, or the work queue
    size_t drained;
};

// The status line and header of a plain-text reply, with its body; the
// length, or -1 when it does not fit.
int FormatPlainReply(char *out, size_t size, const char *status, const char *extra_headers, const char *body,
                     bool head_only);
// Writes such a reply on a worker (waits bounded by the host's write
// function); returns the status code.
int SendPlain(int fd, const char *status, const char *extra_headers, const char *body, bool head_only);
