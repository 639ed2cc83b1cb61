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
#include "frame/onvif_server.h"
#include "frame/request.h"
#include "soapH.h"

enum { ADDRESS_TEXT = 96 };

static const char kSubscribeAction[] = "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse";
static const char kRenewAction[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse";
static const char kUnsubscribeAction[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse";
// The id is printed signed, so 4294967295 goes out as "-1"; ReadPathId maps that back to the same
// 32 bits when the client returns with the address.
static const char kSubscriptionAddress[] = "http://%s:%d/onvif/Subscription?Idx=%d";
static const char kSubscriptionPath[] = "onvif/Subscription?Idx=";
static const char kPullPath[] = "onvif/Pull?Idx=";

// Unlike InvalidTerminationTimeFault, this passes through AsSoapFault, so a 400 becomes 12 and any
// other error stays as it is. It leaves the reply header alone.
static int RenewTimeFault(struct soap *soap) {
    return AsSoapFault(SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal",
                                     "ter:InvalidFilterFaultType", "InvalidTerminationTime"));
}

static int UnsubscribeFault(struct soap *soap) {
    SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
    return AsSoapFault(SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal",
                                     "ter:InvalidFilterFaultType", "get system config failed"));
}

// The host's notifier will connect there: an absolute address, and no
// control characters (a line break, written as a character reference, would
// split the notifier's HTTP header).
static bool ConsumerAddressUsable(const char *address) {
    if (!strstr(address, "//") || !IsXmlText(address)) return false;
    // Bytes are compared unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // fall below 0x20 and get the address refused.
    for (const unsigned char *p = (const unsigned char *)address; *p; p++)
        if (*p < 0x20 || *p == 0x7f) return false;
    return true;
}

// With the lock held: the next id after the counter that is neither 0 nor held.
static uint32_t DrawSubscriptionId(DeviceContext *dc) {
    // The loop ends because at most TABLE_SLOTS ids can be held, so at most TABLE_SLOTS + 1 draws
    // are needed.
    for (;;) {
        // After 4294967295 the counter wraps to 0, which marks a free slot, so it moves on to 1.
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
    // The scan is checked apart from the count: should the two disagree, slot would otherwise
    // index one past the table.
    if (slot == TABLE_SLOTS) return -1;
    SubscriptionEntry &s = dc->subscriptions[slot];
    printf("get node is %d %X %X\n", slot, s.host_word1, s.host_word2);
    *id = DrawSubscriptionId(dc);
    s.id = *id;
    printf("address is %s\n", consumer);
    // From here the table owns the heap string, and EndSubscription frees it. On the -1 returns
    // above, the caller still owns it.
    s.consumer_address = consumer;
    s.want_motion = (uint8_t)want_motion;
    s.want_input = (uint8_t)want_input;
    s.end_time = end;
    dc->subscription_count++;
    return slot;
}

// Checks run from the address through the topics to the time, each with its own fault, so a
// refused request leaves the table unchanged. Only then is memory taken, the slot filled under the
// lock, and the address built from the id drawn there.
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
    // Both clocks are read because the request and reply use device time while the table uses
    // system time. With device_now 1000, now 5000 and a duration of 60 s, end is 1060, the reply
    // says 1060 and the slot stores 5060.
    time_t device_now = 0;
    dc->get_device_clock(&device_now, nullptr);
    time_t now = time(nullptr);
    int64_t end = 0;
    if (!ReadTerminationTime(req->InitialTerminationTime, device_now, &end)) {
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return InvalidTerminationTimeFault(soap);
    }
    // everything that can fail comes before the table is touched
    char *copy = strdup(consumer);
    char *address = static_cast<char *>(soap_malloc_zero(soap, ADDRESS_TEXT));
    resp->CurrentTime = ArenaValue<time_t>(soap, device_now);
    resp->TerminationTime = ArenaValue<time_t>(soap, SentTime(end));
    if (!copy || !address || !resp->CurrentTime || !resp->TerminationTime) {
        // The copy comes from strdup, not the arena, since the table keeps it beyond this request.
        // It may be null here, which free accepts.
        free(copy);
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return TableFullFault(soap);
    }

    uint32_t id = 0;
    pthread_mutex_lock(&dc->subscriptions_lock);
    // Slot choice, id draw and filling share one lock hold, so two requests cannot take the same
    // slot or id.
    int slot = AddSubscription(dc, copy, want_motion, want_input, StoredEnd(end, now, device_now), &id);
    pthread_mutex_unlock(&dc->subscriptions_lock);
    if (slot < 0) {
        // No slot took the copy. After a successful add, freeing it would leave the table with a
        // dangling pointer.
        free(copy);
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return TableFullFault(soap);
    }
    char host[LOCAL_ADDRESS_TEXT];
    GetLocalAddress(soap, host);
    snprintf(address, ADDRESS_TEXT, kSubscriptionAddress, host, ONVIF_EVENT_PORT, (int)id);
    resp->SubscriptionReference.Address = address;
    SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kSubscribeAction);
    return SOAP_OK;
}

// Expiry is not tested: a subscription the host has not removed yet renews.
static bool RenewSubscription(DeviceContext *dc, uint32_t id, int32_t end) {
    bool found = false;
    pthread_mutex_lock(&dc->subscriptions_lock);
    for (SubscriptionEntry &s : dc->subscriptions) {
        // ReadPathId gives 0 for an unreadable number and free slots hold 0, so without the first
        // test such a path would renew a free slot.
        if (s.id != 0 && s.id == id) {
            s.end_time = end;
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&dc->subscriptions_lock);
    return found;
}

// Unlike a subscription, a pull point past its end cannot be renewed: the walk clears it and the
// result is false. The new end replaces the stored one, so a renewal can also shorten it.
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
    int64_t end = 0;
    // The null test must come first, because ReadTerminationTime takes an absent time as 10 s from
    // now.
    if (!req->TerminationTime || !ReadTerminationTime(req->TerminationTime, device_now, &end))
        return RenewTimeFault(soap);
    const int32_t stored_end = StoredEnd(end, now, device_now);

    uint32_t id = 0;
    bool found = false;
    // The path chooses the table. The two kinds draw ids from separate counters, so the same
    // number can name one of each; an id missing among subscriptions is not looked up among pull
    // points.
    if (ReadPathId(soap->path, kSubscriptionPath, &id))
        found = RenewSubscription(dc, id, stored_end);
    else if (ReadPathId(soap->path, kPullPath, &id))
        found = RenewPullPoint(dc, id, now, stored_end);

    resp->TerminationTime = SentTime(end);
    resp->CurrentTime = ArenaValue<time_t>(soap, device_now);
    if (!found) {
        SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kFaultAction);
        return NoSuchSubscriptionFault(soap);
    }
    SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kRenewAction);
    return resp->CurrentTime ? SOAP_OK : SOAP_EOM;
}

// The id must not be 0: it would match the first free slot and lower the count for nothing.
// Unsubscribe tests for that before calling.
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
        // Freed under the lock, since the host reads the table under it while sending. The pointer
        // is then nulled so that the free slot keeps no stale address.
        free(s.consumer_address);
        s.consumer_address = nullptr;
        // AddSubscription refuses when this count reaches TABLE_SLOTS, so each removal must lower
        // it; the test keeps it from going below zero.
        if (dc->subscription_count > 0) dc->subscription_count--;
        puts("is clear!");
        found = true;
        break;
    }
    pthread_mutex_unlock(&dc->subscriptions_lock);
    return found;
}

// An expired pull point counts as not found: the walk clears it on the way, and the client gets
// the fault although the slot is now free.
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
    // One fault answers a path of neither kind, an id that reads as 0 and an id that no entry
    // holds.
    if (!found) return UnsubscribeFault(soap);
    SetReplyHeader(soap, CLEAR_REPLY_TO_AND_TO, kUnsubscribeAction);
    return SOAP_OK;
}
