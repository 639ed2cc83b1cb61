// Console and log routing of onvif-camsim. Each console line is formatted
// whole and written with one write(2), so that lines of several threads never
// interleave and no stdio lock is shared with the library's printing.
#include "sim/console.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

int g_out = STDOUT_FILENO;  // the console, whatever descriptors 1 and 2 become
int g_err = STDERR_FILENO;

enum { kLineMax = 1024, kTargetShown = 200 };

void WriteLine(int fd, char *line, int n) {
    if (n < 0) return;
    size_t len = std::min((size_t)n, (size_t)kLineMax - 2);
    line[len++] = '\n';
    (void)!write(fd, line, len);
}

// Control bytes would let a client forge console lines; a password given in
// the snapshot page's query is not shown.
void ShowTarget(const char *target, char *out, size_t size) {
    size_t n = 0;
    bool masking = false;
    for (const char *p = target; *p != '\0' && n + 4 < size; p++) {
        unsigned char c = (unsigned char)*p;
        if (masking && (c == '&' || c == '#')) masking = false;
        if (masking) continue;
        out[n++] = c < 0x20 || c == 0x7f ? '?' : (char)c;
        if (c == '=' && n >= 4 && memcmp(out + n - 4, "pwd=", 4) == 0 &&
            (n == 4 || out[n - 5] == '?' || out[n - 5] == '&')) {
            memcpy(out + n, "***", 3);
            n += 3;
            masking = true;
        }
        if (n >= kTargetShown) {
            memcpy(out + n, "...", 3);
            n += 3;
            break;
        }
    }
    out[n] = '\0';
}

}  // namespace

long MonotonicMs() { return (long)(MonotonicUs() / 1000); }

long long MonotonicUs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

bool ConsoleRoute(const std::string &log_path, bool verbose, std::string *error) {
    g_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    g_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_out < 0 || g_err < 0) {
        *error = "cannot keep the console's descriptors";
        return false;
    }
    // The library prints several lines a request, from every worker at once:
    // a write of its own for each, under the stream's lock, would make the
    // workers queue for it. The console shows each line as it comes; a log
    // is written in blocks, flushed by ConsoleFlushLog.
    if (verbose) {
        setvbuf(stdout, nullptr, _IOLBF, 0);
        return true;
    }
    setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    const char *path = log_path.empty() ? "/dev/null" : log_path.c_str();
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = std::string("--log ") + path + ": cannot open it: " + strerror(errno);
        return false;
    }
    fflush(stdout);
    bool ok = dup2(fd, STDOUT_FILENO) >= 0 && dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    if (!ok) *error = "cannot route the library's output";
    return ok;
}

void ConsoleLine(const char *format, ...) {
    char line[kLineMax];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    WriteLine(g_out, line, n);
}

void ConsoleError(const char *format, ...) {
    char line[kLineMax];
    int head = snprintf(line, sizeof line, "onvif-camsim: ");
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line + head, sizeof line - 1 - (size_t)head, format, ap);
    va_end(ap);
    WriteLine(g_err, line, n < 0 ? n : head + n);
}

void ConsoleRequest(const RequestRecord &r) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char peer[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &r.peer.sin_addr, peer, sizeof peer);
    char target[kTargetShown + 8];
    ShowTarget(r.target != nullptr ? r.target : "-", target, sizeof target);
    char status[16] = "-";
    if (r.status > 0) snprintf(status, sizeof status, "%d", r.status);
    ConsoleLine("%02d:%02d:%02d.%03ld %s:%u %s %s %s %s %.1f ms", local.tm_hour, local.tm_min, local.tm_sec,
                now.tv_nsec / 1000000L, peer, ntohs(r.peer.sin_port), r.method != nullptr ? r.method : "-", target,
                r.operation != nullptr ? r.operation : "-", status, (double)(MonotonicUs() - r.started_us) / 1000.0);
}

void ConsoleFlushLog() { fflush(stdout); }
