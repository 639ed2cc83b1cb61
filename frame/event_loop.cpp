// The event port's loop: a table of connections, each reading its request,
// waiting to be served again, writing its reply or lingering after it; one
// poll over the listening socket and every connection, bounded by the
// nearest deadline; then one small step for each connection that is ready or
// due. A connection's life: accepted, read whole (or cut at its deadline),
// served, waiting if its operation asks, answered, closed. No socket here
// ever blocks, so no client holds up another.
#include "frame/event_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame/request.h"

enum {
    // Connections in progress at once, read, waiting or answered: a waiting
    // pull for each of the ten pull points, their clients' other requests,
    // and room beside them for clients that dribble or connect and close.
    EVENT_CONNECTIONS = 64,
    // The largest request read, header and body: the four operations with
    // a UsernameToken and WS-Addressing headers come to under 4 KB. A larger
    // one gets the too-large fault unread.
    EVENT_REQUEST_MAX = 16384,
    EVENT_BUFFER_START = 4096,  // a connection's buffer grows from this to the largest request
    // Far above any reply: a pull over 32 channels is about 40 KB.
    EVENT_REPLY_MAX = 256 * 1024,
    REQUEST_MS = 3000,  // a request has this long from its connection to arrive whole
    REPLY_MS = 3000,    // a reply has this long to be taken
    // After a reply, what the client still sends is taken in for this long,
    // so that closing on unread bytes does not reset the reply away.
    LINGER_MS = 1000,
    CALL_WAIT_MS = 10,  // the most a call waits: the host's own loop runs between calls
    // New connections taken in one call, a few times the backlog a listening
    // socket has: a flood of connections is taken as fast as it comes, so
    // that a full backlog does not refuse a client's own connection, and the
    // call still ends within a few milliseconds.
    ACCEPTS_PER_CALL = 256,
};

static const char kBusyReply[] =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

enum ConnectionState { FREE, READING, WAITING, WRITING, LINGERING };

struct Connection {
    ConnectionState state;
    int fd;
    int64_t deadline_ms;  // reading: the whole request; waiting: serve again; writing, lingering: close
    char *in;             // the request as it came, kept while it waits
    size_t in_length, in_capacity;
    bool continue_sent;
    bool extra_input;  // bytes beyond the request: linger after the reply
    ServeLater later;
    char *out;  // what the client has not taken of its reply
    size_t out_length, out_sent;
};

struct EventLoop {
    Connection connections[EVENT_CONNECTIONS];
    ReplyText reply;  // the reply being built; one at a time
    DeviceContext *dc;
    int listen_fd;
    ServeFn serve;
    void *port;
};

bool AppendReply(ReplyText *reply, const char *data, size_t n) {
    if (reply->failed) return false;
    if (n > EVENT_REPLY_MAX - reply->length) {
        reply->failed = true;
        return false;
    }
    if (reply->length + n > reply->capacity) {
        size_t capacity = reply->capacity ? reply->capacity : 4096;
        while (capacity < reply->length + n) capacity *= 2;
        char *grown = static_cast<char *>(realloc(reply->data, capacity));
        if (!grown) {
            reply->failed = true;
            return false;
        }
        reply->data = grown;
        reply->capacity = capacity;
    }
    memcpy(reply->data + reply->length, data, n);
    reply->length += n;
    return true;
}

// ---- where a request ends ----

enum Framing { REQUEST_PARTIAL, REQUEST_WHOLE, REQUEST_TOO_LARGE };

struct RequestShape {
    size_t length;  // once whole
    size_t header;  // once its blank line has come
    bool header_done;
    bool expects_continue;
};

// The end of the header's blank line, or 0 when it has not come yet; the
// engine takes bare line feeds as well.
static size_t HeaderEnd(const char *b, size_t n) {
    for (size_t i = 0; i + 1 < n; i++) {
        if (b[i] != '\n') continue;
        if (b[i + 1] == '\n') return i + 2;
        if (b[i + 1] == '\r' && i + 2 < n && b[i + 2] == '\n') return i + 3;
    }
    return 0;
}

// The value of a header line whose name is name, blanks skipped; NULL when
// the line is another.
static const char *HeaderValue(const char *line, const char *end, const char *name) {
    size_t len = strlen(name);
    if ((size_t)(end - line) <= len || strncasecmp(line, name, len) != 0 || line[len] != ':') return nullptr;
    const char *v = line + len + 1;
    while (v < end && (*v == ' ' || *v == '\t')) v++;
    return v;
}

static bool ValueIs(const char *v, const char *end, const char *word) {
    size_t len = strlen(word);
    return (size_t)(end - v) >= len && strncasecmp(v, word, len) == 0;
}

static bool ValueHas(const char *v, const char *end, const char *word) {
    for (; v < end; v++)
        if (ValueIs(v, end, word)) return true;
    return false;
}

const size_t CHUNKS_TOO_LARGE = (size_t)-1;

// The end of a chunked body starting at at, 0 while it is not all there,
// CHUNKS_TOO_LARGE for a chunk beyond the largest request; a body that does
// not read as chunks is whole as far as it goes, for the engine to refuse.
static size_t ChunkedEnd(const char *b, size_t n, size_t at) {
    for (;;) {
        size_t size = 0, digits = 0;
        for (; at < n; at++, digits++) {
            char c = b[at];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) break;
            if (size > EVENT_REQUEST_MAX) return CHUNKS_TOO_LARGE;
            size = size * 16 + (size_t)d;
        }
        if (at == n) return 0;
        if (digits == 0) return n;
        const char *eol = static_cast<const char *>(memchr(b + at, '\n', n - at));
        if (!eol) return 0;
        at = (size_t)(eol - b) + 1;
        if (size == 0) {  // trailer lines up to a blank one
            for (;;) {
                eol = static_cast<const char *>(memchr(b + at, '\n', n - at));
                if (!eol) return 0;
                size_t line = (size_t)(eol - b) - at;
                at = (size_t)(eol - b) + 1;
                if (line == 0 || (line == 1 && b[at - 2] == '\r')) return at;
            }
        }
        if (n - at < size) return 0;
        at += size;
        eol = static_cast<const char *>(memchr(b + at, '\n', n - at));
        if (!eol) return 0;
        at = (size_t)(eol - b) + 1;
    }
}

// Whether the request in b is whole: the header up to its blank line, then
// Content-Length bytes or chunks up to the last; a request with neither
// has no body. Over the largest request it is too large.
static Framing FrameRequest(const char *b, size_t n, RequestShape *shape) {
    *shape = RequestShape{};
    size_t header = HeaderEnd(b, n);
    if (!header) return n >= EVENT_REQUEST_MAX ? REQUEST_TOO_LARGE : REQUEST_PARTIAL;
    shape->header_done = true;
    shape->header = header;
    long long content_length = -1;
    bool chunked = false;
    const char *line = static_cast<const char *>(memchr(b, '\n', header));
    for (line = line ? line + 1 : b + header; line < b + header;) {
        const char *eol = static_cast<const char *>(memchr(line, '\n', (size_t)(b + header - line)));
        const char *end = eol ? eol : b + header;
        if (const char *v = HeaderValue(line, end, "Content-Length")) {
            content_length = 0;
            for (; v < end && *v >= '0' && *v <= '9'; v++)
                if ((content_length = content_length * 10 + (*v - '0')) > EVENT_REQUEST_MAX) break;
        } else if (const char *v = HeaderValue(line, end, "Transfer-Encoding")) {
            chunked = chunked || ValueHas(v, end, "chunked");
        } else if (const char *v = HeaderValue(line, end, "Expect")) {
            shape->expects_continue = ValueIs(v, end, "100-continue");
        }
        line = end + 1;
    }
    size_t whole = header;
    if (chunked) {
        whole = ChunkedEnd(b, n, header);
        if (whole == CHUNKS_TOO_LARGE) return REQUEST_TOO_LARGE;
    } else if (content_length > 0) {
        if (content_length > (long long)(EVENT_REQUEST_MAX - header)) return REQUEST_TOO_LARGE;
        whole = n - header >= (size_t)content_length ? header + (size_t)content_length : 0;
    }
    if (!whole) return n >= EVENT_REQUEST_MAX ? REQUEST_TOO_LARGE : REQUEST_PARTIAL;
    shape->length = whole;
    return REQUEST_WHOLE;
}

// The loop answers a client's 100-continue itself, when it waits for the
// body; the engine, given the whole request, must not answer it again.
static void ForgetExpect(char *b, size_t header) {
    for (char *line = b; line < b + header;) {
        char *eol = static_cast<char *>(memchr(line, '\n', (size_t)(b + header - line)));
        char *end = eol ? eol : b + header;
        if (HeaderValue(line, end, "Expect")) line[0] = 'X';
        line = end + 1;
    }
}

// ---- a connection's steps ----

static void Close(Connection *c) {
    if (c->fd >= 0) close(c->fd);
    free(c->in);
    free(c->out);
    *c = Connection{};
    c->fd = -1;
}

// The reply is out: close, or first take in what the client still sends.
static void Finish(Connection *c, int64_t now) {
    if (!c->extra_input) {
        Close(c);
        return;
    }
    shutdown(c->fd, SHUT_WR);
    free(c->in);
    free(c->out);
    c->in = c->out = nullptr;
    c->in_length = c->in_capacity = c->out_length = c->out_sent = 0;
    c->state = LINGERING;
    c->deadline_ms = now + LINGER_MS;
}

static ssize_t SendSome(int fd, const char *data, size_t n) {
    ssize_t r;
    do r = send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    return r;
}

// Sends what the client has not taken yet; WRITING until it is all out.
static void WriteMore(Connection *c, int64_t now) {
    while (c->out_sent < c->out_length) {
        ssize_t r = SendSome(c->fd, c->out + c->out_sent, c->out_length - c->out_sent);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (r <= 0) {
            Close(c);  // the client has gone
            return;
        }
        c->out_sent += (size_t)r;
    }
    Finish(c, now);
}

// Sends the reply the loop has just built, keeping what the socket does not
// take at once; an empty or failed reply closes without a word.
static void Respond(Connection *c, const ReplyText &reply, int64_t now) {
    if (reply.failed || reply.length == 0) {
        Close(c);
        return;
    }
    size_t sent = 0;
    while (sent < reply.length) {
        ssize_t r = SendSome(c->fd, reply.data + sent, reply.length - sent);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (r <= 0) {
            Close(c);
            return;
        }
        sent += (size_t)r;
    }
    if (sent == reply.length) {
        Finish(c, now);
        return;
    }
    c->out_length = reply.length - sent;
    c->out = static_cast<char *>(malloc(c->out_length));
    if (!c->out) {
        Close(c);
        return;
    }
    memcpy(c->out, reply.data + sent, c->out_length);
    c->out_sent = 0;
    c->state = WRITING;
    c->deadline_ms = now + REPLY_MS;
}

static void Serve(EventLoop *loop, Connection *c, ServeRound round, bool too_large, int64_t now);

// A first serve about a key answers, at once, every other request waiting
// about it.
static void CutWaitsAbout(EventLoop *loop, const Connection *first, uint64_t key, int64_t now) {
    for (Connection &other : loop->connections)
        if (&other != first && other.state == WAITING && other.later.key == key)
            Serve(loop, &other, SERVE_WAIT_CUT, false, now);
}

static void Serve(EventLoop *loop, Connection *c, ServeRound round, bool too_large, int64_t now) {
    ServeLater later = {};
    later.round = round;
    later.arrived_ms = round == SERVE_FIRST ? now : c->later.arrived_ms;
    loop->reply.length = 0;
    loop->reply.failed = false;
    // every byte the client sent, as the engine read them when it read the
    // socket itself: it parses on past a Content-Length too short
    ServeCall call = {c->in, too_large ? 0 : c->in_length, too_large, &later, &loop->reply};
    loop->serve(loop->port, loop->dc, loop->listen_fd, &call);
    if (later.until_ms) {
        c->later = later;
        c->state = WAITING;
        c->deadline_ms = later.until_ms;
    } else {
        Respond(c, loop->reply, now);
    }
    if (round == SERVE_FIRST && later.key) CutWaitsAbout(loop, c, later.key, now);
}

// Takes in what the socket holds; false when the connection went (closed).
static bool ReadAvailable(Connection *c, bool *eof) {
    for (;;) {
        if (c->in_length == c->in_capacity) {
            if (c->in_capacity >= EVENT_REQUEST_MAX) return true;
            size_t capacity = c->in_capacity ? c->in_capacity * 2 : (size_t)EVENT_BUFFER_START;
            if (capacity > EVENT_REQUEST_MAX) capacity = EVENT_REQUEST_MAX;
            char *grown = static_cast<char *>(realloc(c->in, capacity));
            if (!grown) {
                Close(c);
                return false;
            }
            c->in = grown;
            c->in_capacity = capacity;
        }
        ssize_t r = recv(c->fd, c->in + c->in_length, c->in_capacity - c->in_length, MSG_DONTWAIT);
        if (r > 0) {
            c->in_length += (size_t)r;
            continue;
        }
        if (r == 0) {
            *eof = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        Close(c);
        return false;
    }
}

// A reading connection: served once its request is whole, answered unread
// when it is too large, closed when it ends before it is whole.
static void ReadMore(EventLoop *loop, Connection *c, int64_t now) {
    bool eof = false;
    if (!ReadAvailable(c, &eof)) return;
    RequestShape shape;
    switch (FrameRequest(c->in, c->in_length, &shape)) {
    case REQUEST_WHOLE:
        c->extra_input = c->in_length > shape.length;
        ForgetExpect(c->in, shape.header);
        Serve(loop, c, SERVE_FIRST, false, now);
        return;
    case REQUEST_TOO_LARGE:
        c->extra_input = true;
        Serve(loop, c, SERVE_FIRST, true, now);
        return;
    case REQUEST_PARTIAL:
        break;
    }
    if (eof) {
        Close(c);  // the request ended before it was whole: no reply, as for a time-out
        return;
    }
    if (shape.header_done && shape.expects_continue && !c->continue_sent) {
        c->continue_sent = true;
        SendSome(c->fd, kContinue, sizeof kContinue - 1);
    }
}

// A waiting connection that becomes readable: a client that stops sending
// is answered at once; bytes after its request are dropped.
static void WatchWaiting(EventLoop *loop, Connection *c, int64_t now) {
    char sink[512];
    for (;;) {
        ssize_t r = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
        if (r > 0) {
            c->extra_input = true;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (r < 0) {
            Close(c);
            return;
        }
        Serve(loop, c, SERVE_WAIT_CUT, false, now);
        return;
    }
}

static void DrainLingering(Connection *c) {
    char sink[4096];
    for (int i = 0; i < 16; i++) {
        ssize_t r = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (r <= 0) break;
    }
    Close(c);
}

// Beyond the bound: what the client sent is taken in, so that the close
// after the short reply does not reset it away.
static void Refuse(int fd) {
    char sink[4096];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    SendSome(fd, kBusyReply, sizeof kBusyReply - 1);
    close(fd);
}

static Connection *FreeConnection(EventLoop *loop) {
    for (Connection &c : loop->connections)
        if (c.state == FREE) return &c;
    return nullptr;
}

// New connections, a bounded number a call, each read at once: a request
// already there is served in the same call.
static void AcceptNew(EventLoop *loop, int64_t now) {
    for (int i = 0; i < ACCEPTS_PER_CALL; i++) {
        if (i > 0) {
            pollfd p = {loop->listen_fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        }
        int fd = accept(loop->listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return;
            fprintf(stderr, "accept failed form %s \n", strerror(errno));
            // out of descriptors: the connection stays queued, and the host's loop must not spin on it
            poll(nullptr, 0, CALL_WAIT_MS);
            return;
        }
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
            close(fd);
            continue;
        }
        Connection *c = FreeConnection(loop);
        if (!c) {
            Refuse(fd);
            continue;
        }
        *c = Connection{};
        c->fd = fd;
        c->state = READING;
        c->deadline_ms = now + REQUEST_MS;
        ReadMore(loop, c, now);
    }
}

static short EventsOf(ConnectionState state) {
    return state == WRITING ? POLLOUT : POLLIN;
}

// ---- one round ----

EventLoop *NewEventLoop() {
    EventLoop *loop = static_cast<EventLoop *>(calloc(1, sizeof(EventLoop)));
    if (!loop) return nullptr;
    for (Connection &c : loop->connections) c.fd = -1;
    return loop;
}

void FreeEventLoop(EventLoop *loop) {
    if (!loop) return;
    for (Connection &c : loop->connections)
        if (c.state != FREE) Close(&c);
    free(loop->reply.data);
    free(loop);
}

bool RunEventLoop(EventLoop *loop, int listen_fd, DeviceContext *dc, ServeFn serve, void *port) {
    loop->dc = dc;
    loop->listen_fd = listen_fd;
    loop->serve = serve;
    loop->port = port;

    pollfd fds[1 + EVENT_CONNECTIONS];
    int owner[1 + EVENT_CONNECTIONS];  // the connection of each entry, -1 for the listening socket
    nfds_t n = 0;
    int64_t now = MonotonicMs(), wait_ms = CALL_WAIT_MS;
    if (listen_fd >= 0) {
        fds[n] = pollfd{listen_fd, POLLIN, 0};
        owner[n++] = -1;
    }
    for (int i = 0; i < EVENT_CONNECTIONS; i++) {
        const Connection &c = loop->connections[i];
        if (c.state == FREE) continue;
        fds[n] = pollfd{c.fd, EventsOf(c.state), 0};
        owner[n++] = i;
        if (c.deadline_ms - now < wait_ms) wait_ms = c.deadline_ms - now;
    }
    int ready = poll(fds, n, (int)(wait_ms > 0 ? wait_ms : 0));
    if (ready < 0 && errno != EINTR) {
        fputs("accept failed in soap_accept() 22222222222222222222222222222 \n", stderr);
        poll(nullptr, 0, CALL_WAIT_MS);  // a broken socket must not make the host's loop spin
    }
    now = MonotonicMs();

    // new connections first, so that the listening socket's backlog is
    // emptied as soon as it can be
    if (ready > 0 && n > 0 && owner[0] < 0 && (fds[0].revents & POLLIN)) AcceptNew(loop, now);
    for (nfds_t k = 0; ready > 0 && k < n; k++) {
        if (!fds[k].revents || owner[k] < 0) continue;
        Connection *c = &loop->connections[owner[k]];
        switch (c->state) {
        case READING: ReadMore(loop, c, now); break;
        case WAITING: WatchWaiting(loop, c, now); break;
        case WRITING: WriteMore(c, now); break;
        case LINGERING: DrainLingering(c); break;
        case FREE: break;
        }
    }

    // Deadlines, and waits whose news came: a state change is seen at the
    // call after it, at most one wait of the host's loop later.
    for (Connection &c : loop->connections) {
        switch (c.state) {
        case READING:
        case WRITING:
        case LINGERING:
            if (now >= c.deadline_ms) Close(&c);  // no reply for a request that never arrived whole
            break;
        case WAITING:
            if (now >= c.deadline_ms || c.later.ends(dc, &c.later)) Serve(loop, &c, SERVE_AFTER_WAIT, false, now);
            break;
        case FREE: break;
        }
    }
    if (ready == 0) fputs("accept failed in soap_accept() 111111111111111111 \n", stderr);
    return ready > 0;
}
