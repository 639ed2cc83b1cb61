// The stand-in host's side of the device record. Zone offsets are derived
// from the device's zone texts (POSIX TZ: the offset is positive west of
// Greenwich, so "CST-8" is UTC+8). A reboot keeps the record as it is, as a
// host that persists its fields would; only the device store goes back to its
// saved state. A factory default also restores the record's settings.
#include "sim/host.h"

#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "device/datetime.h"
#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "sim/dms_store.h"

namespace {


// Start values of the one device; guarded because workers act after requests
// concurrently.
std::mutex g_host_mutex;
HostConfig g_start;
char g_start_search_domain[sizeof(DeviceContext::search_domain)];
int g_announced_discoverable = -1;

enum { kMaxChannels = 32 };

// Reads up to two decimal digits; false when there is none.
bool ReadTwoDigits(const char **p, int *value) {
    if (!isdigit((unsigned char)**p)) return false;
    int v = 0;
    for (int i = 0; i < 2 && isdigit((unsigned char)**p); i++) v = v * 10 + (*(*p)++ - '0');
    *value = v;
    return true;
}

// The standard-time offset of a POSIX TZ text as local = UTC + hours:minutes.
bool PosixStandardOffset(const char *tz, int *hours, int *minutes) {
    const char *p = tz;
    if (*p == '<') {
        p = strchr(p, '>');
        if (p == nullptr) return false;
        p++;
    } else {
        while (isalpha((unsigned char)*p)) p++;
    }
    int west = 1;
    if (*p == '+') {
        p++;
    } else if (*p == '-') {
        west = -1;
        p++;
    }
    int h = 0, m = 0;
    if (!ReadTwoDigits(&p, &h)) return false;
    if (*p == ':') {
        p++;
        if (!ReadTwoDigits(&p, &m)) return false;
    }
    *hours = -west * h;
    *minutes = -west * m;
    return true;
}

void CopyText(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src != nullptr ? src : "");
}

// The record's settings fields back to their start values. Network-side
// fields survive a soft default, as the store keeps the network records then.
void RestoreSettings(DeviceContext *dc, const HostConfig &start, const char *search_domain,
                     bool network_too) {
    memset(&dc->custom_profile, 0, sizeof dc->custom_profile);
    memset(dc->time_zone, 0, sizeof dc->time_zone);
    memset(dc->user_names, 0, sizeof dc->user_names);
    memset(dc->user_passwords, 0, sizeof dc->user_passwords);
    memset(dc->user_levels, 0, sizeof dc->user_levels);
    dc->relay_mode = start.relay_mode;
    dc->relay_idle_state = start.relay_idle_state;
    dc->relay_delay_time = start.relay_delay_time;
    dc->video_source_width = start.video_source_width;
    dc->video_source_height = start.video_source_height;
    dc->audio_output_level = start.audio_output_level;
    dc->discoverable = start.discoverable;
    if (network_too) {
        CopyText(dc->search_domain, sizeof dc->search_domain, search_domain);
        dc->ntp_from_dhcp = start.ntp_from_dhcp;
        dc->http_enabled = start.http_enabled;
        dc->rtsp_enabled = start.rtsp_enabled;
    }
}

// The discovery mode that the store holds wins over the record's copy.
void TakeStoreDiscoverable(DeviceContext *dc) {
    DMS_ONVIF_CFG cfg;
    memset(&cfg, 0, sizeof cfg);
    if (DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &cfg) == 0) dc->discoverable = cfg.discoverable ? 1 : 0;
}

void AnnounceDiscoverable(const DeviceContext *dc) {
    if (dc->discoverable == g_announced_discoverable) return;
    g_announced_discoverable = dc->discoverable;
    printf("host: discovery mode %s\n", dc->discoverable ? "Discoverable" : "NonDiscoverable");
}

void ClearSubscription(SubscriptionEntry *s) {
    free(s->consumer_address);
    s->consumer_address = nullptr;
    s->id = 0;
    s->host_word1 = 0;
    s->host_word2 = 0;
    s->end_time = 0;
    s->host_flag1 = 0;
    s->host_flag2 = 0;
}

}  // namespace

int HostInitDevice(DeviceContext *dc, const HostConfig *config) {
    HostConfig start = config != nullptr ? *config : HostConfig();
    if (start.channel_count < 1) start.channel_count = 1;
    if (start.channel_count > kMaxChannels) start.channel_count = kMaxChannels;

    memset(dc, 0, sizeof *dc);
    if (pthread_mutex_init(&dc->pull_points_lock, nullptr) != 0) return -1;
    if (pthread_mutex_init(&dc->subscriptions_lock, nullptr) != 0) {
        pthread_mutex_destroy(&dc->pull_points_lock);
        return -1;
    }
    dc->get_device_clock = HostGetDeviceClock;
    dc->convert_charset = HostConvertCharset;
    dc->get_zone_offset = HostGetZoneOffset;
    dc->channel_count = start.channel_count;
    dc->chip_type = start.chip_type;

    std::lock_guard<std::mutex> hold(g_host_mutex);
    CopyText(g_start_search_domain, sizeof g_start_search_domain, start.search_domain);
    start.search_domain = g_start_search_domain;
    g_start = start;
    RestoreSettings(dc, g_start, g_start_search_domain, true);
    TakeStoreDiscoverable(dc);
    g_announced_discoverable = dc->discoverable;
    return 0;
}

void HostDestroyDevice(DeviceContext *dc) {
    pthread_mutex_lock(&dc->subscriptions_lock);
    for (SubscriptionEntry &s : dc->subscriptions) ClearSubscription(&s);
    dc->subscription_count = 0;
    pthread_mutex_unlock(&dc->subscriptions_lock);
    pthread_mutex_destroy(&dc->subscriptions_lock);
    pthread_mutex_destroy(&dc->pull_points_lock);
}

void HostBeforeRequest(HttpdConnection *conn) { conn->reset_on_send = 1; }

HttpdConnection HostConnection(const sockaddr_in &peer, char *buf, size_t total, size_t body_start,
                               long content_length, int fd) {
    HttpdConnection conn;
    memset(&conn, 0, sizeof conn);
    conn.client_addr = peer;
    conn.read_buf = buf;
    conn.read_len = (int32_t)total;
    conn.body_start = (int32_t)body_start;
    conn.method = HTTPD_METHOD_POST;
    conn.content_length = (int32_t)content_length;
    conn.socket_fd = fd;
    return conn;
}

sockaddr_in HostLoopbackPeer() {
    sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return peer;
}

bool HostReleaseSocket(HttpdConnection *conn) {
    if (conn->reset_on_send == 0) return true;
    close(conn->socket_fd);
    return false;
}

int HostActAfterRequest(DeviceContext *dc) {
    // Taken and cleared in one step, so that two workers never act on one request.
    int action = __atomic_exchange_n(&dc->host_action, 0, __ATOMIC_ACQ_REL);
    std::lock_guard<std::mutex> hold(g_host_mutex);
    switch (action) {
    case HOST_ACTION_NONE:
        break;
    case HOST_ACTION_REBOOT:
        printf("host: reboot: device settings reloaded (%d)\n", (int)DmsStoreReload());
        TakeStoreDiscoverable(dc);
        break;
    case HOST_ACTION_SOFT_RESET:
    case HOST_ACTION_HARD_RESET: {
        bool hard = action == HOST_ACTION_HARD_RESET;
        int saved = DmsStoreFactoryDefault(hard);
        RestoreSettings(dc, g_start, g_start_search_domain, hard);
        TakeStoreDiscoverable(dc);
        printf("host: %s factory default (save %d)\n", hard ? "hard" : "soft", saved);
        break;
    }
    case HOST_ACTION_SCOPES_CHANGED:
        printf("host: scopes changed; discovery announces them anew\n");
        break;
    default:
        printf("host: unknown action %d ignored\n", action);
        break;
    }
    AnnounceDiscoverable(dc);
    return action;
}

int HostExpireSubscriptions(DeviceContext *dc, time_t now) {
    int freed = 0;
    pthread_mutex_lock(&dc->subscriptions_lock);
    for (SubscriptionEntry &s : dc->subscriptions) {
        if (s.id == 0 || (time_t)s.end_time >= now) continue;
        ClearSubscription(&s);
        if (dc->subscription_count > 0) dc->subscription_count--;
        freed++;
    }
    pthread_mutex_unlock(&dc->subscriptions_lock);

    pthread_mutex_lock(&dc->pull_points_lock);
    for (PullPointEntry &p : dc->pull_points) {
        if (p.id == 0 || (time_t)p.end_time >= now) continue;
        // The client's topic wishes stay, as the library's own sweep leaves them.
        p.id = 0;
        p.end_time = 0;
        p.host_word1 = 0;
        p.host_word2 = 0;
        p.first_pull_done = 0;
        p.pulled = 0;
        freed++;
    }
    pthread_mutex_unlock(&dc->pull_points_lock);
    return freed;
}

// The device keeps local time in the store's zone; the clock callback reports UTC.
static long long ZoneOffsetSeconds() {
    DMS_ZONE_CFG zone;
    int hours = 0, minutes = 0;
    if (DmsStorePeek(DMS_NET_GET_ZONE_CFG, 0, &zone) == 0) HostGetZoneOffset((int)zone.zone, &hours, &minutes);
    return 3600LL * hours + 60LL * minutes;
}

void HostSetClockOffset(long long seconds) { DmsStoreSetClockOffset(seconds + ZoneOffsetSeconds()); }

long long HostClockOffset() { return DmsStoreClockOffset() - ZoneOffsetSeconds(); }

int HostGetDeviceClock(time_t *now, DMS_SYSTIME *utc) {
    time_t t = time(nullptr) + (time_t)HostClockOffset();
    if (now != nullptr) *now = t;
    if (utc == nullptr) return 0;
    memset(utc, 0, sizeof *utc);
    struct tm parts;
    if (gmtime_r(&t, &parts) == nullptr) return -1;
    utc->year = (uint16_t)(parts.tm_year + 1900);
    utc->month = (uint16_t)(parts.tm_mon + 1);
    utc->day_of_week = (uint16_t)parts.tm_wday;
    utc->day = (uint16_t)parts.tm_mday;
    utc->hour = (uint16_t)parts.tm_hour;
    utc->minute = (uint16_t)parts.tm_min;
    utc->second = (uint16_t)parts.tm_sec;
    return 0;
}

int HostConvertCharset(const char *from, const char *to, const char *in, int in_len, char *out,
                       int out_size) {
    if (out == nullptr || out_size <= 0) return -1;
    out[0] = '\0';
    if (from == nullptr || to == nullptr || in_len < 0 || (in == nullptr && in_len > 0)) return -1;
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return -1;
    char *src = const_cast<char *>(in);
    size_t src_left = (size_t)in_len;
    char *dst = out;
    size_t dst_left = (size_t)out_size - 1;  // room for the NUL
    size_t r = in_len > 0 ? iconv(cd, &src, &src_left, &dst, &dst_left) : 0;
    bool whole = r != (size_t)-1 && src_left == 0;
    // A stateful target may owe a shift sequence; it is dropped if there is no room.
    if (whole && iconv(cd, nullptr, nullptr, &dst, &dst_left) == (size_t)-1) whole = false;
    iconv_close(cd);
    *dst = '\0';
    return whole ? (int)(dst - out) : -1;
}

int HostGetZoneOffset(int zone, int *hours, int *minutes) {
    int h = 0, m = 0;
    bool known = zone >= 0 && zone < TIME_ZONE_COUNT;
    if (known && !PosixStandardOffset(TimeZoneTable[zone], &h, &m)) h = m = 0;
    if (hours != nullptr) *hours = h;
    if (minutes != nullptr) *minutes = m;
    return known ? 0 : -1;
}
