// onvif-camsim: a simulated camera around the ONVIF library. Like the
// camera's embedded web server it reads each request header itself and hands
// a POST, with the body bytes it already holds, to Onvif_Server on a worker
// thread (bounded; 503 beyond); it serves the event port from one thread and
// takes motion and input states from standard input. A connection still
// sending its header holds no worker slot, and a request has request_limit
// seconds from its connection to arrive whole, header and body. The library
// closes a socket after its reply, and tells the host so (HostReleaseSocket).
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>

#include "frame/device_record.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "sim/dms_store.h"
#include "sim/host.h"

namespace {

// Header bound of the embedded server; the pre-read body shares the buffer.
enum { kHeaderMax = 8192, kReadBufSize = kHeaderMax + 8192 };
enum { kEventPort = ONVIF_EVENT_PORT, kMaxThreadsLimit = 256, kNameMax = 31 };
// Connections still sending their header, each on a thread of its own that
// holds no worker slot: slow clients up to this many cannot keep the workers
// from well-formed requests.
enum { kMaxReadingHeaders = 128 };
// A client that takes nothing for this long is dropped.
const int kSocketTimeoutSec = 5;
// A request has this long from its connection to arrive whole. The header
// reader waits no longer; once the library reads a body it waits for bytes
// without a time-out of its own, so the accept loop shuts the reading side
// of a request still running at its deadline, and the library then meets
// the end of its input and answers its fault.
const int kDefaultRequestLimitSec = 10;

// The host's method codes; only POST (3) goes to the library.
enum HostMethod {
    METHOD_OTHER = 0,
    METHOD_GET = 1,
    METHOD_HEAD = 2,
    METHOD_POST = HTTPD_METHOD_POST,
    METHOD_PUT = 4,
    METHOD_DELETE = 5,
    METHOD_OPTIONS = 6,
};

struct Endpoint {
    char address[INET_ADDRSTRLEN];
    uint16_t port;
};

struct Options {
    Endpoint listen = {"127.0.0.1", 8080};
    Endpoint event = {"127.0.0.1", kEventPort};
    bool event_given = false;
    char wireless[INET_ADDRSTRLEN] = "192.168.1.100";
    int channels = 1;
    int max_threads = 8;
    int request_limit = kDefaultRequestLimitSec;
    char user[kNameMax + 1] = "admin";
    char password[kNameMax + 1] = "";
    bool password_given = false;
    std::string state_path;
};

// Set by the signal handler and the standard-input thread, read by every loop.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may set it");
std::atomic<int> g_threads{0};  // connection threads, for the wait at exit
std::atomic<int> g_reading{0};  // of them still reading a header
std::atomic<int> g_active{0};   // of them holding a worker slot
DeviceContext g_device;
// Set before the first connection thread starts.
int g_request_limit_ms = kDefaultRequestLimitSec * 1000;
int g_max_threads = 8;

// Requests inside Onvif_Server: the host's own dup of the socket (open
// until untracked, so its number cannot name another connection) and when
// its time is up. fd -1 is a free slot.
struct InFlight {
    int fd;
    long deadline_ms;
};
pthread_mutex_t g_inflight_lock = PTHREAD_MUTEX_INITIALIZER;
InFlight g_inflight[kMaxThreadsLimit];

void OnStopSignal(int) { g_stop = true; }

// Worker threads leave the stop signals to the main thread, whose poll they wake.
void BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// ---- settings ----

bool ParseLong(const char *text, long min, long max, long *out) {
    if (text == nullptr || *text == '\0' || isspace((unsigned char)*text)) return false;
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

// "0x..." is hexadecimal, anything else decimal.
bool ParseMask(const char *text, uint32_t *out) {
    if (text == nullptr || !isdigit((unsigned char)*text)) return false;
    int base = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
    const char *digits = base == 16 ? text + 2 : text;
    if (!isxdigit((unsigned char)*digits)) return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = (uint32_t)v;
    return true;
}

bool ParseAddress(const char *text, char *out) {
    struct in_addr a;
    if (text == nullptr || strlen(text) >= INET_ADDRSTRLEN || inet_pton(AF_INET, text, &a) != 1)
        return false;
    inet_ntop(AF_INET, &a, out, INET_ADDRSTRLEN);
    return true;
}

bool ParseEndpoint(const char *text, Endpoint *out) {
    const char *colon = text != nullptr ? strrchr(text, ':') : nullptr;
    if (colon == nullptr || (size_t)(colon - text) >= INET_ADDRSTRLEN) return false;
    char address[INET_ADDRSTRLEN];
    memcpy(address, text, (size_t)(colon - text));
    address[colon - text] = '\0';
    long port;
    Endpoint e;
    if (!ParseAddress(address, e.address) || !ParseLong(colon + 1, 1, 65535, &port)) return false;
    e.port = (uint16_t)port;
    *out = e;
    return true;
}

bool CopyName(const char *value, char *out) {
    size_t n = strlen(value);
    if (n == 0 || n > kNameMax) return false;
    memcpy(out, value, n + 1);
    return true;
}

// One setting by its config-file key; the command line maps onto the same keys.
// Error messages never repeat a value, which may be the password.
bool ApplySetting(Options *o, const char *key, const char *value) {
    long n;
    bool ok = true;
    if (strcmp(key, "listen") == 0) {
        ok = ParseEndpoint(value, &o->listen);
    } else if (strcmp(key, "event_listen") == 0) {
        ok = ParseEndpoint(value, &o->event);
        o->event_given = ok;
    } else if (strcmp(key, "wireless") == 0) {
        ok = ParseAddress(value, o->wireless);
    } else if (strcmp(key, "channels") == 0) {
        ok = ParseLong(value, 1, DMS_STORE_MAX_CHANNELS, &n);
        if (ok) o->channels = (int)n;
    } else if (strcmp(key, "max_threads") == 0) {
        ok = ParseLong(value, 1, kMaxThreadsLimit, &n);
        if (ok) o->max_threads = (int)n;
    } else if (strcmp(key, "request_limit") == 0) {
        ok = ParseLong(value, 1, 3600, &n);
        if (ok) o->request_limit = (int)n;
    } else if (strcmp(key, "state") == 0) {
        o->state_path = value;
    } else if (strcmp(key, "user") == 0) {
        ok = CopyName(value, o->user);
    } else if (strcmp(key, "password") == 0) {
        ok = CopyName(value, o->password);
        o->password_given = ok;
    } else {
        fprintf(stderr, "onvif-camsim: unknown setting \"%s\"\n", key);
        return false;
    }
    if (!ok) fprintf(stderr, "onvif-camsim: invalid value for %s\n", key);
    return ok;
}

char *Trim(char *s) {
    while (isspace((unsigned char)*s)) s++;
    size_t n = strlen(s);
    while (n > 0 && isspace((unsigned char)s[n - 1])) s[--n] = '\0';
    return s;
}

bool ReadConfigFile(const char *path, Options *o) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        fprintf(stderr, "onvif-camsim: cannot read %s: %s\n", path, strerror(errno));
        return false;
    }
    char line[512];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f) != nullptr) {
        number++;
        if (strchr(line, '\n') == nullptr && !feof(f)) {
            fprintf(stderr, "onvif-camsim: %s:%d: line too long\n", path, number);
            ok = false;
            break;
        }
        char *text = Trim(line);
        if (*text == '\0' || *text == '#') continue;
        char *eq = strchr(text, '=');
        if (eq == nullptr) {
            fprintf(stderr, "onvif-camsim: %s:%d: expected key=value\n", path, number);
            ok = false;
            break;
        }
        *eq = '\0';
        if (!ApplySetting(o, Trim(text), Trim(eq + 1))) {
            fprintf(stderr, "onvif-camsim: %s:%d: setting refused\n", path, number);
            ok = false;
        }
    }
    fclose(f);
    return ok;
}

void PrintUsage() {
    printf("usage: onvif-camsim [--config FILE] [--listen ADDR:PORT] [--event-listen ADDR:PORT]\n"
           "                    [--wireless ADDR] [--channels N] [--state FILE]\n"
           "                    [--user NAME] [--password PASS] [--max-threads N]\n"
           "                    [--request-limit SECONDS]\n"
           "standard input: \"motion MASK\", \"input MASK\" (decimal or 0x hex), \"quit\"\n");
}

struct OptionName {
    const char *option;
    const char *key;
};

const OptionName kOptions[] = {
    {"--listen", "listen"},     {"--event-listen", "event_listen"}, {"--wireless", "wireless"},
    {"--channels", "channels"}, {"--state", "state"},               {"--user", "user"},
    {"--password", "password"}, {"--max-threads", "max_threads"},
    {"--request-limit", "request_limit"},
};

// Splits "--opt=value" or "--opt value"; advances *i past what it used.
bool OptionValue(int argc, char **argv, int *i, const char *option, const char **value) {
    const char *arg = argv[*i];
    size_t n = strlen(option);
    if (strncmp(arg, option, n) != 0) return false;
    if (arg[n] == '=') {
        *value = arg + n + 1;
        return true;
    }
    if (arg[n] != '\0') return false;
    *value = *i + 1 < argc ? argv[++*i] : nullptr;
    return true;
}

// The config file is read first, so that command-line options win.
// Returns 0 to run, 1 after --help, 2 on an error.
int ParseOptions(int argc, char **argv, Options *o) {
    const char *config = nullptr;
#ifdef CAMSIM_DEFAULT_CONFIG
    if (access(CAMSIM_DEFAULT_CONFIG, R_OK) == 0) config = CAMSIM_DEFAULT_CONFIG;
#endif
    for (int i = 1; i < argc; i++) {
        const char *value;
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return 1;
        }
        if (OptionValue(argc, argv, &i, "--config", &value)) {
            if (value == nullptr) {
                fprintf(stderr, "onvif-camsim: --config needs a value\n");
                return 2;
            }
            config = value;
        }
    }
    if (config != nullptr && !ReadConfigFile(config, o)) return 2;

    for (int i = 1; i < argc; i++) {
        const char *value = nullptr;
        if (OptionValue(argc, argv, &i, "--config", &value)) continue;
        bool known = false;
        for (const OptionName &name : kOptions) {
            if (!OptionValue(argc, argv, &i, name.option, &value)) continue;
            known = true;
            if (value == nullptr) {
                fprintf(stderr, "onvif-camsim: %s needs a value\n", name.option);
                return 2;
            }
            if (!ApplySetting(o, name.key, value)) return 2;
            break;
        }
        if (!known) {
            fprintf(stderr, "onvif-camsim: unknown argument \"%s\"\n", argv[i]);
            PrintUsage();
            return 2;
        }
    }
    if (!o->event_given) memcpy(o->event.address, o->listen.address, sizeof o->event.address);
    return 0;
}

// ---- sockets and plain replies ----

int OpenListener(const Endpoint &e, bool nonblocking) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    inet_pton(AF_INET, e.address, &a.sin_addr);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 64) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Half-closes and drains what the client still sends for a moment, so that
// closing with unread input does not reset the connection over our reply.
void LingerClose(int fd, int wait_ms) {
    shutdown(fd, SHUT_WR);
    char sink[4096];
    size_t drained = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (drained < 65536) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= wait_ms) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)(wait_ms - spent)) <= 0) break;
        ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += (size_t)n;
    }
    close(fd);
}

void SendPlain(int fd, const char *status, const char *extra_headers, const char *body,
               bool head_only) {
    char header[512];
    int n = snprintf(header, sizeof header,
                     "HTTP/1.1 %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
                     "Connection: close\r\n%s\r\n",
                     status, strlen(body), extra_headers);
    if (n <= 0 || (size_t)n >= sizeof header) return;
    if (httpd_write_fully(fd, header, n) < 0 || head_only) return;
    httpd_write_fully(fd, body, (int)strlen(body));
}

void ReplyAndClose(int fd, const char *status, const char *body) {
    SendPlain(fd, status, "", body, false);
    LingerClose(fd, 500);
}

// ---- one connection ----

long NowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The slot taken, or -1 when none is free (then the request runs unguarded).
int TrackRequest(int own, long deadline_ms) {
    int slot = -1;
    pthread_mutex_lock(&g_inflight_lock);
    for (int i = 0; i < kMaxThreadsLimit && slot < 0; i++) {
        if (g_inflight[i].fd >= 0) continue;
        g_inflight[i] = {own, deadline_ms};
        slot = i;
    }
    pthread_mutex_unlock(&g_inflight_lock);
    return slot;
}

void UntrackRequest(int slot) {
    if (slot < 0) return;
    pthread_mutex_lock(&g_inflight_lock);
    g_inflight[slot].fd = -1;
    pthread_mutex_unlock(&g_inflight_lock);
}

void CutOffOverdueRequests() {
    long now = NowMs();
    pthread_mutex_lock(&g_inflight_lock);
    for (InFlight &r : g_inflight) {
        if (r.fd < 0 || now < r.deadline_ms) continue;
        shutdown(r.fd, SHUT_RD);  // the reply can still go out
        r.deadline_ms = LONG_MAX;
    }
    pthread_mutex_unlock(&g_inflight_lock);
}

struct Request {
    int method;
    char target[1024];
    long content_length;  // -1 when absent
    bool chunked;
};

int MethodCode(const char *name) {
    static const struct {
        const char *name;
        int code;
    } kMethods[] = {{"GET", METHOD_GET},       {"HEAD", METHOD_HEAD},     {"POST", METHOD_POST},
                    {"PUT", METHOD_PUT},       {"DELETE", METHOD_DELETE}, {"OPTIONS", METHOD_OPTIONS}};
    for (const auto &m : kMethods)
        if (strcmp(name, m.name) == 0) return m.code;
    return METHOD_OTHER;
}

// Offset just past the blank line that ends the header, or 0 if not yet seen.
size_t FindHeaderEnd(const char *buf, size_t from, size_t total) {
    for (size_t i = from; i < total; i++) {
        if (buf[i] != '\n') continue;
        if (i + 1 < total && buf[i + 1] == '\n') return i + 2;
        if (i + 2 < total && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    }
    return 0;
}

enum HeaderRead { HEADER_OK, HEADER_TOO_LARGE, HEADER_GONE, HEADER_LATE };

// Waits for each part no longer than what is left before deadline_ms: a
// client that sends a byte now and then is cut off all the same.
HeaderRead ReadHeader(int fd, char *buf, size_t *total, size_t *header_len, long deadline_ms) {
    *total = 0;
    for (;;) {
        long left = deadline_ms - NowMs();
        if (left <= 0) return HEADER_LATE;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, (int)std::min<long>(left, INT_MAX));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return HEADER_LATE;
        if (ready < 0) return HEADER_GONE;
        ssize_t n = recv(fd, buf + *total, kReadBufSize - *total, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return HEADER_GONE;
        size_t from = *total > 2 ? *total - 2 : 0;
        *total += (size_t)n;
        size_t end = FindHeaderEnd(buf, from, *total);
        if (end != 0) {
            *header_len = end;
            return end > kHeaderMax ? HEADER_TOO_LARGE : HEADER_OK;
        }
        if (*total >= kHeaderMax) return HEADER_TOO_LARGE;
    }
}

// Parses the NUL-terminated header text; false for a malformed request.
bool ParseHeader(char *text, Request *r) {
    r->content_length = -1;
    r->chunked = false;
    char *line_end = strchr(text, '\n');
    if (line_end == nullptr) return false;
    *line_end = '\0';
    char method[16], version[16], rest[2];
    if (sscanf(text, "%15s %1023s %15s %1s", method, r->target, version, rest) != 3) return false;
    if (strcmp(version, "HTTP/1.1") != 0 && strcmp(version, "HTTP/1.0") != 0) return false;
    r->method = MethodCode(method);

    for (char *line = line_end + 1; *line != '\0';) {
        char *next = strchr(line, '\n');
        if (next == nullptr) return false;
        *next = '\0';
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
        if (len == 0) break;
        if (isspace((unsigned char)line[0])) return false;  // folded lines are not accepted
        char *colon = strchr(line, ':');
        if (colon == nullptr) return false;
        *colon = '\0';
        char *value = Trim(colon + 1);
        if (strcasecmp(line, "Content-Length") == 0) {
            long n;
            if (!isdigit((unsigned char)value[0]) || !ParseLong(value, 0, INT32_MAX, &n)) return false;
            if (r->content_length >= 0 && r->content_length != n) return false;
            r->content_length = n;
        } else if (strcasecmp(line, "Transfer-Encoding") == 0) {
            r->chunked = true;
        }
        line = next + 1;
    }
    return true;
}

// The accept loop's cut-off shuts down a dup of our own, whose number stays
// ours until the request is untracked; whether the socket itself is still
// ours afterwards, the library tells (HostReleaseSocket).
void ServePost(int fd, const struct sockaddr_in &peer, char *buf, size_t total, size_t header_len,
               long content_length, long deadline_ms) {
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        ReplyAndClose(fd, "503 Service Unavailable", "busy\n");
        return;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);

    HttpdConnection conn = HostConnection(peer, buf, total, header_len, content_length, fd);
    HostBeforeRequest(&conn);
    int slot = TrackRequest(own, deadline_ms);
    Onvif_Server(&conn, &g_device);
    UntrackRequest(slot);
    HostActAfterRequest(&g_device);
    HostReleaseSocket(&conn);
    close(own);
}

// Over a bound the answer goes out at once, without a long wait.
void Refuse(int fd) {
    SendPlain(fd, "503 Service Unavailable", "Retry-After: 1\r\n", "busy\n", false);
    LingerClose(fd, 50);
}

// A request whose header is in buf, on a worker slot.
void ServeRequest(int fd, const struct sockaddr_in &peer, const Request &r, char *buf, size_t total,
                  size_t header_len, long deadline_ms) {
    if (r.method == METHOD_POST) {
        if (r.chunked || r.content_length < 0) {
            ReplyAndClose(fd, "411 Length Required", "Content-Length required\n");
            return;
        }
        // One more read for body bytes already on their way; the library
        // fetches the rest itself.
        size_t body = total - header_len;
        if (body < (size_t)r.content_length && total < kReadBufSize) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                ssize_t n = recv(fd, buf + total, kReadBufSize - total, MSG_DONTWAIT);
                if (n > 0) total += (size_t)n;
            }
        }
        buf[total] = '\0';
        ServePost(fd, peer, buf, total, header_len, r.content_length, deadline_ms);
        return;
    }
    if (r.method == METHOD_GET || r.method == METHOD_HEAD) {
        bool head = r.method == METHOD_HEAD;
        if (strcmp(r.target, "/") == 0)
            SendPlain(fd, "200 OK", "", "onvif-camsim: simulated ONVIF camera\n", head);
        else
            SendPlain(fd, "404 Not Found", "", "not found\n", head);
        LingerClose(fd, 500);
        return;
    }
    SendPlain(fd, "405 Method Not Allowed", "Allow: GET, HEAD, POST\r\n", "method not allowed\n",
              false);
    LingerClose(fd, 500);
}

// The header first, on no worker slot; then the request on one, or 503
// when all are taken.
void ServeConnection(int fd, const struct sockaddr_in &peer, long deadline_ms) {
    struct timeval tv = {kSocketTimeoutSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    char buf[kReadBufSize + 1];
    size_t total = 0, header_len = 0;
    HeaderRead got = ReadHeader(fd, buf, &total, &header_len, deadline_ms);
    g_reading.fetch_sub(1);
    if (got == HEADER_GONE) {
        close(fd);
        return;
    }
    if (got == HEADER_LATE && total == 0) {  // an idle connection goes without a word
        close(fd);
        return;
    }
    if (got == HEADER_LATE) {
        ReplyAndClose(fd, "408 Request Timeout", "request not received in time\n");
        return;
    }
    if (got == HEADER_TOO_LARGE) {
        ReplyAndClose(fd, "431 Request Header Fields Too Large", "request header too large\n");
        return;
    }
    char text[kHeaderMax + 1];
    memcpy(text, buf, header_len);
    text[header_len] = '\0';
    Request r;
    if (!ParseHeader(text, &r)) {
        ReplyAndClose(fd, "400 Bad Request", "malformed request\n");
        return;
    }
    if (g_active.fetch_add(1) >= g_max_threads) {
        g_active.fetch_sub(1);
        Refuse(fd);
        return;
    }
    ServeRequest(fd, peer, r, buf, total, header_len, deadline_ms);
    g_active.fetch_sub(1);
}

struct Accepted {
    int fd;
    struct sockaddr_in peer;
    long deadline_ms;
};

void *ConnectionThread(void *arg) {
    BlockStopSignals();
    Accepted a = *static_cast<Accepted *>(arg);
    delete static_cast<Accepted *>(arg);
    ServeConnection(a.fd, a.peer, a.deadline_ms);
    g_threads.fetch_sub(1);
    return nullptr;
}

void StartConnection(int fd, const struct sockaddr_in &peer) {
    if (g_reading.fetch_add(1) >= kMaxReadingHeaders) {
        g_reading.fetch_sub(1);
        Refuse(fd);
        return;
    }
    g_threads.fetch_add(1);
    Accepted *a = new (std::nothrow) Accepted{fd, peer, NowMs() + g_request_limit_ms};
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (a == nullptr || pthread_create(&thread, &attr, ConnectionThread, a) != 0) {
        delete a;
        g_reading.fetch_sub(1);
        g_threads.fetch_sub(1);
        Refuse(fd);
    }
    pthread_attr_destroy(&attr);
}

// ---- event port and standard input ----

void *EventThread(void *arg) {
    BlockStopSignals();
    int listen_fd = *static_cast<int *>(arg);
    time_t last_sweep = 0;
    while (!g_stop) {
        ONVIF_EventServer(listen_fd, &g_device);
        time_t now = time(nullptr);
        if (now != last_sweep) {
            HostExpireSubscriptions(&g_device, now);
            last_sweep = now;
        }
    }
    return nullptr;
}

void HandleCommand(char *line) {
    char *text = Trim(line);
    if (*text == '\0') return;
    if (strcmp(text, "quit") == 0) {
        g_stop = true;
        return;
    }
    char *arg = text;
    while (*arg != '\0' && !isspace((unsigned char)*arg)) arg++;
    if (*arg != '\0') *arg++ = '\0';
    arg = Trim(arg);
    uint32_t mask;
    bool motion = strcmp(text, "motion") == 0;
    if ((motion || strcmp(text, "input") == 0) && ParseMask(arg, &mask)) {
        // Single aligned words that the library reads without a lock.
        __atomic_store_n(motion ? &g_device.motion_state : &g_device.input_state, mask,
                         __ATOMIC_RELEASE);
        printf("host: %s_state 0x%08x\n", motion ? "motion" : "input", mask);
        return;
    }
    printf("host: commands are \"motion MASK\", \"input MASK\" and \"quit\"\n");
}

// End of input leaves the camera running: CI starts it without standard input.
void *StdinThread(void *) {
    BlockStopSignals();
    char line[256];
    size_t len = 0;
    bool overlong = false;
    while (!g_stop) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, 200);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p.revents & POLLNVAL)) break;
        if (r == 0) continue;
        char chunk[256];
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (chunk[i] == '\n') {
                line[len] = '\0';
                if (!overlong) HandleCommand(line);
                len = 0;
                overlong = false;
            } else if (len < sizeof line - 1) {
                line[len++] = chunk[i];
            } else {
                overlong = true;
            }
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    int parsed = ParseOptions(argc, argv, &opt);
    if (parsed != 0) return parsed == 1 ? 0 : 2;
    if (!opt.password_given) {
        fprintf(stderr, "onvif-camsim: no device password: set password= in a --config file "
                        "(see sim/camsim.conf) or give --password\n");
        return 2;
    }
    if (strcmp(opt.listen.address, "0.0.0.0") == 0) {
        // The store hands this address to clients in every service address.
        fprintf(stderr, "onvif-camsim: --listen needs the camera's own address, not 0.0.0.0\n");
        return 2;
    }
    if (opt.event.port != kEventPort)
        fprintf(stderr, "onvif-camsim: warning: event addresses handed out name port %d\n",
                kEventPort);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    DmsStoreConfig store;
    store.channel_count = opt.channels;
    store.wired_address = opt.listen.address;
    store.http_port = opt.listen.port;
    store.wireless_address = opt.wireless;
    store.account_name = opt.user;
    store.account_password = opt.password;
    store.state_path = opt.state_path;
    DmsStoreLoad load = DmsStoreInit(store);
    store.account_password.assign(store.account_password.size(), '\0');
    memset(opt.password, 0, sizeof opt.password);

    HostConfig host;
    host.channel_count = opt.channels;
    if (HostInitDevice(&g_device, &host) != 0) {
        fprintf(stderr, "onvif-camsim: cannot set up the device record\n");
        return 1;
    }

    // The event port first: once the main port answers, both are ready.
    int event_fd = OpenListener(opt.event, false);
    if (event_fd < 0) {
        fprintf(stderr, "onvif-camsim: cannot listen on %s:%d: %s\n", opt.event.address,
                opt.event.port, strerror(errno));
        return 1;
    }
    int main_fd = OpenListener(opt.listen, true);
    if (main_fd < 0) {
        fprintf(stderr, "onvif-camsim: cannot listen on %s:%d: %s\n", opt.listen.address,
                opt.listen.port, strerror(errno));
        return 1;
    }
    static const char *const kLoadNames[] = {"state file", "defaults (no state file)",
                                             "defaults (state file rejected)", "memory only"};
    printf("onvif-camsim: serving %s:%d, events %s:%d, wireless %s, %d channel(s), user %s, "
           "settings from %s, up to %d requests at once\n",
           opt.listen.address, opt.listen.port, opt.event.address, opt.event.port, opt.wireless,
           opt.channels, opt.user, (unsigned)load < 4 ? kLoadNames[load] : "?", opt.max_threads);

    pthread_t event_thread, stdin_thread;
    bool event_started = pthread_create(&event_thread, nullptr, EventThread, &event_fd) == 0;
    bool stdin_started = pthread_create(&stdin_thread, nullptr, StdinThread, nullptr) == 0;
    if (!event_started) fprintf(stderr, "onvif-camsim: event port thread not started\n");

    for (InFlight &r : g_inflight) r.fd = -1;
    g_request_limit_ms = opt.request_limit * 1000;
    g_max_threads = opt.max_threads;
    while (!g_stop) {
        CutOffOverdueRequests();
        struct pollfd p = {main_fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        int fd = accept4(main_fd, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) usleep(50 * 1000);
            continue;
        }
        StartConnection(fd, peer);
    }

    close(main_fd);
    if (event_started) pthread_join(event_thread, nullptr);
    if (stdin_started) pthread_join(stdin_thread, nullptr);
    // Workers hold the device record; it goes only once they are done.
    for (int i = 0; i < 500 && g_threads.load() > 0; i++) usleep(20 * 1000);
    ONVIF_EventServerUnInit();
    close(event_fd);
    if (g_threads.load() == 0)
        HostDestroyDevice(&g_device);
    else
        fprintf(stderr, "onvif-camsim: %d request(s) still running at exit\n", g_threads.load());
    printf("onvif-camsim: stopped\n");
    return 0;
}
