// The stand-in host web server's three helper functions that the library
// imports. Writes go through send with MSG_NOSIGNAL, so a peer that has gone
// away gives EPIPE instead of killing the process; a socket left in
// non-blocking mode is waited on with poll, bounded per wait. A thread may
// ask for the status line of the reply it writes, for its request line.
#include "frame/httpd_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "sim/host.h"

namespace {

// A peer that accepts no byte for this long is treated as gone.
const int kWriteStallMs = 5000;

// -1 while the thread captures nothing, 0 until its first status line, then the status.
thread_local int t_status = -1;

void CaptureStatus(const char *data, int length) {
    if (t_status != 0 || length < 12 || memcmp(data, "HTTP/1.", 7) != 0) return;
    int code = 0;
    for (int i = 9; i < 12 && data[i] >= '0' && data[i] <= '9'; i++) code = code * 10 + (data[i] - '0');
    t_status = code;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int httpd_write_fully(int fd, const char *data, int length) {
    if (fd < 0 || length < 0 || (data == nullptr && length > 0)) return -1;
    CaptureStatus(data, length);
    int done = 0;
    while (done < length) {
        ssize_t n = send(fd, data + done, (size_t)(length - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            int r;
            do {
                r = poll(&p, 1, kWriteStallMs);
            } while (r < 0 && errno == EINTR);
            if (r <= 0 || (p.revents & (POLLERR | POLLNVAL))) return -1;
            continue;
        }
        return -1;
    }
    return done;
}

void HttpdCaptureStatus() { t_status = 0; }

int HttpdCapturedStatus() {
    int status = t_status > 0 ? t_status : 0;
    t_status = -1;
    return status;
}

extern "C" int httpd_clear_ndelay(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_NONBLOCK) == 0) return 0;
    return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? -1 : 0;
}

// '+' becomes a blank and %XX the byte it names, except %00: a NUL in the
// middle would end the text where the client did not mean it to, so "%00" is
// kept as written. A '%' not followed by two hex digits is copied as is. The
// result is never longer than the input, so dst may be src.
extern "C" void httpd_strdecode(char *dst, const char *src) {
    if (dst == nullptr) return;
    if (src == nullptr) {
        *dst = '\0';
        return;
    }
    while (*src != '\0') {
        if (*src == '+') {
            *dst++ = ' ';
            src++;
            continue;
        }
        if (*src == '%') {
            int hi = HexValue(src[1]);
            int lo = hi < 0 ? -1 : HexValue(src[2]);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                *dst++ = (char)(hi * 16 + lo);
                src += 3;
                continue;
            }
        }
        *dst++ = *src++;
    }
    *dst = '\0';
}
