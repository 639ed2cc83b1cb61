// Request-cost benchmark. In process, on one thread: requests through
// Onvif_Server over a socketpair, and PullMessages through ONVIF_EventServer on
// a loopback listener, against the stand-in store with the digest check on.
// Heap use is counted by malloc, calloc and realloc defined here in front of the
// C library's, paused inside the stand-in device call. Then the same requests
// through onvif-camsim over loopback TCP with 1, 4 and 16 clients, each row
// beside a fixed-reply server's (the floor), the camera under two thousand
// slow clients, and the event port under long polls and hostile clients on a
// camera of its own. Every loop is bounded in count and time; the table goes
// to standard output.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/device_record.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "frame/sha1.h"
#include "sim/dms_store.h"
#include "sim/host.h"

// ---- heap counting ----

namespace {

std::atomic<bool> g_counting{false};  // set only by the measuring thread, while it is alone
// A depth rather than a flag, so a device call made inside another would not resume counting
// early. Plain integers are enough here and for the totals: CountHeap looks at them only while
// g_counting is set, and that is when one thread runs.
int g_paused = 0;
// Running totals that are not reset between requests; RunInProcess notes them before a request and
// adds the difference to that operation's row. Frees are not subtracted, so they measure what was
// requested, not what is live.
uint64_t g_heap_bytes = 0, g_heap_calls = 0;

using MallocFn = void *(*)(size_t);
using CallocFn = void *(*)(size_t, size_t);
using ReallocFn = void *(*)(void *, size_t);
using FreeFn = void (*)(void *);
// Null until ResolveHeap has run. Each wrapper tests its own pointer, because during the lookup
// some of the four may be set while the others are still null.
MallocFn g_real_malloc;
CallocFn g_real_calloc;
ReallocFn g_real_realloc;
FreeFn g_real_free;

// dlsym may allocate before the C library's functions are known: those few
// blocks come from here and are never handed to the C library's free.
alignas(16) char g_boot[8192];
// Only grows: a boot block is not reused after free or realloc.
size_t g_boot_used;

// Bump allocator. Sizes are rounded up to 16 to keep each block aligned as malloc promises: a
// request for 20 becomes 35 & ~15 = 32. Because g_boot starts zeroed and no block is handed out
// twice, calloc can return this memory without clearing it.
void *BootAlloc(size_t n) {
    n = (n + 15) & ~(size_t)15;
    // g_boot_used does not exceed the array size, so this subtraction cannot wrap, whereas adding
    // n to the offset could.
    if (n > sizeof g_boot - g_boot_used) return nullptr;
    void *p = g_boot + g_boot_used;
    g_boot_used += n;
    return p;
}

bool FromBoot(const void *p) {
    return p >= (const void *)g_boot && p < (const void *)(g_boot + sizeof g_boot);
}

void ResolveHeap() {
    static bool resolving = false;
    // dlsym can call malloc or calloc itself and land here again. The nested call returns at once
    // with the pointer still null, and its wrapper falls back to BootAlloc; without the flag the
    // two would recurse until the stack ran out.
    if (resolving) return;
    resolving = true;
    g_real_malloc = (MallocFn)dlsym(RTLD_NEXT, "malloc");
    g_real_calloc = (CallocFn)dlsym(RTLD_NEXT, "calloc");
    g_real_realloc = (ReallocFn)dlsym(RTLD_NEXT, "realloc");
    g_real_free = (FreeFn)dlsym(RTLD_NEXT, "free");
    resolving = false;
}

inline void CountHeap(size_t n) {
    if (g_counting.load(std::memory_order_relaxed) && g_paused == 0) {
        g_heap_bytes += n;
        g_heap_calls++;
    }
}

}  // namespace

extern "C" void *malloc(size_t n) {
    if (!g_real_malloc) ResolveHeap();
    if (!g_real_malloc) return BootAlloc(n);
    CountHeap(n);
    return g_real_malloc(n);
}

extern "C" void *calloc(size_t n, size_t size) {
    if (!g_real_calloc) ResolveHeap();
    // The product is checked here because BootAlloc receives one size and could not notice that it
    // had wrapped. On the normal path the C library's calloc makes that check itself.
    if (!g_real_calloc) return size != 0 && n > SIZE_MAX / size ? nullptr : BootAlloc(n * size);
    CountHeap(n * size);
    return g_real_calloc(n, size);
}

extern "C" void *realloc(void *p, size_t n) {
    if (!g_real_realloc) ResolveHeap();
    // The C library does not know a boot block, so it cannot resize one. The contents move to a
    // new block from malloc, which also does the counting. Block sizes are not recorded, so the
    // copy is bounded by the end of g_boot: for a block at offset 64 grown to 100000 bytes, at
    // most 8192 - 64 = 8128 bytes are copied.
    if (FromBoot(p) || !g_real_realloc) {
        void *q = malloc(n);
        if (q != nullptr && p != nullptr)
            memcpy(q, p, std::min(n, (size_t)(g_boot + sizeof g_boot - (char *)p)));
        return q;
    }
    // Counts the whole new size, not the growth: taking a block from 100 to 150 bytes adds 150
    // bytes and one call.
    CountHeap(n);
    return g_real_realloc(p, n);
}

extern "C" void free(void *p) {
    // Null leaves before any lookup, and boot blocks are simply dropped, since passing one to the
    // C library's free would corrupt or abort its heap.
    if (p == nullptr || FromBoot(p)) return;
    if (!g_real_free) ResolveHeap();
    g_real_free(p);
}

// The library binds its device call to this one, in front of the stand-in
// store, so that the store's own allocations (its call log) are not counted.
extern "C" int dms_sysnetapi_ioctrl(int type, unsigned int command, int channel, void *record,
                                    int length) {
    using IoctrlFn = int (*)(int, unsigned int, int, void *, int);
    // RTLD_NEXT skips this definition and finds the next one in library search order, which is the
    // store's. A plain call by name would come back here. The lookup is done once; if nothing is
    // found, every call answers -1.
    static IoctrlFn store = (IoctrlFn)dlsym(RTLD_NEXT, "dms_sysnetapi_ioctrl");
    g_paused++;
    int r = store ? store(type, command, channel, record, length) : -1;
    g_paused--;
    return r;
}

namespace {

// ---- bounds ----

const double kRowSeconds = 1.0;      // measuring time of one row
const size_t kRowMaxRequests = 20000;
const int kWarmup = 200;
const char kBenchAddress[] = "127.0.0.81";
// Fixed, unlike the camera's main port, which FreePort picks: it goes into the camera's config and
// the loopback clients connect to it. The in-process listener takes whatever port the kernel
// gives.
const int kEventPort = 60987;
const char kUser[] = "admin";

int g_table_fd = -1;  // the real standard output; the library's own lines go to /dev/null

void Out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Out(const char *fmt, ...) {
    // Formatted here and sent with write, because stdio's stdout points to /dev/null by then.
    // vsnprintf returns the length it wanted, not what fitted, so a 600-byte line must be cut to
    // the 511 bytes really in the buffer.
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0) (void)!write(g_table_fd, line, std::min((size_t)n, sizeof line - 1));
}

uint64_t NowNs() {
    struct timespec t;
    // The monotonic clock is not set back or forward by clock adjustments, so differences between
    // two readings cannot go negative.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

// ---- requests ----

std::string Base64(const unsigned char *p, size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes become four characters and a short last group is padded. The 16-byte nonce takes
    // 6 groups, the last with one byte, giving 24 characters ending in "=="; the 20-byte digest
    // takes 7 groups, the last with two bytes, giving 28 characters ending in "=".
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? (uint32_t)p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// A UsernameToken with the password digest; the library keeps no nonce cache,
// so one token serves every request of the run.
std::string SecurityHeader(const std::string &password) {
    const unsigned char nonce[16] = {0x3f, 0xfb, 0x12, 0x9a, 0x40, 0x07, 0xee, 0x51,
                                     0x8c, 0x2d, 0x63, 0xfe, 0x0b, 0x94, 0x7a, 0xc5};
    const char created[] = "2026-01-01T00:00:00Z";
    Sha1Context ctx;
    unsigned char digest[20];
    Sha1Reset(&ctx);
    // The order is fixed by the digest's definition: nonce, creation time, password. The nonce
    // goes in as raw bytes, while the header carries it in Base64; hashing the encoded form would
    // give a digest that does not match.
    Sha1Input(&ctx, nonce, sizeof nonce);
    Sha1Input(&ctx, (const unsigned char *)created, (unsigned)strlen(created));
    Sha1Input(&ctx, (const unsigned char *)password.data(), (unsigned)password.size());
    Sha1Result(&ctx, digest);
    return "<wsse:Security s:mustUnderstand=\"1\""
           " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
           " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
           "<wsse:UsernameToken><wsse:Username>" + std::string(kUser) + "</wsse:Username>"
           "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           Base64(digest, sizeof digest) + "</wsse:Password>"
           "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
           Base64(nonce, sizeof nonce) + "</wsse:Nonce><wsu:Created>" + created +
           "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

// The prefixes declared on the envelope are the ones the bodies in kOperations use, so a new
// operation from another namespace needs its prefix added here. An empty header leaves the
// s:Header element out altogether.
std::string Envelope(const std::string &header, const std::string &body) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
        " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
        " xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\""
        " xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
    if (!header.empty()) s += "<s:Header>" + header + "</s:Header>";
    return s + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// The close header matters to the client side: ReadReply does not parse a length but reads until
// the peer closes, so a connection kept open would cost its full time-out on every request.
std::string HttpPost(const std::string &path, const std::string &host, const std::string &body) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

enum Port { MAIN_PORT, EVENT_PORT };

// The open field only chooses the word in the state column; what is sent depends on with_token.
// The two are separate because GetCapabilities is open and yet carries a token.
struct Operation {
    const char *name;
    bool open;        // served without the digest check
    bool with_token;  // the request carries a UsernameToken
    Port port;
    const char *body;
};

// GetWsdlUrl first: the cheapest open request, the floor the others are set against.
const Operation kOperations[] = {
    {"GetWsdlUrl", true, false, MAIN_PORT, "<tds:GetWsdlUrl/>"},
    {"GetSystemDateAndTime", true, false, MAIN_PORT, "<tds:GetSystemDateAndTime/>"},
    {"GetCapabilities", true, true, MAIN_PORT,
     "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"},
    {"GetDeviceInformation", false, true, MAIN_PORT, "<tds:GetDeviceInformation/>"},
    {"GetProfiles", false, true, MAIN_PORT, "<trt:GetProfiles/>"},
    {"GetStreamUri", false, true, MAIN_PORT,
     "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
     "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
     "<trt:ProfileToken>profile0_0</trt:ProfileToken></trt:GetStreamUri>"},
    // nothing changes during the run: after its first, a pull has nothing new
    // to report, and with no time to wait it answers at once
    {"PullMessages", false, true, EVENT_PORT,
     "<tev:PullMessages><tev:Timeout>PT0S</tev:Timeout><tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>"},
};
// Sizes the row loops and the Stats arrays, so a new operation needs only a table entry. Entry 0
// must stay the floor, because PrintInProcess divides by it.
const size_t kOperationCount = sizeof kOperations / sizeof kOperations[0];

const char kCreatePullPoint[] =
    "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT3600S</tev:InitialTerminationTime>"
    "</tev:CreatePullPointSubscription>";

// What a reply says: 0 answered, 1 the not-built placeholder fault, 2 any other
// fault or no reply.
int Classify(const char *reply, size_t n) {
    // The buffer has no terminating zero, so it is copied before the searches and atoi. An empty
    // reply fails the prefix test and counts as 2.
    std::string s(reply, n);
    if (s.compare(0, 9, "HTTP/1.1 ") != 0 && s.compare(0, 9, "HTTP/1.0 ") != 0) return 2;
    // Tested before the general fault check, since the placeholder is itself a fault and would
    // otherwise be reported as 2.
    if (s.find("is not built yet") != std::string::npos) return 1;
    // The status code starts right after the nine-character version prefix: "HTTP/1.1 200 OK"
    // gives 200 at offset 9.
    if (s.find(":Fault>") != std::string::npos || atoi(s.c_str() + 9) != 200) return 2;
    return 0;
}

std::string PullPath(const std::string &reply) {
    size_t at = reply.find("/onvif/Pull?Idx=");
    if (at == std::string::npos) return "/onvif/Pull?Idx=1";
    // The searched prefix is 16 characters long, so the scan starts at the index digits: from
    // "/onvif/Pull?Idx=12<" it stops at '<' and returns "/onvif/Pull?Idx=12". If the digits run to
    // the end of the reply, substr clamps the huge length.
    size_t end = reply.find_first_not_of("0123456789", at + 16);
    return reply.substr(at, end - at);
}

// ---- in process ----

struct Stats {
    const char *state = "";
    size_t requests = 0;
    double seconds = 0;  // time inside the library's entry
    double median_us = 0, p99_us = 0;
    // Averages per request. Loopback rows leave them at zero, because there the requests are
    // served in another process, which these counters cannot see.
    double heap_bytes = 0, heap_calls = 0;
    int errors = 0;
};

// Sorts the caller's samples in place, so their order in time is lost. With no samples the result
// fields keep their zeros, which the printing functions allow for.
void Summarise(std::vector<uint64_t> &ns, Stats *st) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    uint64_t total = 0;
    for (uint64_t v : ns) total += v;
    st->requests = ns.size();
    st->seconds = total / 1e9;
    // With an even count this takes the upper of the two middle samples: for 4 samples, index 2.
    // The 99th percentile below is picked the same way, by index: for 20000 samples, number 19800.
    st->median_us = ns[ns.size() / 2] / 1e3;
    st->p99_us = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1e3;
}

// Shared by both in-process paths and overwritten by each request, so a reply must be used before
// the next one is served. Being static, it adds nothing to the heap figures.
char g_reply[256 * 1024];
size_t g_reply_len;

// Reads until the peer closes; bounded in size and in waiting.
size_t ReadReply(int fd, char *buf, size_t size, int wait_ms = 5000) {
    size_t n = 0;
    while (n < size) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) break;
        ssize_t r = read(fd, buf + n, size - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += (size_t)r;
    }
    return n;
}

// One request through Onvif_Server: the host record holds the header and the
// whole body, as the host passes a request it has read; the reply comes back on
// the other end of the socketpair once the library has closed its end.
int ServeMain(DeviceContext *dc, std::string &host_buf, size_t body_start, uint64_t *ns, bool count) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 2;
    // One thread plays both ends, so nobody reads while the library writes: the reply has to fit
    // in the socket buffers. Large buffers make room for it, and the non-blocking mode set below
    // makes a write to a full buffer fail instead of hanging the benchmark for ever.
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    HttpdConnection conn = HostConnection(HostLoopbackPeer(), &host_buf[0], host_buf.size(), body_start,
                                          (long)(host_buf.size() - body_start), sv[0]);

    g_counting.store(count, std::memory_order_relaxed);
    uint64_t t0 = NowNs();
    Onvif_Server(&conn, dc);
    uint64_t t1 = NowNs();
    g_counting.store(false, std::memory_order_relaxed);
    // Done after the clock is read and counting is off, so the host's follow-up work is not
    // charged to the request.
    HostActAfterRequest(dc);
    *ns = t1 - t0;

    // This end must be closed before reading, or ReadReply would see no end of stream and wait out
    // its time-out.
    if (fcntl(sv[0], F_GETFD) != -1) close(sv[0]);  // the library leaves it open only when it wrote nothing
    g_reply_len = ReadReply(sv[1], g_reply, sizeof g_reply);
    close(sv[1]);
    return Classify(g_reply, g_reply_len);
}

int ConnectTo(const char *address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string &s) {
    for (size_t off = 0; off < s.size();) {
        // A send may take only part of the data, so the offset advances by what was accepted.
        // MSG_NOSIGNAL turns a peer that has closed into an ordinary error return.
        ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += (size_t)w;
    }
    return true;
}

// One request through ONVIF_EventServer: the whole request is on the socket
// before the call, which accepts it at once.
int ServeEvent(DeviceContext *dc, int listen_fd, int port, const std::string &request, uint64_t *ns, bool count) {
    // A single thread can connect first and call the server afterwards, because the kernel
    // completes the connection in the listen backlog without waiting for accept.
    int fd = ConnectTo(kBenchAddress, port);
    if (fd < 0) return 2;
    if (!SendAll(fd, request)) {
        close(fd);
        return 2;
    }
    g_counting.store(count, std::memory_order_relaxed);
    uint64_t t0 = NowNs();
    ONVIF_EventServer(listen_fd, dc);
    uint64_t t1 = NowNs();
    g_counting.store(false, std::memory_order_relaxed);
    *ns = t1 - t0;
    size_t n = ReadReply(fd, g_reply, sizeof g_reply);
    close(fd);
    return Classify(g_reply, n);
}

// Port 0 lets the kernel choose a free port, which BoundPort then reads back. The caller owns the
// returned descriptor; -1 means that nothing was left open.
int OpenListener(const char *address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int BoundPort(int fd) {
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    return getsockname(fd, (struct sockaddr *)&a, &len) == 0 ? ntohs(a.sin_port) : -1;
}

const char *StateName(const Operation &op, int outcome) {
    if (outcome == 1) return "not built";
    if (outcome == 2) return "fault";
    return op.open ? "open" : "digest";
}

void RunInProcess(const std::string &password, Stats *stats) {
    DmsStoreConfig store;
    // The same name and password go into SecurityHeader, so the store's account and the token
    // agree and the digest check can succeed.
    store.account_name = kUser;
    store.account_password = password;
    DmsStoreInit(store);
    DeviceContext dc;
    HostInitDevice(&dc, nullptr);
    const std::string token = SecurityHeader(password);
    const std::string head = "POST /onvif/device_service HTTP/1.1\r\nContent-Length: ";

    // Failure here does not stop the run: PullMessages is then reported as a fault, and the other
    // operations are still measured.
    int event_fd = OpenListener(kBenchAddress, 0);
    int event_port = event_fd >= 0 ? BoundPort(event_fd) : -1;

    // A pull point for PullMessages to find.
    std::string pull_path = "/onvif/Pull?Idx=1";
    {
        std::string body = Envelope(token, kCreatePullPoint);
        std::string buf = head + std::to_string(body.size()) + "\r\n\r\n";
        size_t start = buf.size();
        buf += body;
        uint64_t ns;
        ServeMain(&dc, buf, start, &ns, false);
        pull_path = PullPath(std::string(g_reply, g_reply_len));
    }

    // Holds both forms of an operation's request, built before measuring starts; the operation's
    // port decides which is sent. The samples are reserved up to the round limit, so the vector
    // does not grow between requests.
    struct Row {
        std::string main_buf, event_request;
        size_t start = 0;
        int outcome = 0;
        uint64_t heap_bytes = 0, heap_calls = 0;
        std::vector<uint64_t> ns;
    };
    std::vector<Row> rows(kOperationCount);
    for (size_t i = 0; i < kOperationCount; i++) {
        const Operation &op = kOperations[i];
        std::string body = Envelope(op.with_token ? token : "", op.body);
        rows[i].main_buf = head + std::to_string(body.size()) + "\r\n\r\n";
        rows[i].start = rows[i].main_buf.size();
        rows[i].main_buf += body;
        rows[i].event_request = HttpPost(pull_path, std::string(kBenchAddress) + ":" + std::to_string(kEventPort), body);
        rows[i].ns.reserve(kRowMaxRequests);
    }
    auto serve = [&](size_t i, uint64_t *t, bool count) {
        Row &r = rows[i];
        if (kOperations[i].port == EVENT_PORT)
            return event_fd < 0 ? 2 : ServeEvent(&dc, event_fd, event_port, r.event_request, t, count);
        return ServeMain(&dc, r.main_buf, r.start, t, count);
    };

    // Rounds of one request of every operation, so that every row sees the
    // same machine (other load, clock changes) and the ratios stay stable.
    uint64_t t;
    // The outcome of the last warm-up request becomes the one expected of every measured request.
    // Warming up also gets the first pull, which may have something to report, out of the measured
    // rounds.
    for (int w = 0; w < kWarmup; w++)
        for (size_t i = 0; i < kOperationCount; i++) rows[i].outcome = serve(i, &t, false);
    // One deadline for all rows together: 7 operations at 1.0 s each make 7 s. It is checked only
    // between rounds, so every row ends with the same number of samples.
    uint64_t until = NowNs() + (uint64_t)(kRowSeconds * kOperationCount * 1e9);
    for (size_t round = 0; round < kRowMaxRequests && NowNs() < until; round++) {
        for (size_t i = 0; i < kOperationCount; i++) {
            uint64_t bytes = g_heap_bytes, calls = g_heap_calls;
            // Counts departures from the warm-up outcome, not faults as such: an operation that
            // steadily faults shows "fault" as its state and no errors.
            if (serve(i, &t, true) != rows[i].outcome) stats[i].errors++;
            rows[i].heap_bytes += g_heap_bytes - bytes;
            rows[i].heap_calls += g_heap_calls - calls;
            rows[i].ns.push_back(t);
        }
    }
    for (size_t i = 0; i < kOperationCount; i++) {
        Row &r = rows[i];
        stats[i].state = StateName(kOperations[i], r.outcome);
        stats[i].heap_bytes = r.ns.empty() ? 0 : (double)r.heap_bytes / r.ns.size();
        stats[i].heap_calls = r.ns.empty() ? 0 : (double)r.heap_calls / r.ns.size();
        Summarise(r.ns, &stats[i]);
    }
    ONVIF_EventServerUnInit();
    if (event_fd >= 0) close(event_fd);
    HostDestroyDevice(&dc);
}

// ---- over loopback, through the simulated camera ----

struct Camera {
    pid_t pid = -1;
    int port = 0;
    int input = -1;  // the write end of its standard input, when asked for
    std::string config;
};

// Closes the listener again so that the camera can bind the same port itself.
int FreePort(const char *address) {
    int fd = OpenListener(address, 0);
    if (fd < 0) return -1;
    int port = BoundPort(fd);
    close(fd);
    return port;
}

// Interrupted: the camera follows by its death signal; its config file goes here.
char g_config_path[64];
// Restricted to unlink and _exit, which may be called from a signal handler; this is also why the
// path is kept in a plain char array. The exit code follows the shell's convention: SIGINT, which
// is 2, gives 130.
void OnInterrupt(int sig) {
    if (g_config_path[0] != '\0') unlink(g_config_path);
    _exit(128 + sig);
}

// The camera on address; with_input, its standard input is a pipe left in
// cam->input, else /dev/null.
bool StartCamera(const std::string &password, Camera *cam, const char *address = kBenchAddress,
                 bool with_input = false) {
    int input[2] = {-1, -1};
    if (with_input && pipe2(input, O_CLOEXEC) != 0) return false;
    cam->input = input[1];  // closed by StopCamera, also when the start fails
    cam->port = FreePort(address);
    if (cam->port <= 0) {
        if (with_input) close(input[0]);
        return false;
    }
    char path[] = "/tmp/onvif-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        if (with_input) close(input[0]);
        return false;
    }
    cam->config = path;
    memcpy(g_config_path, path, sizeof path);
    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
    std::string text = std::string("user=") + kUser + "\npassword=" + password + "\nlisten=" + address + ":" +
                       std::to_string(cam->port) + "\nevent_listen=" + address + ":" + std::to_string(kEventPort) +
                       "\nchannels=1\nmax_threads=64\n";
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!written) {
        if (with_input) close(input[0]);
        return false;
    }
    cam->pid = fork();
    if (cam->pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // an interrupted benchmark leaves no camera behind
        int null_fd = open("/dev/null", O_RDWR);
        dup2(with_input ? input[0] : null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);  // the engine's accept time-out line, every 10 ms
        execl(CAMSIM_PATH, CAMSIM_PATH, "--config", cam->config.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (with_input) close(input[0]);
    if (cam->pid < 0) return false;
    for (int i = 0; i < 250; i++) {  // at most 5 s for both ports to listen
        int c = ConnectTo(address, cam->port);
        if (c >= 0) {
            close(c);
            return true;
        }
        if (waitpid(cam->pid, nullptr, WNOHANG) == cam->pid) {
            cam->pid = -1;
            return false;
        }
        usleep(20000);
    }
    return false;
}

void StopCamera(Camera *cam) {
    if (cam->pid > 0) {
        kill(cam->pid, SIGTERM);
        int status;
        for (int i = 0; i < 250 && waitpid(cam->pid, &status, WNOHANG) == 0; i++) usleep(20000);
        if (waitpid(cam->pid, &status, WNOHANG) == 0) {
            kill(cam->pid, SIGKILL);
            waitpid(cam->pid, &status, 0);
        }
    }
    if (!cam->config.empty()) unlink(cam->config.c_str());
    if (cam->input >= 0) close(cam->input);
}

// Connect, send, read to the close: one request as a client sees it.
int Exchange(const char *address, int port, const std::string &request, uint64_t *ns, std::string *reply) {
    uint64_t t0 = NowNs();
    int fd = ConnectTo(address, port);
    if (fd < 0) return 2;
    char buf[64 * 1024];
    size_t n = 0;
    if (SendAll(fd, request)) n = ReadReply(fd, buf, sizeof buf);
    close(fd);
    *ns = NowNs() - t0;
    if (reply) reply->assign(buf, n);
    return Classify(buf, n);
}

// The floor: what a server with resident threads costs on this machine and
// harness when it does nothing but read a request whole and send fixed
// bytes (the camera's reply to GetSystemDateAndTime), then shut the
// connection as the library does.
struct Floor {
    int listen_fd = -1;
    int port = 0;
    std::string reply;
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
};

const char kFloorAddress[] = "127.0.0.82";
const int kFloorThreads = 16;

void ServeFloor(Floor *f) {
    char buf[16384];
    while (!f->stop.load()) {
        int fd = accept4(f->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        size_t n = 0, want = SIZE_MAX;
        while (n < sizeof buf && n < want) {
            ssize_t r = recv(fd, buf + n, sizeof buf - n, 0);
            if (r <= 0) break;
            n += (size_t)r;
            if (want != SIZE_MAX) continue;
            std::string head(buf, n);
            size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            size_t length = head.find("Content-Length: ");
            want = end + 4 + (length == std::string::npos ? 0 : strtoul(head.c_str() + length + 16, nullptr, 10));
        }
        SendAll(fd, f->reply);
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

bool StartFloor(Floor *f, const std::string &reply) {
    f->listen_fd = OpenListener(kFloorAddress, 0);
    if (f->listen_fd < 0) return false;
    f->port = BoundPort(f->listen_fd);
    f->reply = reply;
    for (int i = 0; i < kFloorThreads; i++) f->threads.emplace_back(ServeFloor, f);
    return true;
}

void StopFloor(Floor *f) {
    f->stop = true;
    if (f->listen_fd >= 0) shutdown(f->listen_fd, SHUT_RDWR);  // wakes every accept
    for (std::thread &t : f->threads) t.join();
    if (f->listen_fd >= 0) close(f->listen_fd);
}

// clients threads, each a connection per request, for one row's time.
void Measure(const char *address, int port, const std::string &request, int clients, int outcome, Stats *st) {
    std::vector<std::vector<uint64_t>> per(clients);
    std::vector<int> errors(clients, 0);
    std::vector<std::thread> threads;
    uint64_t start = NowNs(), until = start + (uint64_t)(kRowSeconds * 1e9);
    for (int c = 0; c < clients; c++) {
        per[c].reserve(kRowMaxRequests);
        threads.emplace_back([&, c] {
            uint64_t one;
            while (per[c].size() < kRowMaxRequests && NowNs() < until) {
                if (Exchange(address, port, request, &one, nullptr) != outcome) errors[c]++;
                per[c].push_back(one);
            }
        });
    }
    for (auto &th : threads) th.join();
    double wall = (NowNs() - start) / 1e9;
    std::vector<uint64_t> all;
    for (int c = 0; c < clients; c++) {
        all.insert(all.end(), per[c].begin(), per[c].end());
        st->errors += errors[c];
    }
    Summarise(all, st);
    st->seconds = wall;  // throughput here is all clients together over the wall time
}

double RequestsPerSecond(const Stats &s) { return s.seconds > 0 ? s.requests / s.seconds : 0; }

// Each camera row is measured right after a floor row with the same clients,
// so that both see the same machine.
void RunLoopback(const Camera &cam, const Floor &floor, const std::string &password, int clients, Stats *stats,
                 Stats *floors) {
    const std::string token = SecurityHeader(password);
    const std::string host = std::string(kBenchAddress) + ":" + std::to_string(cam.port);
    std::string reply;
    uint64_t t;
    Exchange(kBenchAddress, cam.port, HttpPost("/onvif/Events", host, Envelope(token, kCreatePullPoint)), &t, &reply);
    const std::string pull_path = PullPath(reply);
    const std::string floor_request = HttpPost("/onvif/device_service", host, Envelope("", kOperations[1].body));

    for (size_t i = 0; i < kOperationCount; i++) {
        const Operation &op = kOperations[i];
        std::string body = Envelope(op.with_token ? token : "", op.body);
        int port = op.port == MAIN_PORT ? cam.port : kEventPort;
        std::string request = op.port == MAIN_PORT ? HttpPost("/onvif/device_service", host, body)
                                                   : HttpPost(pull_path, std::string(kBenchAddress) + ":" + std::to_string(kEventPort), body);
        int outcome = Exchange(kBenchAddress, port, request, &t, nullptr);
        Measure(kFloorAddress, floor.port, floor_request, clients, 0, &floors[i]);
        Measure(kBenchAddress, port, request, clients, outcome, &stats[i]);
        stats[i].state = StateName(op, outcome);
    }
}

// ---- the event port under long polls and hostile clients ----

const char kEventBenchAddress[] = "127.0.0.82";
const int kPollers = 10;           // one a pull point: the table holds ten
const double kIdleSeconds = 20;    // two of the pollers' 10 s waits
const int kToggles = 40;           // state changes a latency row times
const double kEventRowLimit = 30;  // seconds; a row that takes longer stops there
const int kHostile = 16;           // of each kind
const int kFreshPulls = 300;
const int kLongWaitMs = 15000;     // a pull's reply, when its wait is 10 s

// Connect to address:port from the next of many loopback addresses: a
// thousand connections a second would run out of one address's ports.
int ConnectFromAny(const char *address, int port) {
    static std::atomic<unsigned> next{0};
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in from, to;
    memset(&from, 0, sizeof from);
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f030000 + 1 + next++ % 60000);  // 127.3.0.1 on
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, address, &to.sin_addr);
    if (bind(fd, (struct sockaddr *)&from, sizeof from) != 0 || connect(fd, (struct sockaddr *)&to, sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request to address:port as a client sees it; the nanoseconds to the
// close, or 0 when nothing came back within wait_ms.
uint64_t ExchangeAt(const char *address, int port, const std::string &request, int wait_ms, std::string *reply) {
    uint64_t t0 = NowNs();
    int fd = ConnectTo(address, port);
    if (fd < 0) return 0;
    static thread_local char buf[64 * 1024];
    size_t n = SendAll(fd, request) ? ReadReply(fd, buf, sizeof buf, wait_ms) : 0;
    close(fd);
    if (reply) reply->assign(buf, n);
    return n ? NowNs() - t0 : 0;
}

// The camera's CPU time so far, user and system, in milliseconds.
double CpuMs(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    char line[1024];
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    const char *p = strrchr(line, ')');  // the name may hold blanks
    unsigned long long utime = 0, stime = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(v.size() * q))];
}

struct EventBench {
    Camera cam;
    std::string token, main_host, event_host;
    std::vector<std::string> paths;  // one pull point each

    std::string Pull(const std::string &path, const char *timeout) const {
        return HttpPost(path, event_host,
                        Envelope(token, std::string("<tev:PullMessages><tev:Timeout>") + timeout +
                                            "</tev:Timeout><tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>"));
    }
    bool SetMotion(int on) const {
        const char *line = on ? "motion 1\n" : "motion 0\n";
        return write(cam.input, line, strlen(line)) == (ssize_t)strlen(line);
    }
};

// A client long-polling its pull point with PT10S until stopped; every
// reply's time, the time of the last that reported a change, and whether
// its next pull is on its way (connected and sent).
struct Poller {
    std::thread thread;
    std::mutex lock;
    std::vector<uint64_t> replies;
    uint64_t last_change = 0;
    std::atomic<bool> pulling{false};
};

// ExchangeAt, telling the poller when its request is out.
uint64_t PollOnce(Poller &p, const std::string &request, std::string *reply) {
    uint64_t t0 = NowNs();
    int fd = ConnectTo(kEventBenchAddress, kEventPort);
    if (fd < 0) return 0;
    static thread_local char buf[64 * 1024];
    bool sent = SendAll(fd, request);
    p.pulling = sent;
    size_t n = sent ? ReadReply(fd, buf, sizeof buf, kLongWaitMs) : 0;
    p.pulling = false;
    close(fd);
    reply->assign(buf, n);
    return n ? NowNs() - t0 : 0;
}

void RunPollers(const EventBench &b, std::vector<Poller> &pollers, int count, std::atomic<bool> &stop) {
    for (int i = 0; i < count; i++)
        pollers[i].thread = std::thread([&b, &pollers, &stop, i] {
            const std::string request = b.Pull(b.paths[i], "PT10S");
            while (!stop) {
                std::string reply;
                uint64_t ns = PollOnce(pollers[i], request, &reply);
                uint64_t at = NowNs();
                std::lock_guard<std::mutex> hold(pollers[i].lock);
                pollers[i].replies.push_back(at);
                if (reply.find("PropertyOperation=\"Changed\"") != std::string::npos) pollers[i].last_change = at;
                if (!ns) usleep(10000);  // no reply: the camera is gone or busy
            }
        });
}

// Ends the pollers: a change answers every waiting pull at once.
void StopPollers(const EventBench &b, std::vector<Poller> &pollers, int count, std::atomic<bool> &stop, int *motion) {
    stop = true;
    *motion ^= 1;
    b.SetMotion(*motion);
    for (int i = 0; i < count; i++) pollers[i].thread.join();
}

// 16 clients that send a request line and then a header byte every 0.5 s,
// reconnecting when cut, and 16 that connect and close in a loop.
struct Hostile {
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    std::atomic<long> dribbles{0}, cycles{0};

    void Start() {
        for (int i = 0; i < kHostile; i++)
            threads.emplace_back([this] {
                while (!stop) {
                    int fd = ConnectFromAny(kEventBenchAddress, kEventPort);
                    if (fd < 0) {
                        usleep(10000);
                        continue;
                    }
                    bool open = SendAll(fd, "POST /onvif/Pull?Idx=1 HTTP/1.1\r\nX-Slow: ");
                    while (open && !stop) {
                        struct pollfd p = {fd, POLLIN, 0};
                        char c;
                        if (poll(&p, 1, 500) > 0 && recv(fd, &c, 1, 0) <= 0) break;  // cut
                        open = SendAll(fd, "x");
                        dribbles++;
                    }
                    close(fd);
                }
            });
        for (int i = 0; i < kHostile; i++)
            threads.emplace_back([this] {
                while (!stop) {
                    int fd = ConnectFromAny(kEventBenchAddress, kEventPort);
                    if (fd >= 0) close(fd);
                    else usleep(1000);
                    cycles++;
                }
            });
        usleep(1000000);  // all of them at it
    }
    void Stop() {
        stop = true;
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
};

struct LatencyRow {
    int parked = 0;
    std::vector<double> ms;  // one a poller and change
    int missed = 0;          // changes a poller did not get within the row's time
};

// Times, for each of kToggles state changes, how long each waiting pull
// takes to report it. A change is made once every poller's next pull is
// on its way, so that it measures the wait, not a connection's set-up.
void RunLatencyRow(const EventBench &b, LatencyRow *row, int *motion) {
    std::vector<Poller> pollers(row->parked);
    std::atomic<bool> stop{false};
    RunPollers(b, pollers, row->parked, stop);
    usleep(300000);
    const uint64_t row_end = NowNs() + (uint64_t)(kEventRowLimit * 1e9);
    for (int t = 0; t < kToggles && NowNs() < row_end; t++) {
        for (int i = 0; i < row->parked && NowNs() < row_end; i++)
            while (!pollers[i].pulling && NowNs() < row_end) usleep(1000);
        usleep(50000);  // and taken in by the camera
        const uint64_t changed = NowNs();
        *motion ^= 1;
        b.SetMotion(*motion);
        std::vector<bool> told(row->parked, false);
        for (int left = row->parked; left > 0 && NowNs() < row_end;) {
            for (int i = 0; i < row->parked; i++) {
                std::lock_guard<std::mutex> hold(pollers[i].lock);
                if (!told[i] && pollers[i].last_change > changed) {
                    told[i] = true;
                    row->ms.push_back((pollers[i].last_change - changed) / 1e6);
                    left--;
                }
            }
            usleep(1000);
        }
        for (int i = 0; i < row->parked; i++) row->missed += !told[i];
    }
    StopPollers(b, pollers, row->parked, stop, motion);
}

void RunEventPort(const std::string &password) {
    EventBench b;
    Out("\nevent port through onvif-camsim on %s (one channel, ten pull points, state changes on its standard input)\n",
        kEventBenchAddress);
    if (!StartCamera(password, &b.cam, kEventBenchAddress, true)) {
        Out("event port: onvif-camsim did not start on %s\n", kEventBenchAddress);
        StopCamera(&b.cam);
        return;
    }
    b.token = SecurityHeader(password);
    b.main_host = std::string(kEventBenchAddress) + ":" + std::to_string(b.cam.port);
    b.event_host = std::string(kEventBenchAddress) + ":" + std::to_string(kEventPort);
    for (int i = 0; i < kPollers; i++) {
        std::string reply;
        ExchangeAt(kEventBenchAddress, b.cam.port, HttpPost("/onvif/Events", b.main_host, Envelope(b.token, kCreatePullPoint)),
                   5000, &reply);
        b.paths.push_back(PullPath(reply));
        ExchangeAt(kEventBenchAddress, kEventPort, b.Pull(b.paths.back(), "PT0S"), 5000, nullptr);  // its first report
    }
    int motion = 0;

    // ten clients long-polling an idle camera
    {
        std::vector<Poller> pollers(kPollers);
        std::atomic<bool> stop{false};
        RunPollers(b, pollers, kPollers, stop);
        usleep(1000000);
        const uint64_t from = NowNs();
        const double cpu_from = CpuMs(b.cam.pid);
        usleep((useconds_t)(kIdleSeconds * 1e6));
        const uint64_t to = NowNs();
        const double cpu_ms = CpuMs(b.cam.pid) - cpu_from;
        StopPollers(b, pollers, kPollers, stop, &motion);
        size_t replies = 0;
        for (Poller &p : pollers)
            for (uint64_t t : p.replies) replies += t >= from && t < to;
        const double wall_s = (to - from) / 1e9;
        Out("%d clients long-polling an idle camera, Timeout PT10S, %.0f s: %zu replies, %.2f per client per 10 s; "
            "camera CPU %.0f ms, %.2f %% of a core\n",
            kPollers, wall_s, replies, replies / (double)kPollers / wall_s * 10, cpu_ms, cpu_ms / (wall_s * 1000) * 100);
    }

    Out("%-58s %7s %9s %9s %9s %7s\n", "from a state change to the event at a waiting pull", "samples", "p50_ms",
        "p99_ms", "max_ms", "missed");
    Hostile hostile;
    for (bool with_hostile : {false, true}) {
        if (with_hostile) hostile.Start();
        for (int parked : {1, kPollers}) {
            LatencyRow row;
            row.parked = parked;
            RunLatencyRow(b, &row, &motion);
            char name[96];
            snprintf(name, sizeof name, "%d waiting pull%s%s", parked, parked == 1 ? "" : "s",
                     with_hostile ? ", 16 dribbling + 16 connect/close" : "");
            std::vector<double> &v = row.ms;
            Out("%-58s %7zu %9.1f %9.1f %9.1f %7d\n", name, v.size(), Percentile(v, 0.5), Percentile(v, 0.99),
                v.empty() ? 0 : *std::max_element(v.begin(), v.end()), row.missed);
        }
    }

    // fresh authenticated pulls among the hostile clients
    std::vector<double> fresh;
    int unanswered = 0;
    const std::string request = b.Pull(b.paths[0], "PT0S");
    for (uint64_t end = NowNs() + (uint64_t)(kEventRowLimit * 1e9); (int)fresh.size() < kFreshPulls && NowNs() < end;) {
        uint64_t ns = ExchangeAt(kEventBenchAddress, kEventPort, request, kLongWaitMs, nullptr);
        if (ns) fresh.push_back(ns / 1e6);
        else unanswered++;
    }
    Out("%-58s %7zu %9.1f %9.1f %9.1f %7d\n", "fresh PullMessages (PT0S), 16 dribbling + 16 connect/close", fresh.size(),
        Percentile(fresh, 0.5), Percentile(fresh, 0.99), fresh.empty() ? 0 : *std::max_element(fresh.begin(), fresh.end()),
        unanswered);
    hostile.Stop();
    Out("hostile clients: %ld dribbled bytes, %ld connect/close cycles\n", hostile.dribbles.load(), hostile.cycles.load());
    StopCamera(&b.cam);
}

// ---- slow clients ----

const int kDribblers = 1000;       // of each kind
const double kDribbleSeconds = 5;  // well within the camera's 10 s request limit
const int kGoodClients = 4;

int CountEntries(const std::string &folder) {
    int n = 0;
    if (DIR *d = opendir(folder.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

// Open descriptors and threads of the camera.
void Census(pid_t pid, int *fds, int *threads) {
    std::string base = "/proc/" + std::to_string(pid);
    *fds = CountEntries(base + "/fd");
    *threads = CountEntries(base + "/task");
}

struct DribbleResult {
    size_t requests = 0;
    size_t answered = 0;  // 200 with the response
    double p99_ms = 0;
    int fds[3] = {}, threads[3] = {};  // idle, while dribbling, afterwards
    int opened = 0;
};

// A thousand clients that send their header a byte a second and a thousand
// that send a whole header and then their body a byte a second, while
// well-formed GetSystemDateAndTime requests come from a few clients.
DribbleResult RunDribblers(const Camera &cam) {
    DribbleResult d;
    Census(cam.pid, &d.fds[0], &d.threads[0]);
    const std::string host = std::string(kBenchAddress) + ":" + std::to_string(cam.port);
    const std::string good = HttpPost("/onvif/device_service", host, Envelope("", kOperations[1].body));
    const std::string header_part = "POST /onvif/device_service HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: ";
    const size_t body_at = good.find("\r\n\r\n") + 4;
    struct Slow {
        int fd;
        bool body;
        size_t sent;
    };
    std::vector<Slow> slow;
    for (int i = 0; i < 2 * kDribblers; i++) {
        int fd = ConnectTo(kBenchAddress, cam.port);
        if (fd < 0) continue;
        bool body = i % 2 == 1;
        std::string first = body ? good.substr(0, body_at + 1) : header_part;
        if (!SendAll(fd, first)) {
            close(fd);
            continue;
        }
        slow.push_back({fd, body, first.size()});
    }
    d.opened = (int)slow.size();
    std::atomic<bool> dribbling{true};
    std::thread dribbler([&] {
        for (uint64_t next = NowNs(); dribbling.load(); next += 1000000000ull) {
            while (dribbling.load() && NowNs() < next) usleep(20000);
            for (Slow &c : slow) {
                char byte = c.body ? good[c.sent] : 'a';
                if (c.body && c.sent + 1 >= good.size()) continue;  // never the last byte
                if (send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) c.sent++;
            }
        }
    });
    std::vector<std::vector<uint64_t>> ns(kGoodClients);
    std::vector<size_t> ok(kGoodClients, 0);
    std::vector<std::thread> clients;
    uint64_t until = NowNs() + (uint64_t)(kDribbleSeconds * 1e9);
    for (int c = 0; c < kGoodClients; c++) {
        clients.emplace_back([&, c] {
            uint64_t one;
            while (NowNs() < until) {
                if (Exchange(kBenchAddress, cam.port, good, &one, nullptr) == 0) ok[c]++;
                ns[c].push_back(one);
            }
        });
    }
    usleep((useconds_t)(kDribbleSeconds * 500000));
    Census(cam.pid, &d.fds[1], &d.threads[1]);
    for (std::thread &t : clients) t.join();
    dribbling = false;
    dribbler.join();
    for (Slow &c : slow) close(c.fd);
    std::vector<uint64_t> all;
    for (int c = 0; c < kGoodClients; c++) {
        all.insert(all.end(), ns[c].begin(), ns[c].end());
        d.answered += ok[c];
    }
    d.requests = all.size();
    std::sort(all.begin(), all.end());
    if (!all.empty()) d.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1e6;
    for (int i = 0; i < 250; i++) {  // at most 5 s to be back to idle
        Census(cam.pid, &d.fds[2], &d.threads[2]);
        if (d.fds[2] <= d.fds[0] && d.threads[2] <= d.threads[0]) break;
        usleep(20000);
    }
    return d;
}

// ---- the table ----

std::string CpuModel() {
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (!f) return "unknown";
    char line[512];
    std::string model = "unknown";
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "model name", 10) == 0) {
            const char *colon = strchr(line, ':');
            if (colon) {
                // Skips the colon and the space after it. Only the first processor's entry is
                // used, and a system whose cpuinfo has no such line keeps "unknown".
                model = colon + 2;
                while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
            }
            break;
        }
    }
    fclose(f);
    return model;
}

void PrintInProcess(const Stats *s) {
    // The divisor of both ratio columns: a median of 30 us against a floor of 20 us prints as
    // 1.50. A floor of zero prints the ratio as 0 instead of dividing by it.
    const Stats &floor = s[0];
    Out("in process: Onvif_Server over a socketpair (PullMessages: ONVIF_EventServer on a loopback listener),\n"
        "1 thread, digest check on; req/s from the time inside the entry\n");
    Out("%-22s %-9s %8s %9s %9s %9s %11s %10s %8s %8s\n", "operation", "state", "requests", "req/s", "median_us",
        "p99_us", "heap_B/req", "mallocs/req", "x_time", "x_heap");
    for (size_t i = 0; i < kOperationCount; i++) {
        const Stats &r = s[i];
        double rps = r.seconds > 0 ? r.requests / r.seconds : 0;
        Out("%-22s %-9s %8zu %9.0f %9.1f %9.1f %11.0f %10.1f %8.2f %8.2f%s\n", kOperations[i].name, r.state, r.requests, rps,
            r.median_us, r.p99_us, r.heap_bytes, r.heap_calls, floor.median_us > 0 ? r.median_us / floor.median_us : 0,
            floor.heap_bytes > 0 ? r.heap_bytes / floor.heap_bytes : 0, r.errors ? "  (unexpected replies)" : "");
    }
}

void PrintLoopback(int clients, const Stats *s, const Stats *floors) {
    for (size_t i = 0; i < kOperationCount; i++) {
        const Stats &r = s[i], &f = floors[i];
        double rps = RequestsPerSecond(r), frps = RequestsPerSecond(f);
        Out("%-22s %-9s %7d %8zu %9.0f %9.1f %9.1f %7d %9.0f %9.1f %7.2f %7.2f\n", kOperations[i].name, r.state, clients,
            r.requests, rps, r.median_us, r.p99_us, r.errors + f.errors, frps, f.p99_us, frps > 0 ? rps / frps : 0,
            f.p99_us > 0 ? r.p99_us / f.p99_us : 0);
    }
}

std::string LoadAverage() {
    std::string text = "unknown";
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        char line[128];
        if (fgets(line, sizeof line, f)) {
            text = line;
            text = text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
        }
        fclose(f);
    }
    return text;
}

}  // namespace

int main() {
    // The library and the stand-in print diagnostic lines for every request;
    // they go to /dev/null, the table to the real standard output.
    fflush(stdout);
    g_table_fd = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (g_table_fd < 0 || null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) return 1;
    signal(SIGPIPE, SIG_IGN);
    // the slow clients' connections, and the camera's, which it inherits
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }

    unsigned char random[12];
    FILE *ur = fopen("/dev/urandom", "rb");
    if (!ur || fread(random, 1, sizeof random, ur) != sizeof random) return 1;
    fclose(ur);
    std::string password = "b";
    for (unsigned char c : random) password += "0123456789abcdef"[c & 15];

    struct utsname u;
    uname(&u);
    Out("onvifdev bench: %s, %ld cpus, %s %s\n", CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.machine);
    Out("in process: %d warm-up rounds, then rounds of one request of each operation, up to %zu rounds or %.0f s;\n"
        "loopback: up to %zu requests per client or %.1f s a row; x_time, x_heap: median time and heap bytes over "
        "GetWsdlUrl\n\n", kWarmup, kRowMaxRequests, kRowSeconds * kOperationCount, kRowMaxRequests, kRowSeconds);

    Stats in_process[kOperationCount];
    RunInProcess(password, in_process);
    PrintInProcess(in_process);

    Camera cam;
    if (!StartCamera(password, &cam)) {
        Out("\nloopback: onvif-camsim did not start on %s (event port %d busy?)\n", kBenchAddress, kEventPort);
        StopCamera(&cam);
        return 1;
    }
    std::string date_reply;
    uint64_t t;
    Exchange(kBenchAddress, cam.port,
             HttpPost("/onvif/device_service", std::string(kBenchAddress) + ":" + std::to_string(cam.port),
                      Envelope("", kOperations[1].body)),
             &t, &date_reply);
    Floor floor;
    if (date_reply.compare(0, 15, "HTTP/1.1 200 OK") != 0 || !StartFloor(&floor, date_reply)) {
        Out("\nloopback: no GetSystemDateAndTime reply for the floor server\n");
        StopCamera(&cam);
        return 1;
    }
    Out("\nloopback TCP through onvif-camsim on %s (max_threads 64; one connection per request; req/s of all "
        "clients together);\nfloor: a fixed-reply server with %d resident threads on %s, sending the camera's "
        "GetSystemDateAndTime reply,\nmeasured just before each row with the same clients; x_floor: req/s over the "
        "floor's, p99_x: p99 over the floor's; load average %s\n",
        kBenchAddress, kFloorThreads, kFloorAddress, LoadAverage().c_str());
    Out("%-22s %-9s %7s %8s %9s %9s %9s %7s %9s %9s %7s %7s\n", "operation", "state", "clients", "requests", "req/s",
        "median_us", "p99_us", "errors", "floor_r/s", "floor_p99", "x_floor", "p99_x");
    const int kClients[] = {1, 4, 16};
    for (int clients : kClients) {
        Stats loop[kOperationCount], floors[kOperationCount];
        RunLoopback(cam, floor, password, clients, loop, floors);
        PrintLoopback(clients, loop, floors);
    }
    StopFloor(&floor);

    DribbleResult d = RunDribblers(cam);
    Out("\nslow clients: %d connections (of %d) sending their header a byte a second and as many sending their body "
        "a byte a second,\nfor %.0f s, while %d clients send GetSystemDateAndTime; camera's descriptors and threads "
        "idle / while dribbling / after; load average %s\n",
        d.opened / 2, kDribblers, kDribbleSeconds, kGoodClients, LoadAverage().c_str());
    Out("%8s %9s %9s %9s %18s %18s\n", "requests", "answered", "200_pct", "p99_ms", "descriptors", "threads");
    char fds[32], threads[32];
    snprintf(fds, sizeof fds, "%d/%d/%d", d.fds[0], d.fds[1], d.fds[2]);
    snprintf(threads, sizeof threads, "%d/%d/%d", d.threads[0], d.threads[1], d.threads[2]);
    Out("%8zu %9zu %9.2f %9.1f %18s %18s\n", d.requests, d.answered,
        d.requests > 0 ? 100.0 * d.answered / d.requests : 0, d.p99_ms, fds, threads);
    StopCamera(&cam);
    RunEventPort(password);
    return 0;
}
