// Pull points: the ten-slot table with its ids and locks, the two clocks,
// the termination-time forms, the expiry and its extension by pulls, and
// the pulled messages built from the host's motion and input words: every
// channel first, then only changes, waiting for one when there is none.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <mutex>
#include <set>
#include <vector>

#include "tests/events/event_test_support.h"

namespace {

const char kAddress[] = "127.0.0.82";
const char kFaultUri[] = "http://www.w3.org/2005/08/addressing/soap/fault";
const char kPullAction[] = "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse";

// Only sent to paths that name no held pull point, so its PT10S never takes effect here; the test
// wants the fault Renew gives for the same path.
std::string RenewBody() { return "<wsnt:Renew><wsnt:TerminationTime>PT10S</wsnt:TerminationTime></wsnt:Renew>"; }

// Two ways into the library meet in the one dc: Create goes through Call on the main port,
// PostEvent through the event port. Slot and ExpireSlot then reach the table directly, which lets
// a test check what a reply does not show and age an entry without sleeping.
class PullPointTest : public EventPortFixture {
  protected:
    PullPointTest() : EventPortFixture(kAddress) {}

    // Creates a pull point on the main port; its request path, "" on failure.
    std::string Create(const std::string &filter = "", const std::string &itt = "") {
        Reply r = Call(AuthEnvelope(CreatePullPointBody(filter, itt)));
        // Kept before the status is looked at, so a test can read the times of a success as well
        // as the body of a refusal.
        last_create = r;
        // Host and port are cut off, leaving a path such as "/onvif/Pull?Idx=1" that goes straight
        // into PostEvent.
        return r.status == 200 ? PathOf(ElementText(r.body, "Address")) : "";
    }
    // Hands out a copy taken under the lock, so the caller compares fields that belong to one
    // moment and holds no lock while it does. Calling it with pull_points_lock already held would
    // block on a default mutex.
    PullPointEntry Slot(int i) {
        pthread_mutex_lock(&dc.pull_points_lock);
        PullPointEntry p = dc.pull_points[i];
        pthread_mutex_unlock(&dc.pull_points_lock);
        return p;
    }
    void ExpireSlot(int i) {
        pthread_mutex_lock(&dc.pull_points_lock);
        // end_time is in the system clock, so the device offset plays no part. The id stays: the
        // entry still looks held until a request comes along and finds it past its end.
        dc.pull_points[i].end_time = (int32_t)time(nullptr) - 2;
        pthread_mutex_unlock(&dc.pull_points_lock);
    }
    Reply last_create;
};

// The topics of the messages in order: "M0" motion of channel 0, "I1" input of channel 1.
std::vector<std::string> Messages(const std::string &raw) {
    std::vector<std::string> out;
    // The space after the tag name demands an attribute and keeps longer element names with the
    // same beginning out. Searching on from at + 1 finds the next start tag, so the list keeps the
    // order of the reply.
    for (size_t at = raw.find("<tt:Message "); at != std::string::npos; at = raw.find("<tt:Message ", at + 1)) {
        size_t end = raw.find("</tt:Message>", at);
        std::string m = raw.substr(at, end - at);
        // Whatever lacks IsMotion counts as an input message, so "I" is not proof that
        // LogicalState is there; the tests that care look for that name themselves.
        bool motion = m.find("IsMotion") != std::string::npos;
        const std::string token = "Value=\"VideoSourceConfiguration";
        size_t v = m.find(token);
        // Takes the characters between the token's fixed part and the closing quote:
        // VideoSourceConfiguration12 gives "12". A message without the token gives "?", which
        // matches no expected list and so shows up as a failure.
        std::string ch = v == std::string::npos ? "?" : m.substr(v + token.size(), m.find('"', v + token.size()) - (v + token.size()));
        out.push_back((motion ? "M" : "I") + ch);
    }
    return out;
}

TEST_F(PullPointTest, CreateHandsOutAnAddressAndTheDeviceTimes) {
    HostSetClockOffset(3600);  // device clock an hour ahead of the system clock
    long long now = time(nullptr);
    ASSERT_EQ(Create(), "/onvif/Pull?Idx=1");
    const std::string &body = last_create.body;
    long long current = XsdTime(ElementText(body, "CurrentTime"));
    EXPECT_NEAR(current, now + 3600, 2);
    EXPECT_EQ(XsdTime(ElementText(body, "TerminationTime")), current + 10);
    EXPECT_EQ(ActionOf(last_create.raw),
              "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse");
    PullPointEntry p = Slot(0);
    EXPECT_EQ(p.id, 1u);
    EXPECT_NEAR(p.end_time, now + 10, 2);  // the table keeps the system clock
    EXPECT_EQ(p.want_motion + p.want_input, 2);

    const struct {
        const char *itt;
        long long lifetime;  // from CurrentTime; -1: at sent, absolute
        const char *sent;
    } lifetimes[] = {
        {"PT60S", 60, nullptr},
        {"PT1H", 3600, nullptr},
        {"P99999999999Y", INT32_MAX, nullptr},  // the saturated duration, sent past 2038 as time_t allows
        {"P31Y", 31LL * 31556926, nullptr},     // past the record's 2038
        {"2030-01-01T00:00:00Z", -1, "2030-01-01T00:00:00Z"},
        {"2030-01-01T08:00:00+08:00", -1, "2030-01-01T00:00:00Z"},
        {"2029-12-31T19:00:00.25-05:00", -1, "2030-01-01T00:00:00Z"},
    };
    for (const auto &c : lifetimes) {
        std::string path = Create("", c.itt);
        ASSERT_NE(path, "") << c.itt << last_create.raw;
        long long cur = XsdTime(ElementText(last_create.body, "CurrentTime"));
        std::string term = ElementText(last_create.body, "TerminationTime");
        int32_t end = 0;
        for (int i = 0; i < TABLE_SLOTS; i++)
            if (Slot(i).id == (uint32_t)atoll(path.c_str() + 16)) end = Slot(i).end_time;
        if (c.sent) {
            EXPECT_EQ(term, c.sent) << c.itt;
            EXPECT_NEAR(end, XsdTime(c.sent) - 3600, 2) << c.itt;  // the table keeps the system clock
        } else {
            EXPECT_EQ(XsdTime(term), AsSent(cur + c.lifetime)) << c.itt;
            EXPECT_NEAR(end, std::min<long long>(now + c.lifetime, INT32_MAX), 2) << c.itt;
        }
        // pulls report the same end as the creation, past 2038 too, with each pull's 10 s
        const long long created_end = c.sent ? XsdTime(c.sent) : cur + c.lifetime;
        for (int pull = 1; pull <= 2; pull++) {
            EventReply r = PostEvent(path, PullBody(10));
            EXPECT_EQ(XsdTime(ElementText(r.raw, "TerminationTime")), AsSent(created_end + 10 * pull)) << c.itt;
        }
        EXPECT_EQ(PostEvent(path, "<wsnt:Unsubscribe/>").status, 200);
    }

    // a time meant as absolute that does not read is refused, and nothing is taken
    uint32_t drawn = dc.last_pull_point_id;
    for (const char *itt : {"2030-01-01Z", "2030-01-01T00:00:00+25:00"}) {
        Reply r = Call(AuthEnvelope(CreatePullPointBody("", itt)));
        EXPECT_EQ(r.status, 400) << itt;
        EXPECT_NE(r.body.find("ter:InvalidTerminationTime"), std::string::npos) << r.body;
        EXPECT_EQ(ElementText(r.body, "Text"), "InvalidTerminationTime");
        EXPECT_EQ(ActionOf(r.raw), kFaultUri);
    }
    EXPECT_EQ(dc.last_pull_point_id, drawn);
    for (int i = 1; i < TABLE_SLOTS; i++) EXPECT_EQ(Slot(i).id, 0u);
}

TEST_F(PullPointTest, PullsReportEveryChannelFirstThenOnlyChanges) {
    HostSetClockOffset(-86400);
    dc.channel_count = 2;
    dc.motion_state = 0x2;  // channel 1 moving
    dc.input_state = 0x1;   // input 0 active
    std::string path = Create();
    ASSERT_FALSE(path.empty());

    EventReply first = PostEvent(path, PullBody(10));
    ASSERT_EQ(first.status, 200) << first.raw;
    // The order is by channel, motion before input within each, and idle channels are reported
    // too: a first pull gives the whole state, not just the active bits.
    EXPECT_EQ(Messages(first.raw), (std::vector<std::string>{"M0", "I0", "M1", "I1"})) << first.raw;
    EXPECT_EQ(Count(first.raw, "PropertyOperation=\"Initialized\""), 4u);
    EXPECT_NE(first.raw.find("Name=\"IsMotion\" Value=\"false\"/></tt:Data></tt:Message><"), std::string::npos);
    size_t m1 = first.raw.find("Value=\"VideoAnalyticsToken1\"");
    ASSERT_NE(m1, std::string::npos);
    EXPECT_EQ(first.raw.find("Name=\"IsMotion\" Value=\"true\"", m1) != std::string::npos, true);
    size_t i0 = first.raw.find("Name=\"InputToken\" Value=\"VideoSourceConfiguration0\"");
    ASSERT_NE(i0, std::string::npos);
    // The left side is the first active input message at or after input 0's token, the right side
    // the first LogicalState of all. They agree only if the very first input message comes after
    // that token and says true.
    EXPECT_EQ(first.raw.find("Name=\"LogicalState\" Value=\"true\"", i0),
              first.raw.find("Name=\"LogicalState\""));  // the first input message is the active one
    // Each topic goes out in a dialect of its own: motion in the ONVIF one, input in the WS-Topics
    // one. The filters of the other tests pair them the same way.
    EXPECT_NE(first.raw.find("<wsnt:Topic Dialect=\"" + std::string(kOnvifDialect) + "\">" + kMotion + "</wsnt:Topic>"),
              std::string::npos);
    EXPECT_NE(first.raw.find("<wsnt:Topic Dialect=\"" + std::string(kWsTopicsDialect) + "\">" + kInput + "</wsnt:Topic>"),
              std::string::npos);
    EXPECT_EQ(ActionOf(first.raw), kPullAction);

    // times in the device clock; UtcTime is CurrentTime's instant
    long long current = XsdTime(ElementText(first.raw, "CurrentTime"));
    EXPECT_NEAR(current, (long long)time(nullptr) - 86400, 2);
    size_t utc = first.raw.find("UtcTime=\"");
    // The 9 skips UtcTime=" and the 20 is the length of a time such as 2030-01-01T00:00:00Z.
    EXPECT_EQ(XsdTime(first.raw.substr(utc + 9, 20)), current);
    // The remaining lifetime is the same in both clocks, since the offset cancels out in the
    // difference. That allows comparing a reply in device time with a table in system time.
    EXPECT_NEAR(XsdTime(ElementText(first.raw, "TerminationTime")) - current,
                (long long)Slot(0).end_time - (long long)time(nullptr), 1);

    // later pulls report only what differs from what this pull point reported
    dc.motion_state = 0;
    // The motion word went from 0x2 to 0, so bit 1 alone differs: one message, for channel 1, now
    // false. Channel 0 was reported as still and stays silent.
    EventReply second = PostEvent(path, PullBody(10));
    EXPECT_EQ(Messages(second.raw), (std::vector<std::string>{"M1"})) << second.raw;
    EXPECT_EQ(Count(second.raw, "PropertyOperation=\"Changed\""), 1u);
    EXPECT_EQ(Count(second.raw, "Name=\"IsMotion\" Value=\"false\""), 1u);
    EXPECT_EQ(Slot(0).pulled, 1);
    // Nothing moved since the last pull. With the default timeout PT0S that is an ordinary 200
    // reply with its times and no messages, not a fault.
    EventReply idle = PostEvent(path, PullBody(10));
    ASSERT_EQ(idle.status, 200) << idle.raw;
    EXPECT_TRUE(Messages(idle.raw).empty()) << idle.raw;
    EXPECT_NEAR(XsdTime(ElementText(idle.raw, "CurrentTime")), (long long)time(nullptr) - 86400, 2);
    dc.input_state = 0x3;
    dc.motion_state = 0x1;
    // Input went from 0x1 to 0x3 and motion from 0 to 0x1: input 1 and channel 0 rose, input 0
    // stood. Hence M0 and I1, both true.
    EventReply third = PostEvent(path, PullBody(10));
    EXPECT_EQ(Messages(third.raw), (std::vector<std::string>{"M0", "I1"})) << third.raw;
    EXPECT_EQ(Count(third.raw, "PropertyOperation=\"Changed\""), 2u);
    EXPECT_EQ(Count(third.raw, "Value=\"true\""), 2u);
}

// Pull points remember apart; a limit that cuts a pull short leaves the rest
// owed to the next one, never reported before as "Initialized".
TEST_F(PullPointTest, EachPullPointRemembersWhatItReported) {
    dc.channel_count = 2;
    std::string a = Create(), b = Create();
    EXPECT_EQ(Messages(PostEvent(a, PullBody(10)).raw).size(), 4u);
    EXPECT_EQ(Messages(PostEvent(b, PullBody(10)).raw).size(), 4u);
    dc.motion_state = 0x1;
    EXPECT_EQ(Messages(PostEvent(a, PullBody(10)).raw), (std::vector<std::string>{"M0"}));
    dc.motion_state = 0;
    // The pull before told this pull point of motion on channel 0, so the fall back to 0 is a
    // change for it.
    EXPECT_EQ(Messages(PostEvent(a, PullBody(10)).raw), (std::vector<std::string>{"M0"}));
    // b last reported "no motion" and there is none: the change came and went unseen
    EXPECT_TRUE(Messages(PostEvent(b, PullBody(10)).raw).empty());

    std::string c = Create();
    // All rows pull from the one pull point c, so each depends on what the rows before reported;
    // reordering them changes the expected lists. Limit 1 gives just M0, limit 3 then the three
    // messages still owed. Motion 0x3 with limit 1 looks at channel 0 only, and the next pull with
    // limit 2 brings M1.
    const struct {
        uint32_t motion;
        int limit;
        std::vector<std::string> messages;
        size_t initialized;
    } pulls[] = {
        {0, 1, {"M0"}, 1},
        {0, 3, {"I0", "M1", "I1"}, 3},
        {0x1, 10, {"M0"}, 0},
        {0x3, 1, {}, 0},      // the limit bounds the channel number: channel 1 waits
        {0x3, 2, {"M1"}, 0},  // channel 0 stands as last reported
    };
    for (const auto &p : pulls) {
        dc.motion_state = p.motion;
        EventReply r = PostEvent(c, PullBody(p.limit));
        EXPECT_EQ(Messages(r.raw), p.messages) << r.raw;
        EXPECT_EQ(Count(r.raw, "\"Initialized\""), p.initialized) << r.raw;
        EXPECT_EQ(Count(r.raw, "\"Changed\""), p.messages.size() - p.initialized) << r.raw;
    }
}

bool NoSubscribe(const EventReply &r);

// Nothing to report: the pull waits up to its Timeout for a change, to the
// millisecond, and clients that come and go meanwhile do not end its wait.
TEST_F(PullPointTest, PullWaitsForAChangeUntilItsTimeout) {
    std::string path = Create();
    StartServing();
    ASSERT_EQ(Messages(PostEvent(path, PullBody(10)).raw).size(), 2u);
    enum Meanwhile { NOTHING, MOTION, CLIENTS };
    const struct {
        const char *timeout;
        Meanwhile meanwhile;
        long min_ms, max_ms;
        std::vector<std::string> messages;
    } cases[] = {
        {"PT1S", NOTHING, 900, 5000, {}},
        {"PT4S", NOTHING, 3900, 9000, {}},  // beyond the request's 3 s: the wait is not its receipt
        {"PT0S", NOTHING, 0, 2000, {}},
        {"-PT5S", NOTHING, 0, 2000, {}},
        {"PT0.5S", NOTHING, 450, 4000, {}},  // to the millisecond: the fraction is no 5 s
        {"PT5S", MOTION, 100, 4000, {"M0"}},
        // connections that close at once, and one that never finishes its request
        {"PT3S", CLIENTS, 2900, 9000, {}},
    };
    for (const auto &c : cases) {
        std::thread meanwhile([&] {
            if (c.meanwhile == NOTHING) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (c.meanwhile == MOTION) {
                __atomic_store_n(&dc.motion_state, dc.motion_state ^ 1u, __ATOMIC_RELEASE);
                return;
            }
            Pending partial = Begin("POST " + path + " HTTP/1.1\r\n");
            for (int i = 0; i < 50; i++) close(Begin("").fd);
            Await(partial, 5000);
        });
        EventReply r = PostEvent(path, PullBody(10, c.timeout));
        long ms = last_elapsed_ms;
        meanwhile.join();
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(Messages(r.raw), c.messages) << c.timeout << " " << r.raw;
        EXPECT_GE(ms, c.min_ms) << c.timeout;
        EXPECT_LE(ms, c.max_ms) << c.timeout;
        // the times are those of the answer, not of the request
        EXPECT_NEAR(XsdTime(ElementText(r.raw, "CurrentTime")), (long long)time(nullptr), 1);
        EXPECT_NEAR(XsdTime(ElementText(r.raw, "TerminationTime")), (long long)Slot(0).end_time, 1);
    }
}

// A waiting pull is answered at once when its pull point changes: a second
// pull of it (with nothing; the second waits on), a synchronisation point
// (every state as "Initialized"), Unsubscribe or expiry (the fault of a
// pull point that is gone). A client that leaves while its pull waits takes
// nothing with it. Each "at once" is well before the 8 s the pull asked.
TEST_F(PullPointTest, AWaitingPullIsAnsweredWhenItsPullPointChanges) {
    StartServing();
    std::string a = Create(), b = Create();
    ASSERT_EQ(Messages(PostEvent(a, PullBody(10)).raw).size(), 2u);
    ASSERT_EQ(Messages(PostEvent(b, PullBody(10)).raw).size(), 2u);
    auto pull = [&](const std::string &path) { return Begin(Request(path, AuthEnvelope(PullBody(10, "PT8S")))); };
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    const long kAtOnce = 4000;

    Pending first = pull(a);
    settle();
    Pending second = pull(a);
    Answer cut = Await(first);
    EXPECT_EQ(cut.reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << cut.reply;
    EXPECT_TRUE(Messages(cut.reply).empty()) << cut.reply;
    EXPECT_LT(cut.elapsed_ms, kAtOnce);
    settle();
    __atomic_store_n(&dc.motion_state, 1u, __ATOMIC_RELEASE);
    Answer news = Await(second);
    EXPECT_EQ(Messages(news.reply), (std::vector<std::string>{"M0"})) << news.reply;
    EXPECT_EQ(Count(news.reply, "\"Changed\""), 1u);
    EXPECT_LT(news.elapsed_ms, kAtOnce + 300);

    // the client of a leaves while its pull waits; b's pull is served on
    EXPECT_EQ(Messages(PostEvent(b, PullBody(10, "PT0S")).raw), (std::vector<std::string>{"M0"}));
    Pending gone = pull(a);
    settle();
    close(gone.fd);
    Pending other = pull(b);
    settle();
    __atomic_store_n(&dc.input_state, 1u, __ATOMIC_RELEASE);
    Answer b_news = Await(other);
    EXPECT_EQ(Messages(b_news.reply), (std::vector<std::string>{"I0"})) << b_news.reply;
    EXPECT_LT(b_news.elapsed_ms, kAtOnce);
    EXPECT_EQ(Messages(PostEvent(a, PullBody(10, "PT0S")).raw), (std::vector<std::string>{"I0"}));

    Pending waiting = pull(a);
    settle();
    EXPECT_EQ(PostEvent(a, "<tev:SetSynchronizationPoint/>").status, 200);
    Answer synced = Await(waiting);
    EXPECT_EQ(Messages(synced.reply), (std::vector<std::string>{"M0", "I0"})) << synced.reply;
    EXPECT_EQ(Count(synced.reply, "\"Initialized\""), 2u);
    EXPECT_LT(synced.elapsed_ms, kAtOnce);

    waiting = pull(b);
    settle();
    EXPECT_EQ(PostEvent(b, "<wsnt:Unsubscribe/>").status, 200);
    Answer ended = Await(waiting);
    EXPECT_TRUE(NoSubscribe(EventReply{400, ended.reply})) << ended.reply;
    EXPECT_LT(ended.elapsed_ms, kAtOnce);

    // a expires and the host sweeps it; a new pull point takes its slot at once
    waiting = pull(a);
    settle();
    ExpireSlot(0);
    HostExpireSubscriptions(&dc, time(nullptr));
    std::string c = Create();
    ASSERT_EQ(Slot(0).id, (uint32_t)atoll(c.c_str() + 16));
    Answer expired = Await(waiting);
    EXPECT_TRUE(NoSubscribe(EventReply{400, expired.reply})) << expired.reply;
    EXPECT_LT(expired.elapsed_ms, kAtOnce);
    EXPECT_EQ(Messages(PostEvent(c, PullBody(10)).raw).size(), 2u);  // c starts afresh
}

TEST_F(PullPointTest, MessageLimitBoundsChannelsAndCount) {
    const std::string motion = TopicFilter(kOnvifDialect, kMotion), input = TopicFilter(kWsTopicsDialect, kInput);
    // The limit works twice: it caps the number of messages, and only channels numbered below it
    // are looked at. Two channels with limit 3 give M0, I0, M1 by the count. Zero and negative
    // limits still get a 200 reply, with no messages.
    const struct {
        int channels;
        std::string filter;
        int limit;
        std::vector<std::string> messages;
    } cases[] = {
        {1, "", 1, {"M0"}},
        {1, "", 2, {"M0", "I0"}},
        {1, "", 5, {"M0", "I0"}},
        {2, "", 2, {"M0", "I0"}},
        {2, "", 3, {"M0", "I0", "M1"}},
        {2, input, 10, {"I0", "I1"}},
        {3, motion, 2, {"M0", "M1"}},  // the limit bounds the channel number as well
        {2, motion + input, 4, {"M0", "I0", "M1", "I1"}},
        {1, "", 0, {}},
        {1, "", -3, {}},
        {40, motion, 40, {}},  // filled below: channels past the state words' 32 bits
    };
    for (const auto &c : cases) {
        dc.channel_count = c.channels;
        dc.motion_state = 0xffffffffu;
        std::string path = Create(c.filter);
        ASSERT_FALSE(path.empty());
        EventReply r = PostEvent(path, PullBody(c.limit));
        ASSERT_EQ(r.status, 200) << r.raw;
        if (c.channels == 40) {
            EXPECT_EQ(Messages(r.raw).size(), 40u);
            // All 32 bits of the motion word are set, so channels 0 to 31 report true. Channels 32
            // to 39 have no bit and are reported all the same, as not moving: 40 messages, 32 of
            // them true.
            EXPECT_EQ(Count(r.raw, "Name=\"IsMotion\" Value=\"true\""), 32u);
        } else {
            EXPECT_EQ(Messages(r.raw), c.messages) << c.channels << " channels, limit " << c.limit;
        }
        // There are eleven rows and ten slots, so without this the last Create would be refused.
        std::string unsub = PostEvent(path, "<wsnt:Unsubscribe/>").raw;  // keeps the table free
        EXPECT_NE(unsub.find("UnsubscribeResponse"), std::string::npos) << unsub;
    }
}

TEST_F(PullPointTest, FilterNamingNeitherTopicIsRefused) {
    // The input topic under the motion topic's dialect. The same topic under its own dialect is
    // accepted further down, so the dialect is part of the match.
    Reply r = Call(AuthEnvelope(CreatePullPointBody(TopicFilter(kOnvifDialect, kInput))));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(ElementText(r.body, "Value"), "SOAP-ENV:Sender");
    EXPECT_NE(r.body.find("ter:InvalidFilterFaultType"), std::string::npos) << r.body;
    EXPECT_EQ(ElementText(r.body, "Text"), "invalid filter fault");
    EXPECT_EQ(ActionOf(r.raw), kFaultUri);
    EXPECT_EQ(dc.last_pull_point_id, 0u);
    for (int i = 0; i < TABLE_SLOTS; i++) EXPECT_EQ(Slot(i).id, 0u);

    ASSERT_FALSE(Create(TopicFilter(kWsTopicsDialect, kInput)).empty());
    EXPECT_EQ(Slot(0).want_motion, 0);
    EXPECT_EQ(Slot(0).want_input, 1);
}

// Status, code, text and Action must all fit. It returns a bool instead of asserting, so that the
// caller can print the path and the reply of a miss.
bool NoSubscribe(const EventReply &r) {
    return r.status == 400 && r.raw.find("ter:ResourceUnknownFaultType") != std::string::npos &&
           ElementText(r.raw, "Text") == "NoSubscribe" && ActionOf(r.raw) == kFaultUri;
}

TEST_F(PullPointTest, PathIdsAndMissesGetTheFaultRenewAnswers) {
    dc.last_pull_point_id = 6;
    ASSERT_EQ(Create(), "/onvif/Pull?Idx=7");
    // The id is read as a number, so leading zeros still find pull point 7.
    EventReply found = PostEvent("/onvif/Pull?Idx=007", PullBody(2));
    EXPECT_EQ(Messages(found.raw).size(), 2u) << found.raw;

    const std::string header = SecurityHeader() +
                               "<wsa:MessageID xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">urn:m</wsa:MessageID>";
    // Near misses of the held id 7: a free id, a different path name, no digits, and no id at all.
    // 4294967303 is 2^32 + 7 and would turn into 7 if it were cut to 32 bits.
    for (const char *path : {"/onvif/Pull?Idx=8", "/onvif/PullPoint?Idx=7", "/onvif/Pull?Idx=4294967303",
                             "/onvif/Pull?Idx=", "/"}) {
        EventReply r = PostEnvelope(path, Envelope(PullBody(2, "PT5S"), header));
        EXPECT_TRUE(NoSubscribe(r)) << path << "\n" << r.raw;
        EXPECT_FALSE(HasElement(r.raw, "MessageID")) << path;
        std::string renewed = PostEnvelope(path, Envelope(RenewBody(), header)).raw;
        // Compares from the Body on, leaving the headers aside: Pull and Renew must answer a miss
        // with the same bytes. A reply without a Body makes substr throw, which fails the test as
        // well.
        EXPECT_EQ(r.raw.substr(r.raw.find("<SOAP-ENV:Body")), renewed.substr(renewed.find("<SOAP-ENV:Body"))) << path;
    }
    // the request's MessageID does not go back
    EventReply with_id = PostEnvelope("/onvif/Pull?Idx=7", Envelope(PullBody(1), header));
    EXPECT_EQ(ActionOf(with_id.raw), kPullAction);
    EXPECT_FALSE(HasElement(with_id.raw, "MessageID")) << with_id.raw;
}

// A Timeout the duration grammar refuses gets PullMessages' own fault, with
// the longest wait and the most messages a pull gives, and the pull point
// is not touched.
TEST_F(PullPointTest, TimeoutThatIsNoDurationGetsThePullMessagesFault) {
    std::string path = Create("", "PT30S");
    const int32_t end = Slot(0).end_time;
    for (const char *timeout : {"PT-5S", "PT", "P1S", "PT5", "PT1.5M", "5", "soon"}) {
        EventReply r = PostEvent(path, PullBody(10, timeout));
        EXPECT_EQ(r.status, 400) << timeout << "\n" << r.raw;
        EXPECT_NE(r.raw.find("ter:InvalidArgVal"), std::string::npos) << timeout;
        EXPECT_EQ(ElementText(r.raw, "MaxTimeout"), "PT10S") << timeout;
        EXPECT_EQ(ElementText(r.raw, "MaxMessageLimit"), "2") << timeout;  // one channel, two topics
        EXPECT_EQ(ActionOf(r.raw), kFaultUri) << timeout;
    }
    EXPECT_EQ(Slot(0).end_time, end);
    EXPECT_EQ(Slot(0).first_pull_done, 0);
    // the grammar's own forms read, a leading minus included: no wait
    for (const char *timeout : {"-PT5S", "PT0.000S", " PT0S "}) EXPECT_EQ(PostEvent(path, PullBody(10, timeout)).status, 200) << timeout;
}

TEST_F(PullPointTest, PullsExtendTheStoredExpiry) {
    std::string path = Create("", "PT30S");
    int32_t end = Slot(0).end_time;
    long long term = 0;
    for (int i = 0; i < 10; i++) {
        EventReply r = PostEvent(path, PullBody(1));
        long long t = XsdTime(ElementText(r.raw, "TerminationTime"));
        EXPECT_GE(t, term);
        term = t;
    }
    EXPECT_EQ(Slot(0).end_time, end + 100);
    EXPECT_NEAR(term, time(nullptr) + 130, 2);

    // renewed past 2038, where the record's word stops: pulls go on from the renewed end
    EventReply renewed = PostEvent(path, "<wsnt:Renew><wsnt:TerminationTime>P40Y</wsnt:TerminationTime></wsnt:Renew>");
    ASSERT_EQ(renewed.status, 200) << renewed.raw;
    const long long renewed_at = XsdTime(ElementText(renewed.raw, "CurrentTime"));
    EXPECT_EQ(Slot(0).end_time, INT32_MAX);
    EventReply pulled = PostEvent(path, PullBody(1));
    EXPECT_EQ(XsdTime(ElementText(pulled.raw, "TerminationTime")), AsSent(renewed_at + 40LL * 31556926 + 10));
}

TEST_F(PullPointTest, ExpiredPullPointIsClearedAndFaulted) {
    std::string first = Create(TopicFilter(kWsTopicsDialect, kInput));
    std::string second = Create();
    ExpireSlot(0);
    ExpireSlot(1);
    // One request for the second id clears both entries: every expired slot is swept, not just the
    // one asked for.
    EXPECT_TRUE(NoSubscribe(PostEvent(second, PullBody(5))));
    for (int i = 0; i < 2; i++) {
        PullPointEntry p = Slot(i);
        EXPECT_EQ(p.id, 0u);
        EXPECT_EQ(p.end_time, 0);
    }
    EXPECT_EQ(Slot(0).want_input, 1);  // the wishes are left as they were
}

TEST_F(PullPointTest, TableHoldsTenAndReusesExpiredSlots) {
    for (int i = 0; i < TABLE_SLOTS; i++) ASSERT_NE(Create(), "") << i;
    Reply full = Call(AuthEnvelope(CreatePullPointBody()));
    EXPECT_EQ(full.status, 400);
    EXPECT_NE(full.body.find("ter:OutOfMemory"), std::string::npos) << full.body;
    EXPECT_EQ(ElementText(full.body, "Text"), "get system config failed");
    EXPECT_EQ(ActionOf(full.raw), kFaultUri);
    // The eleventh request drew no id, which is why the next successful Create gets 11.
    EXPECT_EQ(dc.last_pull_point_id, 10u);

    // the expired slot is taken over and starts anew
    std::string old = "/onvif/Pull?Idx=4";
    // Ids 1 to 10 lie in slots 0 to 9, so id 4 is slot 3. Pulling it first marks its initial
    // report as done; only then does the check for a fresh start below mean something.
    EXPECT_EQ(Count(PostEvent(old, PullBody(2)).raw, "Initialized"), 2u);
    ExpireSlot(3);
    std::string fresh = Create();
    EXPECT_EQ(fresh, "/onvif/Pull?Idx=11");
    EXPECT_EQ(Slot(3).id, 11u);
    EXPECT_EQ(Slot(3).first_pull_done, 0);
    EXPECT_EQ(Count(PostEvent(fresh, PullBody(2)).raw, "Initialized"), 2u);
    // The slot is in use again but under id 11, so the old address must miss and not reach the new
    // owner's pull point.
    EXPECT_TRUE(NoSubscribe(PostEvent(old, PullBody(2))));
}

TEST_F(PullPointTest, IdsWrapPastZeroAndSkipHeldOnes) {
    EXPECT_EQ(Create(), "/onvif/Pull?Idx=1");
    // Two below 2^32: the next id is 4294967295, the one after wraps to 0. Zero marks a free slot
    // and 1 is held since the first Create, so 2 comes out.
    dc.last_pull_point_id = 4294967294u;
    EXPECT_EQ(Create(), "/onvif/Pull?Idx=4294967295");
    EXPECT_EQ(Create(), "/onvif/Pull?Idx=2");  // neither 0 nor the 1 still held
    EXPECT_EQ(Messages(PostEvent("/onvif/Pull?Idx=4294967295", PullBody(1)).raw).size(), 1u);
}

TEST_F(PullPointTest, ConcurrentCreatesShareTheTableSafely) {
    ASSERT_NE(Create(), "");  // the schema set is compiled once, before the threads
    EXPECT_EQ(PostEvent("/onvif/Pull?Idx=1", "<wsnt:Unsubscribe/>").status, 200);
    std::mutex m;
    std::vector<std::string> paths;
    int refused = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; i++) {
                std::string raw = ServeFromThread(&dc, AuthEnvelope(CreatePullPointBody()));
                // Taken only after the reply is there, so the lock guards the two results and the
                // creates themselves really overlap.
                std::lock_guard<std::mutex> hold(m);
                if (raw.compare(0, 15, "HTTP/1.1 200 OK") == 0)
                    paths.push_back(PathOf(ElementText(raw, "Address")));
                else if (raw.find("ter:OutOfMemory") != std::string::npos)
                    refused++;
            }
        });
    for (std::thread &t : threads) t.join();
    // Six threads with three requests each make 18: ten fill the table, eight are refused. Any
    // other answer is counted in neither, and the sums would show it. The pull points live 10 s by
    // default, so a run slower than that could reuse slots.
    EXPECT_EQ(paths.size(), 10u);
    EXPECT_EQ(refused, 8);
    std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), 10u);
    std::set<uint32_t> ids;
    for (int i = 0; i < TABLE_SLOTS; i++) ids.insert(Slot(i).id);
    EXPECT_EQ(ids.size(), 10u);
    EXPECT_EQ(ids.count(0), 0u);
    for (const std::string &p : paths) EXPECT_EQ(ids.count((uint32_t)atoll(p.c_str() + 16)), 1u) << p;
}

// The event port gives a request 3 s to arrive whole, however often its
// client sends a byte, and reads every connection at once: a client that
// dribbles header lines holds up no one, and loses its connection at 3 s.
TEST_F(PullPointTest, DribblingClientHoldsUpNoOneAndIsCutOff) {
    std::string path = Create();
    ASSERT_NE(path, "");
    StartServing();
    const long start = NowMs();
    long cut_ms = -1;
    std::string slow_got;
    std::thread slow([&] {
        Pending p = Begin("POST " + path + " HTTP/1.1\r\n");
        // a header line every 400 ms for up to 10 s, until the port hangs up
        std::string line = "X-Slow: 0\r\n";
        while (NowMs() - start < 10000 && send(p.fd, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
            pollfd q = {p.fd, POLLIN, 0};
            if (poll(&q, 1, 400) > 0) {
                char buf[512];
                ssize_t n = read(p.fd, buf, sizeof buf);
                if (n <= 0) break;
                slow_got.append(buf, (size_t)n);
            }
            line = "X-Slow: " + std::to_string(NowMs() - start) + "\r\n";
        }
        cut_ms = NowMs() - start;
        close(p.fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Pending pull = Begin(Request(path, AuthEnvelope(PullBody(10))));
    Answer answered = Await(pull);
    slow.join();

    EXPECT_EQ(answered.reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answered.reply;
    EXPECT_EQ(Messages(answered.reply), (std::vector<std::string>{"M0", "I0"}));
    EXPECT_LT(answered.elapsed_ms, 2000);  // well before the 3 s the slow client had to arrive whole
    EXPECT_TRUE(slow_got.empty()) << slow_got;
    EXPECT_GE(cut_ms, 2800);
    EXPECT_LT(cut_ms, 6000);
}

}  // namespace
