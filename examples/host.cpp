// The smallest complete host of libonvifdev, built from an installed tree
// alone: a web server's main port that hands each POST to Onvif_Server on a
// thread of its own, the event-port loop, the device record with its three
// callbacks and its duties, and a stand-in for the firmware's
// device-management call that keeps every record in memory.
//
//   ONVIF_PASSWORD=secret ./example-host 192.168.1.10 80
//
// The device account is ONVIF_USER (default "admin") with ONVIF_PASSWORD; the
// event port is ONVIF_EVENT_PORT on the same address. SIGUSR1 flips channel
// 0's motion state, as a detector would; SIGINT and SIGTERM stop the host.
#include <onvifdev/device_record.h>
#include <onvifdev/dms.h>
#include <onvifdev/httpd_connection.h>
#include <onvifdev/onvif_server.h>

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace {

const int kChannels = 1;
// Connections served at once, each on a worker from its header on (a client
// that dribbles its header holds one until the deadline); beyond them 503.
const int kWorkers = 16;
// A request needs 128 KiB of stack in the library, the firmware's call its
// own beside it; the header buffer below lives there too.
const size_t kThreadStack = 256 * 1024;
// A request has this long from its connection to arrive whole. The main port
// sets no time-out of its own, so the host cuts a late one off.
const long kRequestLimitMs = 10000;
// A client that takes no byte of the reply for this long is gone.
const int kWriteStallMs = 5000;
// The request header, and the body bytes that come with it.
enum { kHeaderMax = 8192, kReadBuf = 16384 };

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
DeviceContext g_device;

long NowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// ---- the firmware: every record of the command table, kept in memory ----

const size_t kCommandCount = sizeof kDmsCommands / sizeof kDmsCommands[0];
pthread_mutex_t g_firmware_lock = PTHREAD_MUTEX_INITIALIZER;
unsigned char *g_records[kCommandCount];  // by the index of the reading command
long long g_clock_offset = 0;             // device clock minus system clock, seconds

int ZoneOffset(int zone, int *hours, int *minutes);

// A record's start value, with its size word as the firmware keeps it.
template <class T> void Store(uint32_t read_command, const T &record) {
    const DmsCommandInfo *info = DmsCommandFind(read_command);
    unsigned char *bytes = g_records[DmsCommandIndex(read_command)];
    memcpy(bytes, &record, sizeof record);
    if (info->size_word) memcpy(bytes, &info->length, sizeof info->length);
}

// With the firmware lock held: the device zone's offset, local = UTC + this.
long long ZoneSeconds() {
    DMS_ZONE_CFG zone;
    memcpy(&zone, g_records[DmsCommandIndex(DMS_NET_GET_ZONE_CFG)], sizeof zone);
    int hours = 0, minutes = 0;
    ZoneOffset((int)zone.zone, &hours, &minutes);
    return 3600LL * hours + 60LL * minutes;
}

void ToSystime(time_t t, DMS_SYSTIME *out) {
    memset(out, 0, sizeof *out);
    struct tm parts;
    if (gmtime_r(&t, &parts) == nullptr) return;
    out->year = (uint16_t)(parts.tm_year + 1900);
    out->month = (uint16_t)(parts.tm_mon + 1);
    out->day_of_week = (uint16_t)parts.tm_wday;
    out->day = (uint16_t)parts.tm_mday;
    out->hour = (uint16_t)parts.tm_hour;
    out->minute = (uint16_t)parts.tm_min;
    out->second = (uint16_t)parts.tm_sec;
}

long long SecondsOf(const DMS_SYSTIME &s) {
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_year = s.year - 1900;
    parts.tm_mon = s.month - 1;
    parts.tm_mday = s.day;
    parts.tm_hour = s.hour;
    parts.tm_min = s.minute;
    parts.tm_sec = s.second;
    return (long long)timegm(&parts);
}

// false when out of memory
bool SetUpFirmware(const char *address, int http_port, const char *user, const char *password) {
    for (size_t i = 0; i < kCommandCount; i++) {
        g_records[i] = static_cast<unsigned char *>(calloc(1, kDmsCommands[i].length + 1));
        if (g_records[i] == nullptr) return false;
        if (kDmsCommands[i].size_word) memcpy(g_records[i], &kDmsCommands[i].length, sizeof(uint32_t));
    }
    DMS_DEVICE_INFO info = {};
    info.video_standard_25fps = 1;
    info.firmware_version = 0x01000000;  // 1.0.0.0
    info.product_code = DMS_PRODUCT_A100;
    Store(DMS_NET_GET_DEVICE_INFO, info);

    DMS_NETWORK_CFG net = {};
    snprintf(net.ip_address, sizeof net.ip_address, "%s", address);
    snprintf(net.netmask, sizeof net.netmask, "255.255.255.0");
    net.mtu = 1500;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};  // a locally administered address
    memcpy(net.mac_address, mac, sizeof mac);
    net.http_port = (uint16_t)http_port;
    Store(DMS_NET_GET_NETWORK_CFG, net);

    // Both authentication switches on: with either at 0 every request is
    // served without a token.
    DMS_ONVIF_CFG onvif = {};
    onvif.discoverable = 1;
    onvif.authentication = 1;
    Store(DMS_NET_GET_ONVIF_CFG, onvif);
    DMS_USER_CFG account = {};
    account.authentication = 1;
    snprintf(account.name, sizeof account.name, "%s", user);  // main checks the lengths
    snprintf(account.password, sizeof account.password, "%s", password);
    Store(DMS_NET_GET_USER_CFG, account);

    DMS_ENCODER_CFG encoder = {};
    encoder.main_stream = {DMS_CODEC_H264, 25, 12, 1080, 1920, {}, 4000000, 0, 50, {}, DMS_AUDIO_G711, {}};
    encoder.sub_stream = {DMS_CODEC_H264, 25, 15, 360, 640, {}, 1000000, 0, 50, {}, 0, {}};
    Store(DMS_NET_GET_ENCODER_CFG, encoder);
    DMS_ENCODER_SUPPORT support = {};
    for (auto &codecs : support.codecs) {
        codecs[0] = DMS_CODEC_H264;
        codecs[1] = DMS_CODEC_JPEG;
    }
    support.bit_rate[0] = {256000, 8000000};
    support.bit_rate[1] = {64000, 2000000};
    support.resolutions[0][0] = {1920, 1080};
    support.resolutions[0][1] = {1280, 720};
    support.resolutions[1][0] = {640, 360};
    support.resolutions[1][1] = {320, 240};
    Store(DMS_NET_GET_ENCODER_SUPPORT, support);

    DMS_COLOR_RANGE range = {};
    range.brightness = range.saturation = range.contrast = range.sharpness = {0, 255};
    Store(DMS_NET_GET_COLOR_RANGE, range);
    DMS_COLOR_CFG color = {0, 0, 0, 0, 128, 128, 128, 128};
    Store(DMS_NET_GET_COLOR_CFG, color);
    DMS_ZONE_CFG zone = {};
    zone.zone = 14;  // "GMT0" in TimeZoneTable
    Store(DMS_NET_GET_ZONE_CFG, zone);
    DMS_RTSP_CFG rtsp = {};
    rtsp.port = 554;
    Store(DMS_NET_GET_RTSP_CFG, rtsp);
    return true;  // every other record starts as zeros
}

void FreeFirmware() {
    for (unsigned char *&record : g_records) {
        free(record);
        record = nullptr;
    }
}

}  // namespace

// Reads fill the caller's record, writes replace the stored one; a firmware
// writes its settings to flash on the save command and drives the hardware
// on the actions (PTZ, relay, key frame, image item, tour), which this one
// only accepts. 0, or -1 for a call the table does not allow.
extern "C" int dms_sysnetapi_ioctrl(int type, unsigned int command, int channel, void *record, int length) {
    const DmsCommandInfo *info = DmsCommandFind(command);
    if (type != DMS_CALL_TYPE || info == nullptr || length != (int)info->length || (length > 0 && record == nullptr) ||
        channel < 0 || channel >= kChannels)
        return -1;
    pthread_mutex_lock(&g_firmware_lock);
    if (command == DMS_NET_CMD_GET_SYSTIME) {
        ToSystime((time_t)(time(nullptr) + g_clock_offset + ZoneSeconds()), static_cast<DMS_SYSTIME *>(record));
    } else if (command == DMS_NET_CMD_SET_SYSTIME) {
        g_clock_offset = SecondsOf(*static_cast<DMS_SYSTIME *>(record)) - ZoneSeconds() - (long long)time(nullptr);
    } else if (info->kind == DMS_KIND_READ) {
        memcpy(record, g_records[DmsCommandIndex(command)], (size_t)length);
    } else if (info->kind == DMS_KIND_WRITE) {  // one above its reading command, the same record
        memcpy(g_records[DmsCommandIndex(command - 1)], record, (size_t)length);
    }
    pthread_mutex_unlock(&g_firmware_lock);
    return 0;
}

// ---- the host web server's two functions ----

extern "C" int httpd_write_fully(int fd, const char *data, int length) {
    if (fd < 0 || length < 0 || (data == nullptr && length > 0)) return -1;
    for (int done = 0; done < length;) {
        ssize_t n = send(fd, data + done, (size_t)(length - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, kWriteStallMs) > 0 && (p.revents & POLLOUT)) continue;
        }
        return -1;
    }
    return length;
}

extern "C" int httpd_clear_ndelay(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? -1 : 0;
}

namespace {

// ---- the device record's callbacks ----

int DeviceClock(time_t *now, DMS_SYSTIME *utc) {
    pthread_mutex_lock(&g_firmware_lock);
    time_t t = (time_t)(time(nullptr) + g_clock_offset);
    pthread_mutex_unlock(&g_firmware_lock);
    *now = t;
    if (utc != nullptr) ToSystime(t, utc);
    return 0;
}

int ConvertCharset(const char *from, const char *to, const char *in, int in_len, char *out, int out_size) {
    if (out == nullptr || out_size <= 0) return -1;
    out[0] = '\0';
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return -1;
    char *src = const_cast<char *>(in);
    size_t src_left = in_len > 0 ? (size_t)in_len : 0;
    char *dst = out;
    size_t dst_left = (size_t)out_size - 1;
    size_t r = src_left > 0 ? iconv(cd, &src, &src_left, &dst, &dst_left) : 0;
    iconv_close(cd);
    *dst = '\0';
    return r == (size_t)-1 ? -1 : (int)(dst - out);
}

// The standard offset of the zone's POSIX text, which counts west of
// Greenwich: "CST-8" is UTC+8, "VET4:30" UTC-4:30.
int ZoneOffset(int zone, int *hours, int *minutes) {
    *hours = *minutes = 0;
    if (zone < 0 || zone >= TIME_ZONE_COUNT) return -1;
    const char *p = TimeZoneTable[zone];
    while (isalpha((unsigned char)*p)) p++;
    int west = *p == '-' ? -1 : 1;
    if (*p == '+' || *p == '-') p++;
    int h = 0, m = 0;
    if (sscanf(p, "%2d:%2d", &h, &m) < 1) return 0;  // "": UTC
    *hours = west * -h;
    *minutes = west * -m;
    return 0;
}

bool SetUpDevice() {
    // Zeros: free table slots, no users, no client profile, no zone text.
    memset(&g_device, 0, sizeof g_device);
    if (pthread_mutex_init(&g_device.pull_points_lock, nullptr) != 0) return false;
    if (pthread_mutex_init(&g_device.subscriptions_lock, nullptr) != 0) return false;
    g_device.get_device_clock = DeviceClock;
    g_device.convert_charset = ConvertCharset;
    g_device.get_zone_offset = ZoneOffset;
    g_device.channel_count = kChannels;
    g_device.chip_type = CHIP_3516;
    // A host that persists these restores them here instead.
    g_device.relay_mode = 1;  // Bistable
    g_device.relay_idle_state = 0;
    g_device.relay_delay_time = 0;
    g_device.http_enabled = 1;
    g_device.rtsp_enabled = 1;
    g_device.audio_output_level = 50;
    g_device.video_source_width = 1920;  // the main stream's picture
    g_device.video_source_height = 1080;
    g_device.ntp_from_dhcp = 0;
    g_device.discoverable = 1;  // as the firmware's ONVIF record says
    return true;
}

// The library never sends notifications nor expires the tables. A notifier
// would send each live subscription's wanted topics to its consumer_address
// here, under the same lock; this host sends none. `all` clears every slot.
void ExpireTables(time_t now, bool all) {
    pthread_mutex_lock(&g_device.subscriptions_lock);
    for (SubscriptionEntry &s : g_device.subscriptions) {
        if (s.id == 0 || (!all && (time_t)s.end_time >= now)) continue;
        free(s.consumer_address);
        s.consumer_address = nullptr;
        s.id = 0;
        s.end_time = 0;
        if (g_device.subscription_count > 0) g_device.subscription_count--;
    }
    pthread_mutex_unlock(&g_device.subscriptions_lock);
    pthread_mutex_lock(&g_device.pull_points_lock);
    for (PullPointEntry &p : g_device.pull_points) {
        if (p.id == 0 || (!all && (time_t)p.end_time >= now)) continue;
        p.id = 0;
        p.end_time = 0;
        p.first_pull_done = p.pulled = 0;
    }
    pthread_mutex_unlock(&g_device.pull_points_lock);
}

// Taken and cleared in one step, so that two workers never act on one request.
void ActOnHostAction() {
    int action = __atomic_exchange_n(&g_device.host_action, 0, __ATOMIC_ACQ_REL);
    switch (action) {
    case HOST_ACTION_NONE: return;
    case HOST_ACTION_REBOOT: puts("host: reboot requested"); return;  // the reply has gone out
    case HOST_ACTION_SOFT_RESET: puts("host: soft factory default requested"); return;
    case HOST_ACTION_HARD_RESET: puts("host: hard factory default requested"); return;
    case HOST_ACTION_SCOPES_CHANGED: puts("host: scopes changed: a discovery Hello is due"); return;
    default: printf("host: unknown action %d\n", action); return;
    }
}

// ---- the main port ----

// Requests inside Onvif_Server: the host's own duplicate of the socket and
// its deadline. The accept loop shuts the reading side of a late one; the
// library then meets the end of its input and answers its fault. The
// duplicate keeps the number the host's while the library closes the
// original. fd -1: a free slot.
struct InFlight {
    int fd;
    long deadline_ms;
};
pthread_mutex_t g_inflight_lock = PTHREAD_MUTEX_INITIALIZER;
InFlight g_inflight[kWorkers];
std::atomic<int> g_workers{0};

int Track(int own, long deadline_ms) {
    pthread_mutex_lock(&g_inflight_lock);
    int slot = 0;
    while (slot < kWorkers && g_inflight[slot].fd >= 0) slot++;
    if (slot < kWorkers) g_inflight[slot] = {own, deadline_ms};
    pthread_mutex_unlock(&g_inflight_lock);
    return slot;  // one is always free: a worker holds at most one
}

void Untrack(int slot) {
    pthread_mutex_lock(&g_inflight_lock);
    g_inflight[slot].fd = -1;
    pthread_mutex_unlock(&g_inflight_lock);
}

void CutOffLateRequests() {
    long now = NowMs();
    pthread_mutex_lock(&g_inflight_lock);
    for (InFlight &r : g_inflight) {
        if (r.fd < 0 || now < r.deadline_ms) continue;
        shutdown(r.fd, SHUT_RD);  // the fault can still go out
        r.deadline_ms = LONG_MAX;
    }
    pthread_mutex_unlock(&g_inflight_lock);
}

void ReplyAndClose(int fd, const char *status) {
    char text[160];
    int n = snprintf(text, sizeof text, "HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
    httpd_write_fully(fd, text, n);
    close(fd);
}

// Reads until the blank line that ends the header: its length, 0 when the
// client went away or missed the deadline, -1 when the header is too long.
long ReadHeader(int fd, char *buf, size_t *total, long deadline_ms) {
    *total = 0;
    for (;;) {
        long left = deadline_ms - NowMs();
        if (left <= 0) return 0;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, (int)left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        ssize_t n = recv(fd, buf + *total, kReadBuf - 1 - *total, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        *total += (size_t)n;
        buf[*total] = '\0';
        const char *end = strstr(buf, "\r\n\r\n");
        if (end != nullptr) return end + 4 - buf;
        if (*total >= kHeaderMax) return -1;
    }
}

// The header's Content-Length, -1 when it has none or an unreadable one.
long ContentLength(const char *header) {
    for (const char *line = strstr(header, "\r\n"); line != nullptr; line = strstr(line + 2, "\r\n")) {
        if (strncasecmp(line + 2, "Content-Length:", 15) != 0) continue;
        char *end = nullptr;
        errno = 0;
        long n = strtol(line + 17, &end, 10);
        return errno == 0 && end != line + 17 && n >= 0 && n <= INT32_MAX ? n : -1;
    }
    return -1;
}

struct Accepted {
    int fd;
    struct sockaddr_in peer;
    long deadline_ms;
};

void ServeConnection(const Accepted &a) {
    char buf[kReadBuf];
    size_t total = 0;
    long header = ReadHeader(a.fd, buf, &total, a.deadline_ms);
    if (header == 0) {
        close(a.fd);
        return;
    }
    if (header < 0) return ReplyAndClose(a.fd, "431 Request Header Fields Too Large");
    if (strncmp(buf, "POST ", 5) != 0) return ReplyAndClose(a.fd, "405 Method Not Allowed");
    buf[header - 1] = '\0';  // the header as text, for the search
    long content_length = ContentLength(buf);
    buf[header - 1] = '\n';
    if (content_length < 0) return ReplyAndClose(a.fd, "411 Length Required");

    int own = fcntl(a.fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return ReplyAndClose(a.fd, "503 Service Unavailable");
    // non-blocking, so that the library's intake waits briefly for a body
    // that does not come; the library makes it blocking before it writes
    fcntl(a.fd, F_SETFL, fcntl(a.fd, F_GETFL) | O_NONBLOCK);

    HttpdConnection conn;
    memset(&conn, 0, sizeof conn);  // send-status words 0: sending allowed
    conn.client_addr = a.peer;
    conn.read_buf = buf;
    conn.read_len = (int32_t)total;
    conn.body_start = (int32_t)header;
    conn.method = HTTPD_METHOD_POST;
    conn.content_length = (int32_t)content_length;
    conn.socket_fd = a.fd;
    conn.reset_on_send = 1;
    int slot = Track(own, a.deadline_ms);
    Onvif_Server(&conn, &g_device);
    Untrack(slot);
    ActOnHostAction();
    // Still 1: nothing was sent (the PTZ stop short-cut) and the socket is
    // ours. 0: the library has closed it, and its number is not ours to use.
    if (conn.reset_on_send != 0) close(a.fd);
    close(own);
}

void BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void *Worker(void *arg) {
    BlockStopSignals();
    Accepted *a = static_cast<Accepted *>(arg);
    ServeConnection(*a);
    delete a;
    g_workers.fetch_sub(1);
    return nullptr;
}

bool StartThread(pthread_t *thread, void *(*run)(void *), void *arg, bool detached) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kThreadStack);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    bool started = pthread_create(thread, &attr, run, arg) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

void StartWorker(int fd, const struct sockaddr_in &peer) {
    if (g_workers.fetch_add(1) >= kWorkers) {
        g_workers.fetch_sub(1);
        return ReplyAndClose(fd, "503 Service Unavailable");
    }
    pthread_t thread;
    Accepted *a = new (std::nothrow) Accepted{fd, peer, NowMs() + kRequestLimitMs};
    if (a == nullptr || !StartThread(&thread, Worker, a, true)) {
        delete a;
        g_workers.fetch_sub(1);
        ReplyAndClose(fd, "503 Service Unavailable");
    }
}

// ---- the event port ----

void *EventPort(void *arg) {
    BlockStopSignals();
    int listen_fd = *static_cast<int *>(arg);
    time_t swept = 0;
    while (!g_stop) {
        ONVIF_EventServer(listen_fd, &g_device);
        time_t now = time(nullptr);
        if (now != swept) ExpireTables(now, false);
        swept = now;
    }
    return nullptr;
}

int Listen(const char *address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void OnStop(int) { g_stop = true; }
// Single aligned words, which the library reads without a lock.
void OnMotion(int) { __atomic_fetch_xor(&g_device.motion_state, 1u, __ATOMIC_RELEASE); }

void OnSignal(int number, void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(number, &sa, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char *end = nullptr;
    long port = argc == 3 ? strtol(argv[2], &end, 10) : 0;
    if (argc != 3 || end == argv[2] || *end != '\0' || port < 1 || port > 65535) {
        fprintf(stderr, "usage: ONVIF_PASSWORD=... example-host ADDRESS PORT\n");
        return 2;
    }
    const char *address = argv[1];
    const char *user = getenv("ONVIF_USER") != nullptr ? getenv("ONVIF_USER") : "admin";
    const char *password = getenv("ONVIF_PASSWORD");
    if (password == nullptr || *password == '\0') {
        fprintf(stderr, "example-host: set ONVIF_PASSWORD, the device account's password\n");
        return 2;
    }
    if (strlen(user) >= DMS_USER_TEXT || strlen(password) >= DMS_USER_TEXT) {
        fprintf(stderr, "example-host: the account's name and password take at most %d bytes each\n",
                DMS_USER_TEXT - 1);
        return 2;
    }
    if (!SetUpFirmware(address, (int)port, user, password) || !SetUpDevice()) {
        fprintf(stderr, "example-host: cannot set up the device\n");
        return 1;
    }
    OnSignal(SIGINT, OnStop);
    OnSignal(SIGTERM, OnStop);
    OnSignal(SIGUSR1, OnMotion);
    signal(SIGPIPE, SIG_IGN);  // a client gone away fails a write instead
    for (InFlight &r : g_inflight) r.fd = -1;

    // the event port first: once the main port answers, both are ready
    int event_fd = Listen(address, ONVIF_EVENT_PORT);
    int main_fd = Listen(address, (int)port);
    if (event_fd < 0 || main_fd < 0) {
        fprintf(stderr, "example-host: cannot listen on %s: %s\n", address, strerror(errno));
        return 1;
    }
    pthread_t event_thread;
    if (!StartThread(&event_thread, EventPort, &event_fd, false)) return 1;
    printf("example-host: serving %s:%ld, events on port %d\n", address, port, ONVIF_EVENT_PORT);

    while (!g_stop) {
        CutOffLateRequests();
        struct pollfd p = {main_fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        int fd = accept4(main_fd, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC);
        if (fd >= 0) StartWorker(fd, peer);
    }

    close(main_fd);
    pthread_join(event_thread, nullptr);
    // The workers hold the device record: it goes once they are done.
    for (long until = NowMs() + kRequestLimitMs + 2 * kWriteStallMs; g_workers.load() > 0 && NowMs() < until;) {
        CutOffLateRequests();
        usleep(20 * 1000);
    }
    ONVIF_EventServerUnInit();
    close(event_fd);
    if (g_workers.load() > 0) {
        fprintf(stderr, "example-host: %d request(s) still running at exit\n", g_workers.load());
        return 1;
    }
    ExpireTables(0, true);  // frees every consumer address
    pthread_mutex_destroy(&g_device.pull_points_lock);
    pthread_mutex_destroy(&g_device.subscriptions_lock);
    FreeFirmware();
    printf("example-host: stopped\n");
    return 0;
}
