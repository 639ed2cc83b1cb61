// Pull points: created on the main port, pulled on the event port, where the
// request path names the pull point. Nothing is queued: every pull reports
// the present motion and input state of every channel. Table times are in
// the system clock; times sent to the client in the device clock.
#include "events/pull_points.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "events/event_basics.h"
#include "events/event_faults.h"
#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/request.h"
#include "soapH.h"

enum {
    PULL_EXTENSION = 10,  // seconds each pull adds to the stored expiry
    ADDRESS_TEXT = 96,
    UTC_TEXT = 40,  // six 16-bit fields at their widest
    MESSAGE_TEXT = 512,
    STATE_BITS = 32,
};

static const char kCreateAction[] =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse";
static const char kPullAction[] =
    "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse";
static const char kPullPointAddress[] = "http://%s:60987/onvif/Pull?Idx=%u";
static const char kPullPathPattern[] = "/onvif/Pull?Idx=";

// UtcTime, PropertyOperation, then the channel (twice for motion) and the state.
static const char kMotionMessage[] =
    "<tt:Message UtcTime=\"%s\" PropertyOperation=\"%s\"><tt:Source>"
    "<tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"VideoSourceConfiguration%d\"/>"
    "<tt:SimpleItem Name=\"VideoAnalyticsConfigurationToken\" Value=\"VideoAnalyticsToken%d\"/>"
    "<tt:SimpleItem Name=\"Rule\" Value=\"MyMotionDetectorRule\"/></tt:Source>"
    "<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"%s\"/></tt:Data></tt:Message>";
static const char kInputMessage[] =
    "<tt:Message UtcTime=\"%s\" PropertyOperation=\"%s\"><tt:Source>"
    "<tt:SimpleItem Name=\"InputToken\" Value=\"VideoSourceConfiguration%d\"/></tt:Source>"
    "<tt:Data><tt:SimpleItem Name=\"LogicalState\" Value=\"%s\"/></tt:Data></tt:Message>";

void ClearPullPoint(PullPointEntry *p) {
    p->id = 0;
    p->end_time = 0;
    p->host_word1 = 0;
    p->host_word2 = 0;
    p->first_pull_done = 0;
    p->pulled = 0;
}

PullPointEntry *FindLivePullPoint(DeviceContext *dc, uint32_t id, int64_t now) {
    for (PullPointEntry &p : dc->pull_points) {
        if (p.id == 0) continue;
        if (p.end_time < now) {
            ClearPullPoint(&p);
            continue;
        }
        if (p.id == id) return &p;
    }
    return nullptr;
}

// With the lock held: the first free or expired slot, TABLE_SLOTS when none.
static int ChoosePullPointSlot(DeviceContext *dc, int64_t now) {
    puts("start create pull");
    for (const PullPointEntry &p : dc->pull_points) printf("id is %d endtime is %d\n", (int)p.id, (int)p.end_time);
    int slot = 0;
    for (; slot < TABLE_SLOTS; slot++) {
        const PullPointEntry &p = dc->pull_points[slot];
        if (p.id == 0) break;
        if (p.end_time < now) {
            printf("pull id%d is timeout!!!\n", (int)p.id);
            break;
        }
    }
    printf("find id%d\n", slot);
    return slot;
}

// With the lock held: the next id after the counter that is neither 0 nor held.
static uint32_t DrawPullPointId(DeviceContext *dc) {
    for (;;) {
        if (++dc->last_pull_point_id == 0) dc->last_pull_point_id = 1;
        uint32_t id = dc->last_pull_point_id;
        printf("cur pullindex id is %d\n", (int)id);
        int holder = 0;
        while (holder < TABLE_SLOTS && dc->pull_points[holder].id != id) holder++;
        printf("find pullindex id is %d\n", holder);
        if (holder == TABLE_SLOTS) return id;
    }
}

int __ns3__CreatePullPointSubscription(struct soap *soap, struct _tev__CreatePullPointSubscription *req,
                                       struct _tev__CreatePullPointSubscriptionResponse *resp) {
    EnsureReplyHeader(soap);
    int want_motion, want_input;
    if (!ReadWantedTopics(req->Filter, &want_motion, &want_input)) {
        SetReplyHeader(soap, CLEAR_NOTHING, kFaultAction);
        return InvalidFilterFault(soap);
    }
    DeviceContext *dc = RequestDevice(soap);
    time_t device_now = 0;
    dc->get_device_clock(&device_now, nullptr);
    time_t now = time(nullptr);
    if (req->InitialTerminationTime) printf("time out is %s\n", req->InitialTerminationTime);
    int64_t end = 0;
    if (!ReadTerminationTime(req->InitialTerminationTime, device_now, &end)) {
        SetReplyHeader(soap, CLEAR_NOTHING, kFaultAction);
        return InvalidTerminationTimeFault(soap);
    }
    // allocated first, so that no failure comes after a slot is filled
    char *address = static_cast<char *>(soap_malloc_zero(soap, ADDRESS_TEXT));
    if (!address) return SOAP_EOM;

    uint32_t id = 0;
    pthread_mutex_lock(&dc->pull_points_lock);
    int slot = ChoosePullPointSlot(dc, now);
    if (slot < TABLE_SLOTS) {
        id = DrawPullPointId(dc);
        PullPointEntry &p = dc->pull_points[slot];
        ClearPullPoint(&p);
        p.id = id;
        p.end_time = StoredEnd(end, now, device_now);
        p.want_motion = (uint8_t)want_motion;
        p.want_input = (uint8_t)want_input;
    }
    pthread_mutex_unlock(&dc->pull_points_lock);
    if (slot == TABLE_SLOTS) {
        SetReplyHeader(soap, CLEAR_NOTHING, kFaultAction);
        return TableFullFault(soap);
    }
    puts("end create pull");

    char host[LOCAL_ADDRESS_TEXT];
    GetLocalAddress(soap, host);
    snprintf(address, ADDRESS_TEXT, kPullPointAddress, host, id);
    resp->SubscriptionReference.Address = address;
    resp->wsnt__CurrentTime = device_now;
    resp->wsnt__TerminationTime = SentTime(end);
    SetReplyHeader(soap, CLEAR_NOTHING, kCreateAction);
    return SOAP_OK;
}

struct PulledState {
    int32_t end_time;
    bool first_pull;
    bool want_motion, want_input;
};

// One message of a topic for a channel; false when the arena is exhausted.
static bool FillMessage(struct soap *soap, wsnt__NotificationMessageHolderType *m, bool motion, int channel,
                        bool state, const char *utc, const char *operation) {
    char text[MESSAGE_TEXT];
    const char *value = state ? "true" : "false";
    if (motion)
        snprintf(text, sizeof text, kMotionMessage, utc, operation, channel, channel, value);
    else
        snprintf(text, sizeof text, kInputMessage, utc, operation, channel, value);
    m->Topic = ArenaNew<wsnt__TopicExpressionType>(soap);
    if (!m->Topic) return false;
    m->Topic->__item = ArenaStrdup(soap, motion ? kMotionTopic : kInputTopic);
    m->Topic->Dialect = ArenaStrdup(soap, motion ? kMotionDialect : kInputDialect);
    m->Message.__any = ArenaStrdup(soap, text);
    return m->Topic->__item && m->Topic->Dialect && m->Message.__any;
}

static bool StateBit(uint32_t word, int bit) { return bit < STATE_BITS && ((word >> bit) & 1u); }

// The limit bounds the channel number as well as the count: a channel's input
// message is dropped when its motion message took the last place.
static int AddMessages(struct soap *soap, struct _tev__PullMessagesResponse *resp, int limit,
                       const PulledState &s, const char *utc) {
    const DeviceContext *dc = RequestDevice(soap);
    int per_channel = (s.want_motion ? 1 : 0) + (s.want_input ? 1 : 0);
    int channels = dc->channel_count < limit ? dc->channel_count : limit;
    if (limit <= 0 || channels <= 0 || per_channel == 0) return SOAP_OK;
    int64_t most = (int64_t)channels * per_channel;
    if (most > limit) most = limit;
    resp->wsnt__NotificationMessage = ArenaArray<wsnt__NotificationMessageHolderType>(soap, (size_t)most);
    if (!resp->wsnt__NotificationMessage) return SOAP_EOM;

    uint32_t motion = __atomic_load_n(&dc->motion_state, __ATOMIC_RELAXED);
    uint32_t input = __atomic_load_n(&dc->input_state, __ATOMIC_RELAXED);
    const char *operation = s.first_pull ? "Initialized" : "Changed";
    wsnt__NotificationMessageHolderType *m = resp->wsnt__NotificationMessage;
    int count = 0;
    for (int ch = 0; ch < channels && count < limit; ch++) {
        if (s.want_motion) {
            if (!FillMessage(soap, &m[count], true, ch, StateBit(motion, ch), utc, operation)) return SOAP_EOM;
            count++;
        }
        if (s.want_input && count < limit) {
            if (!FillMessage(soap, &m[count], false, ch, StateBit(input, ch), utc, operation)) return SOAP_EOM;
            count++;
        }
    }
    resp->__sizeNotificationMessage = count;
    return SOAP_OK;
}

// Every outcome answers: a path, id or pull point that leads nowhere gives
// both times 0 and no message.
int __ns2__PullMessages(struct soap *soap, struct _tev__PullMessages *req, struct _tev__PullMessagesResponse *resp) {
    SetReplyHeader(soap, CLEAR_MESSAGE_ID, kPullAction);
    time_t now = time(nullptr);
    uint32_t id = 0;
    if (!ReadPathId(soap->path, kPullPathPattern, &id)) return SOAP_OK;

    DeviceContext *dc = RequestDevice(soap);
    PulledState s = {};
    bool found = false;
    pthread_mutex_lock(&dc->pull_points_lock);
    if (PullPointEntry *p = FindLivePullPoint(dc, id, now)) {
        found = true;
        s.first_pull = !p->first_pull_done;
        p->first_pull_done = 1;
        p->pulled = 1;
        p->end_time = AddSeconds(p->end_time, PULL_EXTENSION);  // on the stored expiry, not on now
        s.end_time = p->end_time;
        s.want_motion = p->want_motion != 0;
        s.want_input = p->want_input != 0;
    }
    pthread_mutex_unlock(&dc->pull_points_lock);
    if (!found) return SOAP_OK;

    DMS_SYSTIME parts;
    memset(&parts, 0, sizeof parts);
    dc->get_device_clock(&resp->CurrentTime, &parts);
    resp->TerminationTime = SentTime((int64_t)resp->CurrentTime - now + s.end_time);
    char utc[UTC_TEXT];
    snprintf(utc, sizeof utc, "%d-%02d-%02dT%02d:%02d:%02dZ", parts.year, parts.month, parts.day, parts.hour,
             parts.minute, parts.second);
    return AddMessages(soap, resp, req->MessageLimit, s, utc);
}
