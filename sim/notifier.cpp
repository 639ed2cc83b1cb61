// The notifier. Like a pull point, each subscription remembers per channel
// the motion and input states it was last sent: its first Notify reports
// every channel it asked for ("Initialized"), later ones only the channels
// whose state changed since ("Changed"). Nothing is queued: states that
// change and change back between two looks are not seen. The notifier looks
// every 200 ms and at once when standard input changes a state word.
//
// Delivery never holds up either port: it runs here, with short connect and
// exchange time-outs. A consumer that fails keeps what it was last sent and
// is tried again at the next change of what it asked for, not before.
// Consumer addresses must be http:// with an IPv4 address; only loopback
// ones are notified unless any_address is set.
#include "sim/notifier.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "frame/device_record.h"
#include "frame/dms.h"
#include "sim/console.h"
#include "sim/host.h"

namespace {

enum {
    kSlots = sizeof(DeviceContext::subscriptions) / sizeof(DeviceContext::subscriptions[0]),
    kLookMs = 200,
    // A consumer on the same network answers within these or is taken as failed.
    kConnectMs = 1000,
    kExchangeMs = 2000,
    kAddressMax = 512,
    kStateBits = 32,
};

// The topics and message texts are those of the library's PullMessages (its
// events/ folder), which a host cannot call: the same XML reaches a pull
// point and a consumer, which the camera's notifier test compares.
const char kMotionTopic[] = "tns1:RuleEngine/CellMotionDetector/Motion";
const char kMotionDialect[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
const char kInputTopic[] = "tns1:Device/Trigger/DigitalInput";
const char kInputDialect[] = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";
// UtcTime, PropertyOperation, then the channel (twice for motion) and the state.
const char kMotionMessage[] =
    "<tt:Message UtcTime=\"%s\" PropertyOperation=\"%s\"><tt:Source>"
    "<tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"VideoSourceConfiguration%d\"/>"
    "<tt:SimpleItem Name=\"VideoAnalyticsConfigurationToken\" Value=\"VideoAnalyticsToken%d\"/>"
    "<tt:SimpleItem Name=\"Rule\" Value=\"MyMotionDetectorRule\"/></tt:Source>"
    "<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"%s\"/></tt:Data></tt:Message>";
const char kInputMessage[] =
    "<tt:Message UtcTime=\"%s\" PropertyOperation=\"%s\"><tt:Source>"
    "<tt:SimpleItem Name=\"InputToken\" Value=\"VideoSourceConfiguration%d\"/></tt:Source>"
    "<tt:Data><tt:SimpleItem Name=\"LogicalState\" Value=\"%s\"/></tt:Data></tt:Message>";

const char kNotifyAction[] = "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify";
const char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\""
    " xmlns:tns1=\"http://www.onvif.org/ver10/topics\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">";

// What a subscription was last sent of one topic: known marks the channels
// reported, value their states.
struct TopicMemory {
    uint32_t known, value;
};

struct Consumer {
    sockaddr_in address;
    char host[32];  // for the Host header: address and port
    std::string path;
};

struct Memory {
    uint32_t id = 0;  // the subscription it belongs to; 0 none
    TopicMemory motion = {}, input = {};
    bool failed = false;  // the last attempt failed: wait for another change
    uint32_t failed_motion = 0, failed_input = 0;
    bool refused = false;  // an address the camera does not notify
    Consumer consumer;
};

// A live slot as read under the table's lock.
struct Seen {
    uint32_t id;
    bool want_motion, want_input;
    bool fresh;  // a subscription the memory does not know yet
    char address[kAddressMax];
    bool address_fits;
};

NotifierConfig g_config;
Memory g_memory[kSlots];  // the notifier thread's own
pthread_t g_thread;
bool g_started = false;
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
bool g_stop = false, g_woken = false;  // under g_lock

bool StateBit(uint32_t word, int bit) { return bit < kStateBits && ((word >> bit) & 1u); }

// The PropertyOperation owed for channel ch in state on; NULL when it was sent.
const char *OperationOf(const TopicMemory &m, int ch, bool on) {
    if (ch >= kStateBits) return nullptr;
    uint32_t bit = 1u << ch;
    if (!(m.known & bit)) return "Initialized";
    return ((m.value & bit) != 0) != on ? "Changed" : nullptr;
}

void Remember(TopicMemory *m, int ch, bool on) {
    uint32_t bit = 1u << ch;
    m->known |= bit;
    m->value = on ? m->value | bit : m->value & ~bit;
}

void AppendEscaped(std::string *out, const char *text) {
    for (const char *p = text; *p != '\0'; p++) {
        switch (*p) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '"': *out += "&quot;"; break;
        default: *out += *p;
        }
    }
}

// Adds the message owed for one topic of channel ch, if any; next gets what it reports.
int AppendOwed(std::string *out, bool motion, const TopicMemory &sent, TopicMemory *next, uint32_t word, int ch,
               const char *utc, const std::string &reference) {
    bool on = StateBit(word, ch);
    const char *op = OperationOf(sent, ch, on);
    if (op == nullptr) return 0;
    char message[600];
    const char *value = on ? "true" : "false";
    if (motion) snprintf(message, sizeof message, kMotionMessage, utc, op, ch, ch, value);
    else snprintf(message, sizeof message, kInputMessage, utc, op, ch, value);
    *out += "<wsnt:NotificationMessage>";
    *out += reference;
    *out += "<wsnt:Topic Dialect=\"";
    *out += motion ? kMotionDialect : kInputDialect;
    *out += "\">";
    *out += motion ? kMotionTopic : kInputTopic;
    *out += "</wsnt:Topic><wsnt:Message>";
    *out += message;
    *out += "</wsnt:Message></wsnt:NotificationMessage>";
    Remember(next, ch, on);
    return 1;
}

// http://A.B.C.D[:PORT][/PATH]; why tells the user what is wrong otherwise.
bool ParseConsumer(const char *text, Consumer *c, const char **why) {
    *why = "not an http:// address with an IPv4 address";
    if (strncasecmp(text, "http://", 7) != 0) return false;
    const char *host = text + 7;
    const char *end = host + strcspn(host, "/?#");
    const char *colon = (const char *)memchr(host, ':', (size_t)(end - host));
    const char *host_end = colon != nullptr ? colon : end;
    char address[INET_ADDRSTRLEN];
    if (host_end - host <= 0 || host_end - host >= (long)sizeof address) return false;
    memcpy(address, host, (size_t)(host_end - host));
    address[host_end - host] = '\0';
    memset(&c->address, 0, sizeof c->address);
    c->address.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &c->address.sin_addr) != 1) return false;
    long port = 80;
    if (colon != nullptr) {
        char digits[8];
        size_t n = (size_t)(end - colon - 1);
        if (n == 0 || n >= sizeof digits) return false;
        memcpy(digits, colon + 1, n);
        digits[n] = '\0';
        char *stop = nullptr;
        port = strtol(digits, &stop, 10);
        if (*stop != '\0' || port < 1 || port > 65535 || !isdigit((unsigned char)digits[0])) return false;
    }
    c->address.sin_port = htons((uint16_t)port);
    snprintf(c->host, sizeof c->host, "%s:%ld", address, port);
    c->path.assign(end, strcspn(end, "#"));
    if (c->path.empty() || c->path[0] != '/') c->path.insert(0, "/");
    for (char ch : c->path)
        if ((unsigned char)ch <= 0x20 || ch == 0x7f) {
            *why = "a path with blanks or control characters";
            return false;
        }
    return true;
}

bool IsLoopback(const sockaddr_in &a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }

long RemainingMs(long deadline) { return std::max(0L, deadline - MonotonicMs()); }

// Connects, sends the request and reads the status line, all bounded.
// Returns the HTTP status, or 0 with the reason in *why.
int Exchange(const Consumer &c, const std::string &request, const char **why) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = "no socket";
        return 0;
    }
    long deadline = MonotonicMs() + kExchangeMs;
    int status = 0;
    *why = "timed out";
    struct pollfd p = {fd, POLLOUT, 0};
    if (connect(fd, (const struct sockaddr *)&c.address, sizeof c.address) != 0 && errno != EINPROGRESS) {
        *why = strerror(errno);
    } else if (poll(&p, 1, (int)std::min<long>(kConnectMs, RemainingMs(deadline))) == 1) {
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        size_t sent = 0;
        if (error != 0) *why = strerror(error);
        while (error == 0 && sent < request.size()) {
            ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += (size_t)n;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (poll(&p, 1, (int)RemainingMs(deadline)) != 1) break;
            } else {
                *why = "connection lost while sending";
                break;
            }
        }
        char reply[256];
        size_t got = 0;
        p.events = POLLIN;
        while (sent == request.size() && got < sizeof reply - 1 && poll(&p, 1, (int)RemainingMs(deadline)) == 1) {
            ssize_t n = recv(fd, reply + got, sizeof reply - 1 - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += (size_t)n;
            reply[got] = '\0';
            if (strstr(reply, "\r\n") != nullptr) break;
        }
        reply[got] = '\0';
        if (got >= 12 && strncmp(reply, "HTTP/1.", 7) == 0) status = atoi(reply + 9);
        else if (sent == request.size() && got > 0) *why = "no HTTP reply";
        else if (sent == request.size() && RemainingMs(deadline) > 0) *why = "closed without a reply";
    }
    close(fd);
    return status;
}

std::string NotifyRequest(const Consumer &c, const char *to, const std::string &messages) {
    std::string body = kEnvelopeStart;
    body += "<s:Header><wsa:Action>";
    body += kNotifyAction;
    body += "</wsa:Action><wsa:To>";
    AppendEscaped(&body, to);
    body += "</wsa:To></s:Header><s:Body><wsnt:Notify>";
    body += messages;
    body += "</wsnt:Notify></s:Body></s:Envelope>";
    std::string request = "POST " + c.path + " HTTP/1.1\r\nHost: " + c.host +
                          "\r\nContent-Type: application/soap+xml; charset=utf-8; action=\"" + kNotifyAction +
                          "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return request + body;
}

// With the table's lock held: the live slots, with the consumer address of
// the ones the memory does not know yet.
void ReadTable(DeviceContext *dc, time_t now, Seen *seen) {
    pthread_mutex_lock(&dc->subscriptions_lock);
    for (int slot = 0; slot < kSlots; slot++) {
        const SubscriptionEntry &s = dc->subscriptions[slot];
        Seen &v = seen[slot];
        v.id = s.id != 0 && (time_t)s.end_time >= now ? s.id : 0;
        v.want_motion = s.want_motion != 0;
        v.want_input = s.want_input != 0;
        v.fresh = v.id != 0 && g_memory[slot].id != v.id;
        v.address[0] = '\0';
        v.address_fits = true;
        if (v.fresh && s.consumer_address != nullptr) {
            size_t n = strlen(s.consumer_address);
            v.address_fits = n < sizeof v.address;
            if (v.address_fits) memcpy(v.address, s.consumer_address, n + 1);
        }
    }
    pthread_mutex_unlock(&dc->subscriptions_lock);
}

// A subscription the memory does not know: what it was sent starts empty,
// and its address is read once.
void Meet(Memory *m, const Seen &v) {
    *m = Memory();
    m->id = v.id;
    const char *why = "longer than the camera takes";
    if (!v.address_fits || !ParseConsumer(v.address, &m->consumer, &why)) {
        printf("host: subscription %u: consumer address %s; not notified\n", v.id, why);
        m->refused = true;
    } else if (!g_config.any_address && !IsLoopback(m->consumer.address)) {
        printf("host: subscription %u: consumer %s is not on a loopback address; not notified (--notify-any)\n",
               v.id, m->consumer.host);
        m->refused = true;
    }
}

void Notify(DeviceContext *dc, Memory *m, const Seen &v, const char *to, uint32_t motion, uint32_t input,
            const char *utc) {
    char reference[160];
    snprintf(reference, sizeof reference,
             "<wsnt:SubscriptionReference><wsa:Address>http://%s:%d/onvif/Subscription?Idx=%d</wsa:Address>"
             "</wsnt:SubscriptionReference>",
             g_config.manager_host.c_str(), g_config.manager_port, (int)v.id);
    std::string messages;
    TopicMemory next_motion = m->motion, next_input = m->input;
    // in the order of a pull: by channel, motion before input
    int count = 0;
    for (int ch = 0; ch < dc->channel_count && ch < kStateBits; ch++) {
        if (v.want_motion) count += AppendOwed(&messages, true, m->motion, &next_motion, motion, ch, utc, reference);
        if (v.want_input) count += AppendOwed(&messages, false, m->input, &next_input, input, ch, utc, reference);
    }
    if (count == 0) return;
    const char *why = "";
    int status = Exchange(m->consumer, NotifyRequest(m->consumer, to, messages), &why);
    if (status >= 200 && status < 300) {
        m->motion = next_motion;
        m->input = next_input;
        m->failed = false;
        printf("host: subscription %u: %d notification(s) to %s\n", v.id, count, m->consumer.host);
        return;
    }
    m->failed = true;
    m->failed_motion = motion;
    m->failed_input = input;
    if (status != 0) printf("host: subscription %u: %s answered %d\n", v.id, m->consumer.host, status);
    else printf("host: subscription %u: notifying %s failed: %s\n", v.id, m->consumer.host, why);
}

void Look(time_t *last_sweep) {
    DeviceContext *dc = g_config.dc;
    time_t now = time(nullptr);
    if (now != *last_sweep) {
        HostExpireSubscriptions(dc, now);
        *last_sweep = now;
    }
    Seen seen[kSlots];
    ReadTable(dc, now, seen);
    uint32_t motion = __atomic_load_n(&dc->motion_state, __ATOMIC_ACQUIRE);
    uint32_t input = __atomic_load_n(&dc->input_state, __ATOMIC_ACQUIRE);
    char utc[40] = "";
    for (int slot = 0; slot < kSlots; slot++) {
        const Seen &v = seen[slot];
        Memory &m = g_memory[slot];
        if (v.id == 0) {
            m = Memory();
            continue;
        }
        if (v.fresh) Meet(&m, v);
        if (m.refused) continue;
        // what this subscription asked for; a change elsewhere is no reason to retry
        uint32_t wanted_motion = v.want_motion ? motion : 0, wanted_input = v.want_input ? input : 0;
        if (m.failed && wanted_motion == m.failed_motion && wanted_input == m.failed_input) continue;
        if (utc[0] == '\0') {
            time_t device_now;
            DMS_SYSTIME parts;
            memset(&parts, 0, sizeof parts);
            dc->get_device_clock(&device_now, &parts);
            snprintf(utc, sizeof utc, "%d-%02d-%02dT%02d:%02d:%02dZ", parts.year, parts.month, parts.day, parts.hour,
                     parts.minute, parts.second);
        }
        char to[kAddressMax];
        snprintf(to, sizeof to, "http://%s%s", m.consumer.host, m.consumer.path.c_str());
        Notify(dc, &m, v, to, wanted_motion, wanted_input, utc);
    }
}

void *NotifierThread(void *) {
    time_t last_sweep = 0;
    pthread_mutex_lock(&g_lock);
    while (!g_stop) {
        if (!g_woken) {
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += kLookMs * 1000000L;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec++;
                until.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(&g_cond, &g_lock, &until);
        }
        g_woken = false;
        if (g_stop) break;
        pthread_mutex_unlock(&g_lock);
        Look(&last_sweep);
        pthread_mutex_lock(&g_lock);
    }
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

}  // namespace

bool NotifierStart(const NotifierConfig &config, std::string *error) {
    g_config = config;
    g_stop = false;
    g_started = pthread_create(&g_thread, nullptr, NotifierThread, nullptr) == 0;
    if (!g_started) *error = "cannot start the notifier thread";
    return g_started;
}

void NotifierWake() {
    pthread_mutex_lock(&g_lock);
    g_woken = true;
    pthread_cond_signal(&g_cond);
    pthread_mutex_unlock(&g_lock);
}

void NotifierStop() {
    pthread_mutex_lock(&g_lock);
    g_stop = true;
    pthread_cond_signal(&g_cond);
    pthread_mutex_unlock(&g_lock);
    if (g_started) pthread_join(g_thread, nullptr);
    g_started = false;
}
