// Base-notification subscriptions: Subscribe records a consumer in the
// subscription table on the main port; Renew and Unsubscribe, on the event
// port, reach a subscription or a pull point through the request path. The
// host sends the notifications and expires subscriptions under the same
// lock; the library never does. Table times are in the system clock, times
// sent back in the device clock.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "events/event_basics.h"
#include "events/event_faults.h"
#include "events/pull_points.h"
#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "soapH.h"

enum { DEFAULT_LIFETIME = 10, ADDRESS_TEXT = 96 };

static const char kSubscribeAction[] = "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse";
static const char kRenewAction[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse";
static const char kUnsubscribeAction[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse";
static const char kSubscriptionAddress[] = "http://%s:60987/onvif/Subscription?Idx=%d";
static const char kSubscriptionPath[] = "onvif/Subscription?Idx=";
static const char kPullPath[] = "onvif/Pull?Idx=";

// The engine's fault code 12: the status then follows the fault's code.
static int AsSoapFault(int error) { return error == 400 ? SOAP_FAULT : error; }

static int InvalidTerminationTimeFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidTerminationTime",
                         "InvalidTerminationTime");
}

static int RenewTimeFault(struct soap *soap) {
    return AsSoapFault(SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal",
                                     "ter:InvalidFilterFaultType", "InvalidTerminationTime"));
}

static int NoSuchSubscriptionFault(struct soap *soap) {
    return AsSoapFault(SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal",
                                     "ter:ResourceUnknownFaultType", "NoSubscribe"));
}

static int UnsubscribeFault(struct soap *soap) {
    SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
    return AsSoapFault(SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal",
                                     "ter:InvalidFilterFaultType", "get system config failed"));
}

struct Expiry {
    bool readable;
    int32_t stored_end;  // system clock
    time_t sent;         // device clock
};

// A decimal as sscanf's %d reads it (blanks, sign, digits), refused on overflow.
static bool ReadInt(const char **text, int *out) {
    const char *p = *text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if ((v = v * 10 + (*p - '0')) > (int64_t)INT32_MAX + 1) return false;
    v = negative ? -v : v;
    if (v > INT32_MAX) return false;
    *out = (int)v;
    *text = p;
    return true;
}

// "%d-%d-%dT%d:%d:%d" and whatever follows (fractions, the 'Z'), as local
// time; out-of-range fields are normalised by the conversion.
static bool ReadZuluTime(const char *text, time_t *t) {
    static const char kSeparators[] = "--T::";
    int f[6];
    const char *p = text;
    for (int i = 0; i < 6; i++) {
        if (!ReadInt(&p, &f[i])) return false;
        if (i < 5 && *p++ != kSeparators[i]) return false;
    }
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_year = f[0] > 1900 ? f[0] - 1900 : 0;
    parts.tm_mon = f[1] > 1 ? f[1] - 1 : 0;
    parts.tm_mday = f[2];
    parts.tm_hour = f[3];
    parts.tm_min = f[4];
    parts.tm_sec = f[5];
    parts.tm_isdst = 0;
    *t = mktime(&parts);
    return *t != (time_t)-1;  // a time the clock cannot hold
}

// Absent: 10 s; with a 'Z' an absolute time; else a duration.
static Expiry ReadExpiry(const char *text, int64_t now, int64_t device_now) {
    Expiry e = {true, 0, 0};
    if (!text) {
        e.stored_end = AddSeconds(now, DEFAULT_LIFETIME);
        e.sent = AddSeconds(device_now, DEFAULT_LIFETIME);
    } else if (strchr(text, 'Z')) {
        time_t t = 0;
        e.readable = ReadZuluTime(text, &t);
        e.stored_end = AddSeconds(now - device_now, t);
        e.sent = t;
    } else {
        int32_t d = ParseDuration(text);
        e.stored_end = AddSeconds(now, d);
        e.sent = AddSeconds(device_now, d);
    }
    return e;
}

// The host's notifier will connect there: an absolute address, and no
// control characters (the main port's body is URL-decoded, so %0D%0A
// arrives as a line break that would split the notifier's HTTP header).
static bool ConsumerAddressUsable(const char *address) {
    if (!strstr(address, "//") || !IsXmlText(address)) return false;
    for (const unsigned char *p = (const unsigned char *)address; *p; p++)
        if (*p < 0x20 || *p == 0x7f) return false;
    return true;
}

// With the lock held: the next id after the counter that is neither 0 nor held.
static uint32_t DrawSubscriptionId(DeviceContext *dc) {
    for (;;) {
        if (++dc->last_subscription_id == 0) dc->last_subscription_id = 1;
        uint32_t id = dc->last_subscription_id;
        int holder = 0;
        while (holder < TABLE_SLOTS && dc->subscriptions[holder].id != id) holder++;
        if (holder == TABLE_SLOTS) {
            printf("find a id %d\n", TABLE_SLOTS);
            return id;
        }
        printf("subscibe id is %d notify id is %d\n", (int)id, (int)id);
    }
}

// With the lock held: the new subscription's slot, or -1 when the table is full.
static int AddSubscription(DeviceContext *dc, char *consumer, int want_motion, int want_input, int32_t end,
                           uint32_t *id) {
    if (dc->subscription_count > TABLE_SLOTS - 1) return -1;
    int slot = 0;
    while (slot < TABLE_SLOTS && dc->subscriptions[slot].id != 0) slot++;
    if (slot == TABLE_SLOTS) return -1;
    SubscriptionEntry &s = dc->subscriptions[slot];
    printf("get node is %d %X %X\n", slot, s.host_word1, s.host_word2);
    *id = DrawSubscriptionId(dc);
    s.id = *id;
    printf("address is %s\n", consumer);
    s.consumer_address = consumer;
    s.want_motion = (uint8_t)want_motion;
    s.want_input = (uint8_t)want_input;
    s.end_time = end;
    dc->subscription_count++;
    return slot;
}

int __ns5__Subscribe(struct soap *soap, struct _wsnt__Subscribe *req, struct _wsnt__SubscribeResponse *resp) {
    const char *consumer = req->ConsumerReference.Address;
    if (!consumer) return -1;
    EnsureReplyHeader(soap);
    if (!ConsumerAddressUsable(consumer)) {
        SetReplyHeader(soap, CLEAR_NOTHING, kFaultAction);
        return InvalidFilterFault(soap);
    }
    int want_motion, want_input;
    if (!ReadWantedTopics(req->Filter, &want_motion, &want_input)) {
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return InvalidFilterFault(soap);
    }
    DeviceContext *dc = RequestDevice(soap);
    time_t device_now = 0;
    dc->get_device_clock(&device_now, nullptr);
    time_t now = time(nullptr);
    Expiry e = ReadExpiry(req->InitialTerminationTime, now, device_now);
    if (!e.readable) {
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return InvalidTerminationTimeFault(soap);
    }
    // everything that can fail comes before the table is touched
    char *copy = strdup(consumer);
    char *address = static_cast<char *>(soap_malloc_zero(soap, ADDRESS_TEXT));
    resp->CurrentTime = ArenaValue<time_t>(soap, device_now);
    resp->TerminationTime = ArenaValue<time_t>(soap, e.sent);
    if (!copy || !address || !resp->CurrentTime || !resp->TerminationTime) {
        free(copy);
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return TableFullFault(soap);
    }

    uint32_t id = 0;
    pthread_mutex_lock(&dc->subscriptions_lock);
    int slot = AddSubscription(dc, copy, want_motion, want_input, e.stored_end, &id);
    pthread_mutex_unlock(&dc->subscriptions_lock);
    if (slot < 0) {
        free(copy);
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return TableFullFault(soap);
    }
    char host[LOCAL_ADDRESS_TEXT];
    GetLocalAddress(soap, host);
    snprintf(address, ADDRESS_TEXT, kSubscriptionAddress, host, (int)id);
    resp->SubscriptionReference.Address = address;
    SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kSubscribeAction);
    return SOAP_OK;
}

// Expiry is not tested: a subscription the host has not removed yet renews.
static bool RenewSubscription(DeviceContext *dc, uint32_t id, int32_t end) {
    bool found = false;
    pthread_mutex_lock(&dc->subscriptions_lock);
    for (SubscriptionEntry &s : dc->subscriptions) {
        if (s.id != 0 && s.id == id) {
            s.end_time = end;
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&dc->subscriptions_lock);
    return found;
}

static bool RenewPullPoint(DeviceContext *dc, uint32_t id, int64_t now, int32_t end) {
    pthread_mutex_lock(&dc->pull_points_lock);
    PullPointEntry *p = FindLivePullPoint(dc, id, now);
    if (p) p->end_time = end;
    pthread_mutex_unlock(&dc->pull_points_lock);
    return p != nullptr;
}

int __ns4__Renew(struct soap *soap, struct _wsnt__Renew *req, struct _wsnt__RenewResponse *resp) {
    DeviceContext *dc = RequestDevice(soap);
    time_t now = time(nullptr);
    time_t device_now = 0;
    dc->get_device_clock(&device_now, nullptr);
    // a nil TerminationTime is refused like an unreadable one: no header change
    if (!req->TerminationTime) return RenewTimeFault(soap);
    Expiry e = ReadExpiry(req->TerminationTime, now, device_now);
    if (!e.readable) return RenewTimeFault(soap);

    uint32_t id = 0;
    bool found = false;
    if (ReadPathId(soap->path, kSubscriptionPath, &id))
        found = RenewSubscription(dc, id, e.stored_end);
    else if (ReadPathId(soap->path, kPullPath, &id))
        found = RenewPullPoint(dc, id, now, e.stored_end);

    resp->TerminationTime = e.sent;
    resp->CurrentTime = ArenaValue<time_t>(soap, device_now);
    if (!found) {
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return NoSuchSubscriptionFault(soap);
    }
    SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kRenewAction);
    return resp->CurrentTime ? SOAP_OK : SOAP_EOM;
}

static bool EndSubscription(DeviceContext *dc, uint32_t id) {
    bool found = false;
    pthread_mutex_lock(&dc->subscriptions_lock);
    for (SubscriptionEntry &s : dc->subscriptions) {
        if (s.id != id) continue;
        s.id = 0;
        s.host_word1 = 0;
        s.host_word2 = 0;
        s.end_time = 0;
        s.host_flag1 = 0;
        s.host_flag2 = 0;
        free(s.consumer_address);
        s.consumer_address = nullptr;
        if (dc->subscription_count > 0) dc->subscription_count--;
        puts("is clear!");
        found = true;
        break;
    }
    pthread_mutex_unlock(&dc->subscriptions_lock);
    return found;
}

static bool EndPullPoint(DeviceContext *dc, uint32_t id) {
    time_t now = time(nullptr);
    pthread_mutex_lock(&dc->pull_points_lock);
    PullPointEntry *p = FindLivePullPoint(dc, id, now);
    if (p) {
        ClearPullPoint(p);
        printf("%d is clear!\n", (int)id);
    }
    pthread_mutex_unlock(&dc->pull_points_lock);
    return p != nullptr;
}

int __ns4__Unsubscribe(struct soap *soap, struct _wsnt__Unsubscribe *, struct _wsnt__UnsubscribeResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    EnsureReplyHeader(soap);
    uint32_t id = 0;
    bool found = false;
    if (ReadPathId(soap->path, kSubscriptionPath, &id)) {
        printf("id is %d\n", (int)id);
        found = id != 0 && EndSubscription(dc, id);
    } else if (ReadPathId(soap->path, kPullPath, &id)) {
        printf("id is %d\n", (int)id);
        found = id != 0 && EndPullPoint(dc, id);
    }
    if (!found) return UnsubscribeFault(soap);
    SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kUnsubscribeAction);
    return SOAP_OK;
}
