// The worker pool: max_threads resident threads take whole requests from one
// queue. A POST goes to Onvif_Server with its body already in the receive
// buffer, so the library never waits on the client; the host's pages are
// answered here. Each worker owns one slot of the in-flight table, through
// which the supervisor shuts the reading side of a request still inside the
// library at its deadline: the slot holds the worker's own duplicate of the
// socket, so its number cannot name another connection meanwhile.
#include "sim/workers.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "frame/device_record.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "sim/connection.h"
#include "sim/console.h"
#include "sim/host.h"
#include "sim/intake.h"
#include "sim/options.h"
#include "sim/snapshot.h"

namespace {

// The library needs 128 KiB of stack a request, up to 96 KiB of it for the
// PTZ preset and tour operations; twice that leaves room for the host's own
// frames. Sanitizers enlarge every frame.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const size_t kWorkerStack = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const size_t kWorkerStack = 1024 * 1024;
#else
const size_t kWorkerStack = 256 * 1024;
#endif
#else
const size_t kWorkerStack = 256 * 1024;
#endif

struct Slot {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    int own = -1;
    long deadline_ms = LONG_MAX;
};

// An idle worker sleeps on a pipe of its own, and the reader hands a request
// to the worker that went idle last: its stack and the library's data are
// still in that CPU's caches, which a round over every worker would have
// cooled (a third of a request's time at one client). A pipe rather than a
// futex, as a write to it wakes the reader of the other end as a hand-over:
// the scheduler runs the worker where the reader, about to wait again, ran,
// and the request's bytes are in that CPU's cache too. The job is set
// before the byte is written, and the woken worker needs no lock to take it.
// An idle worker also waits, in an epoll set of its own, on the listening
// socket (exclusive wake-ups: one waiting thread is woken a connection, the
// workers before the readers), and serves a new connection itself when its
// first read holds the whole request: no hand-over then, which at one client
// costs more than the library's own work. Any other request it hands to a
// reader. A worker taken off the idle stack by a reader while it was taking
// a connection of its own owes that reader's wake-up: it takes that job next.
struct Worker {
    int index;
    int wake[2] = {-1, -1};  // read end, write end
    int epfd = -1;
    std::atomic<Connection *> job{nullptr};
    Worker *next_idle = nullptr;
    bool idle = false;        // on the idle stack; under g_queue_lock
    bool owes_wake = false;   // the worker's own
    long listen_resume_ms = 0;  // out of descriptors: taking waits until then
};

void Wake(Worker *w) {
    char byte = 0;
    while (write(w->wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

pthread_mutex_t g_queue_lock = PTHREAD_MUTEX_INITIALIZER;  // guards everything below
pthread_cond_t g_worker_gone = PTHREAD_COND_INITIALIZER;
Connection *g_head = nullptr, *g_tail = nullptr;  // requests waiting for a worker
Worker *g_idle = nullptr;                         // idle workers, the last one idle on top
int g_started = 0;                                // workers created
// The main port, once connections are taken: set after the intake's own
// set-up, so a worker that reads it sees that too.
std::atomic<int> g_listen_fd{-1};
bool g_stop = false;
int g_running = 0;
Worker g_workers[kCamsimMaxThreads];
DeviceContext *g_device = nullptr;
Slot g_slots[kCamsimMaxThreads];

const char kRootPage[] = "onvif-camsim: simulated ONVIF camera\n";

// The request element of a SOAP body (its local name), for the console.
void FindOperation(const char *body, size_t n, char *out, size_t size) {
    out[0] = '\0';
    const char *end = body + n;
    for (const char *p = body; p < end && (p = (const char *)memmem(p, (size_t)(end - p), "Body", 4)) != nullptr;
         p += 4) {
        if (p == body || (p[-1] != ':' && p[-1] != '<') || p + 4 >= end || (p[4] != '>' && p[4] != ' ')) continue;
        const char *open = (const char *)memchr(p, '>', (size_t)(end - p));
        if (open == nullptr) return;
        const char *tag = (const char *)memchr(open, '<', (size_t)(end - open));
        if (tag == nullptr || tag + 1 >= end || tag[1] == '/') return;
        const char *name = tag + 1, *stop = name;
        while (stop < end && *stop != ' ' && *stop != '/' && *stop != '>' && *stop != '\t' && *stop != '\r' &&
               *stop != '\n')
            stop++;
        const char *colon = (const char *)memchr(name, ':', (size_t)(stop - name));
        if (colon != nullptr) name = colon + 1;
        size_t len = (size_t)(stop - name) < size - 1 ? (size_t)(stop - name) : size - 1;
        for (size_t i = 0; i < len; i++) out[i] = (unsigned char)name[i] < 0x21 ? '?' : name[i];
        out[len] = '\0';
        return;
    }
}

void Track(int index, int own, long deadline_ms) {
    Slot &s = g_slots[index];
    pthread_mutex_lock(&s.lock);
    s.own = own;
    s.deadline_ms = deadline_ms;
    pthread_mutex_unlock(&s.lock);
}

void ServePost(int index, Connection *c, RequestRecord *rec, char *operation, size_t size) {
    FindOperation(c->buf + c->header_len, c->total - c->header_len, operation, size);
    rec->operation = operation[0] != '\0' ? operation : nullptr;
    int own = fcntl(c->fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0) Track(index, own, c->deadline_ms);
    HttpdConnection conn = HostConnection(c->peer, c->buf, c->total, c->header_len, c->content_length, c->fd);
    HostBeforeRequest(&conn);
    HttpdCaptureStatus();
    Onvif_Server(&conn, g_device);
    rec->status = HttpdCapturedStatus();
    if (own >= 0) {
        Track(index, -1, LONG_MAX);
        close(own);
    }
    HostActAfterRequest(g_device);
    HostReleaseSocket(&conn);
    IntakeClosed(c);
}

// A reply of the host's own; the reader that took the request drains and closes.
void ServePage(Connection *c, RequestRecord *rec) {
    bool head = c->method == METHOD_HEAD;
    if (c->method != METHOD_GET && !head) {
        rec->status = SendPlain(c->fd, "405 Method Not Allowed", "Allow: GET, HEAD, POST\r\n", "method not allowed\n",
                                false);
    } else if (strcmp(c->target, "/") == 0) {
        rec->status = SendPlain(c->fd, "200 OK", "", kRootPage, head);
    } else if (IsSnapshotTarget(c->target)) {
        rec->status = ServeSnapshot(c->fd, c->target, head);
    } else {
        rec->status = SendPlain(c->fd, "404 Not Found", "", "not found\n", head);
    }
    shutdown(c->fd, SHUT_WR);
    IntakeLinger(c);
}

void Serve(int index, Connection *c) {
    RequestRecord rec = {c->peer, c->method_text, c->target, nullptr, 0, c->accepted_us};
    // The record's texts are copied: the connection is gone once served.
    char method[sizeof c->method_text], target[sizeof c->target], operation[64] = "";
    memcpy(method, c->method_text, sizeof method);
    memcpy(target, c->target, sizeof target);
    rec.method = method;
    rec.target = target;
    if (c->method == METHOD_POST) ServePost(index, c, &rec, operation, sizeof operation);
    else ServePage(c, &rec);
    ConsoleRequest(rec);
}

// The next request: one waiting in the queue, else one handed over after
// sleeping idle; NULL once the pool stops.
Connection *TakeHandedJob(Worker *w) {
    char byte;
    while (read(w->wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return w->job.exchange(nullptr, std::memory_order_acquire);  // NULL when woken to stop
}

// Off the idle stack, when still on it; false when a reader (or the stop)
// took the worker off first: its wake-up is on its way.
bool LeaveIdle(Worker *w) {
    pthread_mutex_lock(&g_queue_lock);
    bool was_idle = w->idle;
    if (was_idle) {
        Worker **at = &g_idle;
        while (*at != w) at = &(*at)->next_idle;
        *at = w->next_idle;
        w->idle = false;
    }
    pthread_mutex_unlock(&g_queue_lock);
    return was_idle;
}

void WatchListener(Worker *w, bool on) {
    int fd = g_listen_fd.load(std::memory_order_acquire);
    if (fd < 0) return;
    if (!on) {
        epoll_ctl(w->epfd, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    struct epoll_event e = {};
    e.events = EPOLLIN | EPOLLEXCLUSIVE;
    e.data.ptr = nullptr;
    epoll_ctl(w->epfd, EPOLL_CTL_ADD, fd, &e);
}

Connection *NextJob(Worker *w) {
    if (w->owes_wake) {
        w->owes_wake = false;
        return TakeHandedJob(w);
    }
    pthread_mutex_lock(&g_queue_lock);
    Connection *c = nullptr;
    if (!g_stop && g_head != nullptr) {
        c = g_head;
        g_head = c->next;
        if (g_head == nullptr) g_tail = nullptr;
    } else if (!g_stop) {
        w->next_idle = g_idle;
        g_idle = w;
        w->idle = true;
    }
    bool stopping = g_stop;
    pthread_mutex_unlock(&g_queue_lock);
    if (c != nullptr || stopping) return c;
    for (;;) {
        int wait_ms = -1;
        if (w->listen_resume_ms != 0) {
            long now = MonotonicMs();
            if (now >= w->listen_resume_ms) {
                w->listen_resume_ms = 0;
                WatchListener(w, true);
            } else {
                wait_ms = (int)(w->listen_resume_ms - now);
            }
        }
        struct epoll_event events[2];
        int n = epoll_wait(w->epfd, events, 2, wait_ms);
        bool woken = false, incoming = false;
        for (int i = 0; i < n; i++) {
            if (events[i].data.ptr == &w->wake) woken = true;
            else incoming = true;
        }
        if (woken) return TakeHandedJob(w);
        if (!incoming) continue;
        bool out_of_descriptors = false;
        c = IntakeTakeWhole(g_listen_fd.load(std::memory_order_acquire), &out_of_descriptors);
        if (out_of_descriptors) {
            WatchListener(w, false);
            w->listen_resume_ms = MonotonicMs() + kListenPauseMs;
        }
        if (c == nullptr) continue;
        if (!LeaveIdle(w)) w->owes_wake = true;
        return c;
    }
}

void *WorkerThread(void *arg) {
    Worker *w = static_cast<Worker *>(arg);
    while (Connection *c = NextJob(w)) Serve(w->index, c);
    pthread_mutex_lock(&g_queue_lock);
    g_running--;
    pthread_cond_broadcast(&g_worker_gone);
    pthread_mutex_unlock(&g_queue_lock);
    return nullptr;
}

}  // namespace

int SendPlain(int fd, const char *status, const char *extra_headers, const char *body, bool head_only) {
    char reply[1024];
    int n = FormatPlainReply(reply, sizeof reply, status, extra_headers, body, head_only);
    if (n > 0) httpd_write_fully(fd, reply, n);
    return atoi(status);
}

void WorkersTakeConnections(int listen_fd) {
    g_listen_fd.store(listen_fd, std::memory_order_release);
    for (int i = 0; i < g_started; i++) WatchListener(&g_workers[i], true);
}

bool WorkersStart(int count, DeviceContext *dc, std::string *error) {
    g_device = dc;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (int i = 0; i < count; i++) {
        pthread_t thread;
        pthread_mutex_lock(&g_queue_lock);
        g_running++;
        g_workers[i].index = i;
        pthread_mutex_unlock(&g_queue_lock);
        Worker *w = &g_workers[i];
        struct epoll_event e = {};
        e.events = EPOLLIN;
        e.data.ptr = &w->wake;
        if (pipe2(w->wake, O_CLOEXEC) != 0 || (w->epfd = epoll_create1(EPOLL_CLOEXEC)) < 0 ||
            epoll_ctl(w->epfd, EPOLL_CTL_ADD, w->wake[0], &e) != 0 ||
            pthread_create(&thread, &attr, WorkerThread, w) != 0) {
            pthread_mutex_lock(&g_queue_lock);
            g_running--;
            pthread_mutex_unlock(&g_queue_lock);
            *error = "cannot start worker thread " + std::to_string(i + 1) + " of " + std::to_string(count);
            pthread_attr_destroy(&attr);
            return false;
        }
        g_started = i + 1;
    }
    pthread_attr_destroy(&attr);
    return true;
}

void WorkersSubmit(Connection *c) {
    c->next = nullptr;
    pthread_mutex_lock(&g_queue_lock);
    Worker *w = g_idle;
    if (w != nullptr) {
        g_idle = w->next_idle;
        w->idle = false;
        w->job.store(c, std::memory_order_release);
    } else {
        if (g_tail != nullptr) g_tail->next = c;
        else g_head = c;
        g_tail = c;
    }
    pthread_mutex_unlock(&g_queue_lock);
    if (w != nullptr) Wake(w);
}

bool WorkersStop(int wait_ms) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += wait_ms / 1000;
    until.tv_nsec += (wait_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&g_queue_lock);
    g_stop = true;
    for (Worker *w = g_idle; w != nullptr; w = w->next_idle) {
        w->idle = false;
        Wake(w);
    }
    g_idle = nullptr;
    while (g_running > 0 && pthread_cond_timedwait(&g_worker_gone, &g_queue_lock, &until) == 0) {
    }
    bool all_gone = g_running == 0;
    Connection *queued = g_head;
    g_head = g_tail = nullptr;
    pthread_mutex_unlock(&g_queue_lock);
    while (queued != nullptr) {
        Connection *c = queued;
        queued = c->next;
        close(c->fd);
        IntakeClosed(c);
    }
    return all_gone;
}

void WorkersCutOffOverdue() {
    long now = MonotonicMs();
    for (Slot &s : g_slots) {
        pthread_mutex_lock(&s.lock);
        if (s.own >= 0 && now >= s.deadline_ms) {
            shutdown(s.own, SHUT_RD);  // the reply can still go out
            s.deadline_ms = LONG_MAX;
        }
        pthread_mutex_unlock(&s.lock);
    }
}
