// Pull points: created on the main port, pulled on the event port, where the
// request path names the pull point. Each pull point remembers the motion
// and input state it last reported per channel: its first pull (and the
// first after a synchronisation point) reports every channel, later ones
// only what differs, and a pull with nothing to report waits for a change.
// Nothing is queued: a state that changes and changes back between two
// looks is not seen. Table times are in the system clock; times sent to
// the client in the device clock.
#include "events/pull_points.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "events/event_basics.h"
#include "events/event_faults.h"
#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/onvif_server.h"
#include "frame/request.h"
#include "soapH.h"

enum {
    PULL_EXTENSION = 10,  // seconds each pull adds to the stored expiry
    ADDRESS_TEXT = 96,
    UTC_TEXT = 40,  // six 16-bit fields at their widest
    MESSAGE_TEXT = 512,
    STATE_BITS = 32,
    // The longest a pull waits for a change, whatever its Timeout asks: the
    // event port serves one connection at a time.
    PULL_WAIT_CEILING_MS = 10000,
    PULL_WAIT_STEP_MS = 20,  // how often a waiting pull looks at the state words
};

static const char kCreateAction[] =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse";
static const char kPullAction[] =
    "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse";
static const char kSetSynchronizationPointAction[] =
    "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse";
static const char kPullPointAddress[] = "http://%s:%d/onvif/Pull?Idx=%u";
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
    snprintf(address, ADDRESS_TEXT, kPullPointAddress, host, ONVIF_EVENT_PORT, id);
    resp->SubscriptionReference.Address = address;
    resp->wsnt__CurrentTime = device_now;
    resp->wsnt__TerminationTime = SentTime(end);
    SetReplyHeader(soap, CLEAR_NOTHING, kCreateAction);
    return SOAP_OK;
}

// What a pull point last reported of one topic. Channels below 32 have a
// state bit each: known marks the reported ones, value holds what was
// reported. Channels from 32 on always read false and are reported in
// channel order, so the reported ones are always the first `beyond`.
struct TopicReport {
    uint32_t known;
    uint32_t value;
    int32_t beyond;
};

struct PullPointReport {
    const DeviceContext *dc;  // with id: the pull point it belongs to
    uint32_t id;
    TopicReport motion, input;
};

// One per pull-point slot; a slot taken by a new pull point starts afresh at
// its first pull. The device record has no room for it. Only PullMessages
// and SetSynchronizationPoint touch it, and the host runs both on its one
// event-port thread, as it does with the event context.
static PullPointReport reported[TABLE_SLOTS];

struct PulledState {
    int slot;
    uint32_t id;
    int32_t end_time;
    bool want_motion, want_input;
};

struct StateWords {
    uint32_t motion, input;
};

static StateWords ReadStateWords(const DeviceContext *dc) {
    return {__atomic_load_n(&dc->motion_state, __ATOMIC_RELAXED),
            __atomic_load_n(&dc->input_state, __ATOMIC_RELAXED)};
}

static bool StateBit(uint32_t word, int bit) { return bit < STATE_BITS && ((word >> bit) & 1u); }

// The PropertyOperation of channel ch's message in state on; NULL when the
// pull point has reported that state already.
static const char *OperationOf(const TopicReport &r, int ch, bool on) {
    if (ch >= STATE_BITS) return ch - STATE_BITS < r.beyond ? nullptr : "Initialized";
    uint32_t bit = 1u << ch;
    if (!(r.known & bit)) return "Initialized";
    return ((r.value & bit) != 0) != on ? "Changed" : nullptr;
}

static void Remember(TopicReport *r, int ch, bool on) {
    if (ch >= STATE_BITS) {
        r->beyond = std::max(r->beyond, ch - STATE_BITS + 1);
        return;
    }
    uint32_t bit = 1u << ch;
    r->known |= bit;
    r->value = on ? r->value | bit : r->value & ~bit;
}

// Calls each(channel, motion, on, operation) for every message the pull
// point owes, in reply order, and returns how many. The limit bounds the
// channel number as well as the count: a channel's input message is dropped
// when its motion message took the last place.
template <typename Each>
static int ForEachOwed(const PullPointReport &r, const PulledState &s, StateWords w, int channels, int limit,
                       Each each) {
    int count = 0;
    for (int ch = 0; ch < channels && count < limit; ch++) {
        if (s.want_motion) {
            bool on = StateBit(w.motion, ch);
            if (const char *op = OperationOf(r.motion, ch, on)) {
                each(ch, true, on, op);
                count++;
            }
        }
        if (s.want_input && count < limit) {
            bool on = StateBit(w.input, ch);
            if (const char *op = OperationOf(r.input, ch, on)) {
                each(ch, false, on, op);
                count++;
            }
        }
    }
    return count;
}

static int CountOwed(const PullPointReport &r, const PulledState &s, StateWords w, int channels, int limit) {
    return ForEachOwed(r, s, w, channels, limit, [](int, bool, bool, const char *) {});
}

// With the lock held: the live pull point of id, extended and marked pulled.
static bool TakePull(DeviceContext *dc, uint32_t id, int64_t now, PulledState *s) {
    PullPointEntry *p = FindLivePullPoint(dc, id, now);
    if (!p) return false;
    s->slot = (int)(p - dc->pull_points);
    s->id = p->id;
    PullPointReport &r = reported[s->slot];
    if (!p->first_pull_done || r.dc != dc || r.id != p->id) r = PullPointReport{dc, p->id, {}, {}};
    p->first_pull_done = 1;
    p->pulled = 1;
    p->end_time = AddSeconds(p->end_time, PULL_EXTENSION);  // on the stored expiry, not on now
    s->end_time = p->end_time;
    s->want_motion = p->want_motion != 0;
    s->want_input = p->want_input != 0;
    return true;
}

// How long a pull with nothing to report waits: its Timeout, within the pull
// point's remaining time and the ceiling.
static int64_t WaitMs(const char *timeout, int64_t remaining_s) {
    int64_t ms = timeout ? (int64_t)ParseDuration(timeout) * 1000 : 0;
    return std::max<int64_t>(0, std::min<int64_t>({ms, remaining_s * 1000, PULL_WAIT_CEILING_MS}));
}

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

// The owed messages into the response; what they report becomes the pull
// point's memory only when all of them are built.
static int AddMessages(struct soap *soap, struct _tev__PullMessagesResponse *resp, const PulledState &s,
                       StateWords w, int channels, int limit, const char *utc) {
    const PullPointReport &r = reported[s.slot];
    int owed = CountOwed(r, s, w, channels, limit);
    if (owed == 0) return SOAP_OK;
    resp->wsnt__NotificationMessage = ArenaArray<wsnt__NotificationMessageHolderType>(soap, (size_t)owed);
    if (!resp->wsnt__NotificationMessage) return SOAP_EOM;
    PullPointReport next = r;
    int count = 0;
    bool built = true;
    ForEachOwed(r, s, w, channels, limit, [&](int ch, bool motion, bool on, const char *op) {
        wsnt__NotificationMessageHolderType *m = &resp->wsnt__NotificationMessage[count++];
        built = built && FillMessage(soap, m, motion, ch, on, utc, op);
        Remember(motion ? &next.motion : &next.input, ch, on);
    });
    if (!built) return SOAP_EOM;
    resp->__sizeNotificationMessage = count;
    reported[s.slot] = next;
    return SOAP_OK;
}

// A path, id or pull point that leads nowhere gets the fault Renew answers
// for it, so that the client creates a new pull point. With nothing to
// report the pull waits for a change, and answers as soon as another client
// waits on the event port, which it would otherwise hold up.
int __ns2__PullMessages(struct soap *soap, struct _tev__PullMessages *req, struct _tev__PullMessagesResponse *resp) {
    time_t now = time(nullptr);
    DeviceContext *dc = RequestDevice(soap);
    uint32_t id = 0;
    PulledState s = {};
    bool found = false;
    if (ReadPathId(soap->path, kPullPathPattern, &id)) {
        pthread_mutex_lock(&dc->pull_points_lock);
        found = TakePull(dc, id, now, &s);
        pthread_mutex_unlock(&dc->pull_points_lock);
    }
    if (!found) {
        SetReplyHeader(soap, CLEAR_MESSAGE_ID, kFaultAction);
        return NoSuchSubscriptionFault(soap);
    }
    SetReplyHeader(soap, CLEAR_MESSAGE_ID, kPullAction);

    const int limit = req->MessageLimit;
    const int channels = std::min(dc->channel_count, limit);
    const PullPointReport &r = reported[s.slot];
    StateWords w = ReadStateWords(dc);
    if (channels > 0 && CountOwed(r, s, w, channels, limit) == 0) {
        const int64_t deadline = MonotonicMs() + WaitMs(req->Timeout, (int64_t)s.end_time - now);
        for (bool another = false; !another;) {
            int64_t left = deadline - MonotonicMs();
            if (left <= 0) break;
            another = WaitForAnotherConnection(soap, (int)std::min<int64_t>(left, PULL_WAIT_STEP_MS));
            w = ReadStateWords(dc);
            if (CountOwed(r, s, w, channels, limit) > 0) break;
        }
        now = time(nullptr);
    }

    DMS_SYSTIME parts;
    memset(&parts, 0, sizeof parts);
    dc->get_device_clock(&resp->CurrentTime, &parts);
    resp->TerminationTime = SentTime((int64_t)resp->CurrentTime - now + s.end_time);
    char utc[UTC_TEXT];
    snprintf(utc, sizeof utc, "%d-%02d-%02dT%02d:%02d:%02dZ", parts.year, parts.month, parts.day, parts.hour,
             parts.minute, parts.second);
    return AddMessages(soap, resp, s, w, channels, limit, utc);
}

// The next pull of the pull point reports every channel again, as its first
// did; the record's slot is left as it is.
int __ns2__SetSynchronizationPoint(struct soap *soap, struct _tev__SetSynchronizationPoint *,
                                   struct _tev__SetSynchronizationPointResponse *) {
    SetReplyHeader(soap, CLEAR_NOTHING, kSetSynchronizationPointAction);
    DeviceContext *dc = RequestDevice(soap);
    uint32_t id = 0;
    if (!ReadPathId(soap->path, kPullPathPattern, &id) || id == 0) return SOAP_OK;
    pthread_mutex_lock(&dc->pull_points_lock);
    for (int slot = 0; slot < TABLE_SLOTS; slot++)
        if (dc->pull_points[slot].id == id) reported[slot] = PullPointReport{};
    pthread_mutex_unlock(&dc->pull_points_lock);
    return SOAP_OK;
}
