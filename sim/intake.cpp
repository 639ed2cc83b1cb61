// The reader threads of the main port. Each owns an epoll set holding the
// shared listening socket (exclusive wake-ups, so one reader takes a new
// connection), a wake-up descriptor and the connections it reads or drains,
// and two lists in deadline order: every reading connection has the same
// request limit from its accept and every draining one the same drain time,
// so appending keeps each list sorted and the nearest deadline is its head.
// A connection's life: accepted, read until its request is whole (or cut at
// its deadline), handed to the workers, and, after a reply of the host's
// own, drained a moment and closed. The library closes after its replies.
#include "sim/intake.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "sim/connection.h"
#include "sim/console.h"
#include "sim/options.h"
#include "sim/workers.h"

namespace {

enum {
    kMaxReaders = 8,
    kBufferStart = 4096,  // most requests of ONVIF clients fit
    // After a reply of the host's own, input still on its way is read and
    // dropped for this long, so that the close does not reset the connection
    // over the reply before the client has read it.
    kLingerMs = 500,
    kLingerDrainMax = 65536,
    kEventsPerWait = 64,
    kAcceptsPerWake = 32,  // then the reader's other connections get their turn
    kIdleWaitMs = 1000,
};
const size_t kBufferMax = kHeaderMax + kBodyMax + 1;
// Bytes of receive buffers held at once: a thousand clients each halfway
// through a 64 KiB body fit; a connection that would go beyond gets 503.
const size_t kBufferBudget = 128u << 20;

struct List {
    Connection *head = nullptr, *tail = nullptr;
};

struct Reader {
    int index = 0;
    int epfd = -1, wake_fd = -1;
    pthread_t thread;
    bool started = false;
    List reading, lingering;
    bool listening = false;
    long listen_resume_ms = 0;
    pthread_mutex_t handback_lock = PTHREAD_MUTEX_INITIALIZER;
    Connection *handback = nullptr;  // through next; taken whole by the reader
    bool closed = false;             // under handback_lock: the reader has stopped
};

Reader g_readers[kMaxReaders];
int g_reader_count = 0;
int g_listen_fd = -1;
int g_max_connections = 0;
long g_request_limit_ms = 0;
std::atomic<int> g_held{0};
std::atomic<size_t> g_buffered{0};
std::atomic<bool> g_stopping{false};
// epoll data of the two descriptors that are not connections
char g_listen_tag, g_wake_tag;

void Append(List *l, Connection *c) {
    c->next = nullptr;
    c->prev = l->tail;
    if (l->tail != nullptr) l->tail->next = c;
    else l->head = c;
    l->tail = c;
}

void Unlink(List *l, Connection *c) {
    if (c->prev != nullptr) c->prev->next = c->next;
    else l->head = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
    else l->tail = c->prev;
    c->prev = c->next = nullptr;
}

List *ListOf(Reader *r, Connection *c) { return c->state == CONN_READING ? &r->reading : &r->lingering; }

void FreeBuffer(Connection *c) {
    if (c->buf == nullptr) return;
    g_buffered.fetch_sub(c->capacity);
    free(c->buf);
    c->buf = nullptr;
    c->capacity = 0;
}

void FreeConnection(Connection *c) {
    FreeBuffer(c);
    delete c;
    g_held.fetch_sub(1);
}

void Close(Reader *r, Connection *c) {
    Unlink(ListOf(r, c), c);
    close(c->fd);  // leaves the epoll set with it: no other descriptor shares the socket
    FreeConnection(c);
}

bool Watch(Reader *r, Connection *c) {
    struct epoll_event e = {};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.ptr = c;
    c->watched = epoll_ctl(r->epfd, EPOLL_CTL_ADD, c->fd, &e) == 0;
    return c->watched;
}

void Unwatch(Reader *r, Connection *c) {
    if (c->watched) epoll_ctl(r->epfd, EPOLL_CTL_DEL, c->fd, nullptr);
    c->watched = false;
}

// Takes in what the client has sent and drops it; false once the client
// has closed, failed or sent too much.
bool DrainSome(Connection *c) {
    char sink[4096];
    for (;;) {
        ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            c->drained += (size_t)n;
            if (c->drained > kLingerDrainMax) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void StartLingering(Reader *r, Connection *c) {
    c->state = CONN_LINGERING;
    c->deadline_ms = MonotonicMs() + kLingerMs;
    c->drained = 0;
    Append(&r->lingering, c);
}

// A reply of the reader's own: small, so one send on a socket that has sent
// nothing yet takes it whole; then the connection drains and closes.
void Answer(Reader *r, Connection *c, const char *status, const char *extra, const char *body) {
    char reply[512];
    int n = FormatPlainReply(reply, sizeof reply, status, extra, body, false);
    if (n > 0) (void)!send(c->fd, reply, (size_t)n, MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(c->fd, SHUT_WR);
    RequestRecord rec = {c->peer, c->header_len > 0 ? c->method_text : nullptr,
                         c->header_len > 0 ? c->target : nullptr, nullptr, atoi(status), c->accepted_us};
    ConsoleRequest(rec);
    Unlink(&r->reading, c);
    FreeBuffer(c);
    StartLingering(r, c);
}

// Beyond the bound, or out of memory: 503 at once, without a connection record.
void Refuse(int fd, const sockaddr_in &peer, long long accepted_us) {
    char reply[256];
    int n = FormatPlainReply(reply, sizeof reply, "503 Service Unavailable", "Retry-After: 1\r\n",
                             "busy: too many connections\n", false);
    if (n > 0) (void)!send(fd, reply, (size_t)n, MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    Connection scratch = {};
    scratch.fd = fd;
    DrainSome(&scratch);  // what has arrived already, so the close does not reset
    close(fd);
    RequestRecord rec = {peer, nullptr, nullptr, nullptr, 503, accepted_us};
    ConsoleRequest(rec);
}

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

char *TrimBlanks(char *s) {
    while (*s == ' ' || *s == '\t') s++;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
    return s;
}

// Parses the header (header_len bytes of buf); false for a malformed request.
bool ParseHeader(Connection *c) {
    char text[kHeaderMax + 1];
    memcpy(text, c->buf, c->header_len);
    text[c->header_len] = '\0';
    c->content_length = -1;
    c->chunked = false;
    char *line_end = strchr(text, '\n');
    if (line_end == nullptr) return false;
    *line_end = '\0';
    char method[16], version[16], rest[2];
    if (sscanf(text, "%15s %1023s %15s %1s", method, c->target, version, rest) != 3) return false;
    if (strcmp(version, "HTTP/1.1") != 0 && strcmp(version, "HTTP/1.0") != 0) return false;
    c->method = MethodCode(method);
    snprintf(c->method_text, sizeof c->method_text, "%.7s", c->method == METHOD_OTHER ? "?" : method);

    for (char *line = line_end + 1; *line != '\0';) {
        char *next = strchr(line, '\n');
        if (next == nullptr) return false;
        *next = '\0';
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
        if (len == 0) break;
        if (line[0] == ' ' || line[0] == '\t') return false;  // folded lines are not accepted
        char *colon = strchr(line, ':');
        if (colon == nullptr) return false;
        *colon = '\0';
        char *value = TrimBlanks(colon + 1);
        if (strcasecmp(line, "Content-Length") == 0) {
            long n;
            if (!ParseLong(value, 0, INT32_MAX, &n)) return false;
            if (c->content_length >= 0 && c->content_length != n) return false;
            c->content_length = n;
        } else if (strcasecmp(line, "Transfer-Encoding") == 0) {
            c->chunked = true;
        }
        line = next + 1;
    }
    return true;
}

// The closing tag of a SOAP envelope, "</prefix:Envelope>": a client whose
// Content-Length promises more than it sent is served with what it sent, as
// the library itself does once nothing more comes.
bool HasEnvelopeEnd(const char *body, size_t n) {
    static const char kTag[] = ":Envelope>";
    const size_t tag = sizeof kTag - 1;
    for (const char *p = body; (p = (const char *)memmem(p, n - (size_t)(p - body), kTag, tag)) != nullptr; p += tag) {
        const char *q = p;
        while (q > body && q[-1] != '<' && q[-1] != '/' && q[-1] != '>' && q[-1] != ' ') q--;
        if (q - body >= 2 && q[-1] == '/' && q[-2] == '<' && q < p) return true;
    }
    return false;
}

void Dispatch(Reader *r, Connection *c) {
    Unwatch(r, c);
    Unlink(&r->reading, c);
    c->state = CONN_SERVING;
    WorkersSubmit(c);
}

enum Why { MORE, IDLE, AT_END };
// What became of a connection: still being read, answered by the reader and
// draining, or gone from the reader (closed, or handed to the workers).
enum Kept { GONE, READING, LINGERING };

Kept Answered(Reader *r, Connection *c, const char *status, const char *body) {
    Answer(r, c, status, "", body);
    return LINGERING;
}

// What the bytes so far make of the request.
Kept Examine(Reader *r, Connection *c, Why why) {
    if (c->header_len == 0) {
        size_t end = FindHeaderEnd(c->buf, c->scanned, c->total);
        c->scanned = c->total > 2 ? c->total - 2 : 0;
        if (end > kHeaderMax || (end == 0 && c->total >= kHeaderMax))
            return Answered(r, c, "431 Request Header Fields Too Large", "request header too large\n");
        if (end == 0) {
            if (why != AT_END) return READING;
            Close(r, c);  // gone before its header was whole: nobody to answer
            return GONE;
        }
        c->header_len = end;
        if (!ParseHeader(c)) {
            c->header_len = 0;  // nothing of it is shown
            return Answered(r, c, "400 Bad Request", "malformed request\n");
        }
        if (c->method == METHOD_POST && (c->chunked || c->content_length < 0))
            return Answered(r, c, "411 Length Required", "Content-Length required\n");
    }
    size_t body = c->total - c->header_len;
    bool whole = c->method != METHOD_POST || c->content_length > kBodyMax || body >= (size_t)c->content_length ||
                 why == AT_END || (why == IDLE && HasEnvelopeEnd(c->buf + c->header_len, body));
    if (!whole) return READING;
    Dispatch(r, c);
    return GONE;
}

// Room for more bytes; false after the connection was refused for memory.
bool MakeRoom(Reader *r, Connection *c) {
    if (c->capacity - c->total > 1 || c->capacity >= kBufferMax) return true;
    size_t grown = std::min(std::max(c->capacity * 2, (size_t)kBufferStart), kBufferMax);
    size_t more = grown - c->capacity;
    char *buf = nullptr;
    if (g_buffered.fetch_add(more) + more <= kBufferBudget) buf = static_cast<char *>(realloc(c->buf, grown));
    if (buf == nullptr) {
        g_buffered.fetch_sub(more);
        Unwatch(r, c);
        Unlink(&r->reading, c);
        Refuse(c->fd, c->peer, c->accepted_us);
        FreeConnection(c);
        return false;
    }
    c->buf = buf;
    c->capacity = grown;
    return true;
}

// Reads what the client has sent; true while the reader keeps the connection.
bool ReadMore(Reader *r, Connection *c) {
    for (;;) {
        if (!MakeRoom(r, c)) return false;
        size_t room = c->capacity - c->total - 1;
        if (room == 0) return Examine(r, c, AT_END) != GONE;  // as much as the library would take
        ssize_t n = recv(c->fd, c->buf + c->total, room, MSG_DONTWAIT);
        if (n > 0) {
            c->total += (size_t)n;
            c->buf[c->total] = '\0';
            Kept kept = Examine(r, c, MORE);
            if (kept == READING) continue;
            return kept != GONE;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Examine(r, c, IDLE) != GONE;
        if (n == 0) return Examine(r, c, AT_END) != GONE;
        Close(r, c);
        return false;
    }
}

void OnLingering(Reader *r, Connection *c) {
    if (!DrainSome(c)) Close(r, c);
}

void PauseListening(Reader *r) {
    if (!r->listening) return;
    epoll_ctl(r->epfd, EPOLL_CTL_DEL, g_listen_fd, nullptr);
    r->listening = false;
    r->listen_resume_ms = MonotonicMs() + kListenPauseMs;
}

bool Listen(Reader *r) {
    struct epoll_event e = {};
    e.events = EPOLLIN | EPOLLEXCLUSIVE;
    e.data.ptr = &g_listen_tag;
    if (epoll_ctl(r->epfd, EPOLL_CTL_ADD, g_listen_fd, &e) != 0) {
        e.events = EPOLLIN;  // a kernel without exclusive wake-ups: every reader wakes, one accepts
        if (epoll_ctl(r->epfd, EPOLL_CTL_ADD, g_listen_fd, &e) != 0) return false;
    }
    r->listening = true;
    return true;
}

// The record of a connection just accepted, counted against the bound;
// NULL when it was refused with 503 at once.
Connection *NewConnection(int fd, const sockaddr_in &peer, int reader) {
    long long now_us = MonotonicUs();
    if (g_held.fetch_add(1) >= g_max_connections) {
        g_held.fetch_sub(1);
        Refuse(fd, peer, now_us);
        return nullptr;
    }
    Connection *c = new (std::nothrow) Connection();
    if (c == nullptr) {
        g_held.fetch_sub(1);
        Refuse(fd, peer, now_us);
        return nullptr;
    }
    c->fd = fd;
    c->peer = peer;
    c->accepted_us = now_us;
    c->deadline_ms = (long)(now_us / 1000) + g_request_limit_ms;
    c->state = CONN_READING;
    c->reader = reader;
    return c;
}

void AcceptSome(Reader *r) {
    for (int k = 0; k < kAcceptsPerWake; k++) {
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        int fd = accept4(g_listen_fd, (struct sockaddr *)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) PauseListening(r);
            return;
        }
        Connection *c = NewConnection(fd, peer, r->index);
        if (c == nullptr) continue;
        Append(&r->reading, c);
        // Most clients send the request with their connection: it is often
        // here already, and needs no round through the epoll set.
        if (ReadMore(r, c) && !Watch(r, c)) Close(r, c);
    }
}

// The connections handed back so far; closing, none are taken after.
Connection *TakeHandbackList(Reader *r, bool closing) {
    pthread_mutex_lock(&r->handback_lock);
    Connection *list = r->handback;
    r->handback = nullptr;
    if (closing) r->closed = true;
    pthread_mutex_unlock(&r->handback_lock);
    return list;
}

// Handed back: a connection a worker served a reply of the host's own on,
// to drain, or one a worker accepted whose request was not whole at once,
// to read as if this reader had accepted it. Its deadline is a moment
// earlier than those appended before it: it expires that much late at most.
void TakeHandbacks(Reader *r) {
    uint64_t count;
    (void)!read(r->wake_fd, &count, sizeof count);
    Connection *list = TakeHandbackList(r, false);
    while (list != nullptr) {
        Connection *c = list;
        list = c->next;
        if (c->state == CONN_READING) {
            Append(&r->reading, c);
            if (ReadMore(r, c) && !c->watched && !Watch(r, c)) Close(r, c);
            continue;
        }
        StartLingering(r, c);
        if (!Watch(r, c)) Close(r, c);
    }
}

void ExpireDue(Reader *r, long now) {
    while (r->reading.head != nullptr && r->reading.head->deadline_ms <= now) {
        Connection *c = r->reading.head;
        if (c->total == 0) Close(r, c);  // an idle connection goes without a word
        else Answer(r, c, "408 Request Timeout", "", "request not received in time\n");
    }
    while (r->lingering.head != nullptr && r->lingering.head->deadline_ms <= now) Close(r, r->lingering.head);
}

int NextTimeout(const Reader *r, long now) {
    long next = now + kIdleWaitMs;
    if (r->reading.head != nullptr) next = std::min(next, r->reading.head->deadline_ms);
    if (r->lingering.head != nullptr) next = std::min(next, r->lingering.head->deadline_ms);
    if (!r->listening) next = std::min(next, r->listen_resume_ms);
    return (int)std::max(0L, next - now);
}

void CloseEverything(Reader *r) {
    while (r->reading.head != nullptr) Close(r, r->reading.head);
    while (r->lingering.head != nullptr) Close(r, r->lingering.head);
    Connection *list = TakeHandbackList(r, true);
    while (list != nullptr) {
        Connection *c = list;
        list = c->next;
        close(c->fd);
        FreeConnection(c);
    }
}

void *ReaderThread(void *arg) {
    Reader *r = static_cast<Reader *>(arg);
    struct epoll_event events[kEventsPerWait];
    while (!g_stopping.load()) {
        int n = epoll_wait(r->epfd, events, kEventsPerWait, NextTimeout(r, MonotonicMs()));
        for (int i = 0; i < n; i++) {
            void *tag = events[i].data.ptr;
            if (tag == &g_listen_tag) {
                AcceptSome(r);
            } else if (tag == &g_wake_tag) {
                TakeHandbacks(r);
            } else {
                Connection *c = static_cast<Connection *>(tag);
                if (c->state == CONN_READING) {
                    if (!ReadMore(r, c) || c->watched) continue;
                    if (!Watch(r, c)) Close(r, c);  // a reply of the reader's own, on a new connection
                } else {
                    OnLingering(r, c);
                }
            }
        }
        long now = MonotonicMs();
        ExpireDue(r, now);
        if (!r->listening && now >= r->listen_resume_ms && !Listen(r)) r->listen_resume_ms = now + kListenPauseMs;
    }
    CloseEverything(r);
    return nullptr;
}

// Hands a connection to its reader, as IntakeLinger does; the reader reads
// it on (CONN_READING) or drains it.
void HandBack(Connection *c) {
    Reader *r = &g_readers[c->reader];
    pthread_mutex_lock(&r->handback_lock);
    bool closed = r->closed;
    if (!closed) {
        c->next = r->handback;
        r->handback = c;
    }
    pthread_mutex_unlock(&r->handback_lock);
    if (closed) {
        close(c->fd);
        FreeConnection(c);
        return;
    }
    uint64_t one = 1;
    (void)!write(r->wake_fd, &one, sizeof one);
}

// Whether the bytes of a first read are a request a worker can serve as it
// stands: a whole header that parses, and for a POST a Content-Length within
// the library's bound and the body it announces. Anything else (more to
// come, a reply of the reader's own) is left as it was for a reader.
bool WholeAtOnce(Connection *c) {
    size_t end = FindHeaderEnd(c->buf, 0, c->total);
    if (end == 0 || end > kHeaderMax) return false;
    c->header_len = end;
    bool whole = ParseHeader(c) &&
                 (c->method != METHOD_POST || (!c->chunked && c->content_length >= 0 &&
                                               c->content_length <= kBodyMax &&
                                               c->total - end >= (size_t)c->content_length));
    if (!whole) c->header_len = 0;
    return whole;
}

}  // namespace

int FormatPlainReply(char *out, size_t size, const char *status, const char *extra_headers, const char *body,
                     bool head_only) {
    int n = snprintf(out, size,
                     "HTTP/1.1 %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\nConnection: close\r\n%s\r\n%s",
                     status, strlen(body), extra_headers, head_only ? "" : body);
    return n > 0 && (size_t)n < size ? n : -1;
}

bool IntakeStart(const IntakeConfig &config, std::string *error) {
    g_listen_fd = config.listen_fd;
    g_max_connections = config.max_connections;
    g_request_limit_ms = config.request_limit_s * 1000L;
    g_reader_count = std::min(std::max(config.readers, 1), (int)kMaxReaders);
    g_stopping = false;
    for (int i = 0; i < g_reader_count; i++) {
        Reader *r = &g_readers[i];
        r->index = i;
        r->epfd = epoll_create1(EPOLL_CLOEXEC);
        r->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        struct epoll_event e = {};
        e.events = EPOLLIN;
        e.data.ptr = &g_wake_tag;
        if (r->epfd < 0 || r->wake_fd < 0 || epoll_ctl(r->epfd, EPOLL_CTL_ADD, r->wake_fd, &e) != 0) {
            *error = std::string("cannot set up a reader: ") + strerror(errno);
            return false;
        }
    }
    // The idle workers wait on the socket before the readers do, so that a
    // new connection wakes an idle worker first.
    WorkersTakeConnections(g_listen_fd);
    for (int i = 0; i < g_reader_count; i++)
        if (!Listen(&g_readers[i])) {
            *error = std::string("cannot set up a reader: ") + strerror(errno);
            return false;
        }
    // Readers call no library code: a small stack does.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    for (int i = 0; i < g_reader_count; i++) {
        Reader *r = &g_readers[i];
        r->started = pthread_create(&r->thread, &attr, ReaderThread, r) == 0;
        if (!r->started) {
            *error = "cannot start a reader thread";
            pthread_attr_destroy(&attr);
            return false;
        }
    }
    pthread_attr_destroy(&attr);
    return true;
}

void IntakeStop() {
    g_stopping = true;
    for (int i = 0; i < g_reader_count; i++) {
        uint64_t one = 1;
        (void)!write(g_readers[i].wake_fd, &one, sizeof one);
    }
    for (int i = 0; i < g_reader_count; i++) {
        Reader *r = &g_readers[i];
        if (r->started) pthread_join(r->thread, nullptr);
        r->started = false;
        if (r->epfd >= 0) close(r->epfd);
        if (r->wake_fd >= 0) close(r->wake_fd);
        r->epfd = r->wake_fd = -1;
    }
}

void IntakeLinger(Connection *c) {
    FreeBuffer(c);
    HandBack(c);
}

Connection *IntakeTakeWhole(int listen_fd, bool *out_of_descriptors) {
    *out_of_descriptors = false;
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    int fd = accept4(listen_fd, (struct sockaddr *)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        *out_of_descriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        return nullptr;
    }
    if (g_stopping.load()) {  // the readers are gone or going: nobody reads it
        close(fd);
        return nullptr;
    }
    static std::atomic<unsigned> next_reader{0};
    Connection *c = NewConnection(fd, peer, (int)(next_reader++ % (unsigned)g_reader_count));
    if (c == nullptr) return nullptr;
    char *buf = nullptr;
    if (g_buffered.fetch_add(kBufferStart) + kBufferStart <= kBufferBudget)
        buf = static_cast<char *>(malloc(kBufferStart));
    if (buf == nullptr) {
        g_buffered.fetch_sub(kBufferStart);
        HandBack(c);  // the reader refuses it as it would its own
        return nullptr;
    }
    c->buf = buf;
    c->capacity = kBufferStart;
    ssize_t n;
    do n = recv(fd, c->buf, c->capacity - 1, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    c->total = n > 0 ? (size_t)n : 0;
    c->buf[c->total] = '\0';
    if (n <= 0 || !WholeAtOnce(c)) {
        HandBack(c);
        return nullptr;
    }
    c->state = CONN_SERVING;
    return c;
}


void IntakeClosed(Connection *c) { FreeConnection(c); }

int IntakeHeld() { return g_held.load(); }
