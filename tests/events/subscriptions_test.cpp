// Subscriptions: Subscribe on the main port with its termination-time forms
// and faults, the ten-slot table with its count, ids and lock, and Renew and
// Unsubscribe of subscriptions and pull points through the event port,
// with the reply header each of them leaves.
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "tests/events/event_test_support.h"

namespace {

const char kAddress[] = "127.0.0.83";
const char kFaultUri[] = "http://www.w3.org/2005/08/addressing/soap/fault";
const char kWsa[] = "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"";

// The filter is written before the termination time, though the parameters come the other way
// round: the schema fixes the order of the elements. An empty argument leaves its element out,
// which is not the same as sending it empty. The wsa prefix is declared on the Address itself, so
// the body does not rely on the envelope for it.
std::string SubscribeBody(const std::string &consumer, const std::string &itt = "", const std::string &filter = "") {
    std::string s = "<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address " + std::string(kWsa) + ">" + consumer +
                    "</wsa:Address></wsnt:ConsumerReference>";
    if (!filter.empty()) s += "<wsnt:Filter>" + filter + "</wsnt:Filter>";
    if (!itt.empty()) s += "<wsnt:InitialTerminationTime>" + itt + "</wsnt:InitialTerminationTime>";
    return s + "</wsnt:Subscribe>";
}

// The text goes in as it is, so a test can send times that do not read.
std::string RenewBody(const std::string &t) {
    return "<wsnt:Renew><wsnt:TerminationTime>" + t + "</wsnt:TerminationTime></wsnt:Renew>";
}

// The addressing fields a client sends along; the security header goes first.
std::string WsaHeader() {
    // urn:request is an Action no reply has of its own. Finding it in a reply shows that the
    // request's header came back untouched.
    return SecurityHeader() + "<wsa:MessageID " + kWsa + ">urn:uuid:m-1</wsa:MessageID><wsa:ReplyTo " + kWsa +
           "><wsa:Address>http://client/r</wsa:Address></wsa:ReplyTo><wsa:To " + kWsa +
           ">http://camera/x</wsa:To><wsa:Action " + kWsa + ">urn:request</wsa:Action>";
}

// Subscribe and CreatePullPoint go through the main port, Renew and Unsubscribe through the event
// port, and all of them work on the one dc. Subscriptions and pull points have separate tables,
// each with its own lock and id counter, so both kinds can hold id 1 at once; the path tells them
// apart.
class SubscriptionTest : public EventPortFixture {
  protected:
    SubscriptionTest() : EventPortFixture(kAddress) {}

    // Subscribes; the subscription's request path, "" on failure.
    std::string Subscribe(const std::string &itt = "", const std::string &filter = "") {
        // Kept in last even when refused, so that the fault can be read after an empty path came
        // back.
        last = Call(AuthEnvelope(SubscribeBody("http://127.0.0.9:8080/notify", itt, filter)));
        return last.status == 200 ? PathOf(ElementText(last.body, "Address")) : "";
    }
    // The copy is shallow: consumer_address still points to the text the table's entry refers to.
    // Read it only while that entry is held and nothing can end it.
    SubscriptionEntry Slot(int i) {
        pthread_mutex_lock(&dc.subscriptions_lock);
        SubscriptionEntry s = dc.subscriptions[i];
        pthread_mutex_unlock(&dc.subscriptions_lock);
        return s;
    }
    // The count is a field of its own, not worked out from the slots, so tests check it beside the
    // ids to see that the two stay in step.
    int SubscriptionCount() {
        pthread_mutex_lock(&dc.subscriptions_lock);
        int n = dc.subscription_count;
        pthread_mutex_unlock(&dc.subscriptions_lock);
        return n;
    }
    std::string CreatePullPoint() {
        Reply r = Call(AuthEnvelope(CreatePullPointBody()));
        return PathOf(ElementText(r.body, "Address"));
    }
    Reply last;
};

bool HasFault(const std::string &raw, const char *subsubcode, const char *reason) {
    // Matches the whole Value element, so a code that merely begins with the expected text does
    // not pass.
    return raw.find(std::string("<SOAP-ENV:Value>") + subsubcode + "</SOAP-ENV:Value>") != std::string::npos &&
           ElementText(raw, "Text") == reason;
}

TEST_F(SubscriptionTest, SubscribeRecordsTheConsumerAndHandsOutTheManager) {
    HostSetClockOffset(7200);
    const long long before = time(nullptr);
    Reply r = Call(Envelope(SubscribeBody("http://127.0.0.9:8080/notify", "PT1H", TopicFilter(kOnvifDialect, kMotion)),
                            WsaHeader()));
    const long long after = time(nullptr);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(ElementText(r.body, "Address"), "http://:60987/onvif/Subscription?Idx=1");
    long long current = XsdTime(ElementText(r.body, "CurrentTime"));
    EXPECT_TRUE(TakenDuring(current, before, after, 7200));
    EXPECT_EQ(XsdTime(ElementText(r.body, "TerminationTime")), current + 3600);
    SubscriptionEntry s = Slot(0);
    EXPECT_EQ(s.id, 1u);
    ASSERT_NE(s.consumer_address, nullptr);
    EXPECT_STREQ(s.consumer_address, "http://127.0.0.9:8080/notify");
    EXPECT_TRUE(TakenDuring(s.end_time, before, after, 3600));
    EXPECT_EQ(s.want_motion, 1);
    EXPECT_EQ(s.want_input, 0);
    EXPECT_EQ(SubscriptionCount(), 1);
    // ReplyTo and To cleared, the MessageID kept
    EXPECT_EQ(ActionOf(r.raw), "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse");
    EXPECT_EQ(ElementText(r.raw, "MessageID"), "urn:uuid:m-1");
    EXPECT_FALSE(HasElement(r.raw, "ReplyTo"));
    EXPECT_FALSE(HasElement(r.raw, "To"));
}

// Every form goes the same way: an instant in the device clock, stored in
// the system clock within the record's 32 bits, sent back as it is.
TEST_F(SubscriptionTest, TerminationTimeFormsAndTheTwoClocks) {
    struct Case {
        long long offset;  // device clock - system clock
        const char *text;
        const char *sent;  // the instant of TerminationTime; NULL: CurrentTime + lifetime
        long long lifetime;
    };
    std::vector<Case> cases = {
        {3600, "", nullptr, 10},
        {3600, "PT90S", nullptr, 90},
        {3600, "P1D", nullptr, 86400},
        {3600, "P99999999999999Y", nullptr, INT32_MAX},  // the saturated duration
        {3600, "2041-01-01T00:00:00Z", "2041-01-01T00:00:00Z", 0},  // past 2038: saturates alike
        {3600, "2030-01-01T00:00:00Z", "2030-01-01T00:00:00Z", 0},
        {3600, "2030-01-01T00:00:00+00:00", "2030-01-01T00:00:00Z", 0},
        {3600, "2030-01-01T01:00:00+01:00", "2030-01-01T00:00:00Z", 0},
        {3600, "2029-12-31T18:00:00.5-05:30", "2029-12-31T23:30:00Z", 0},
        {3600, "2030-01-01T00:00:00.750Z", "2030-01-01T00:00:00Z", 0},
        {3600, "1800-06-01T00:00:00Z", "1900-06-01T00:00:00Z", 0},  // years up to 1900 become 1900
    };
    // the device clock past 2038 (a time_t of 64 bits): times go back as they
    // are, only the table's end stops
    if (sizeof(time_t) == 8) {
        const long long y2040 = XsdTime("2040-06-01T00:00:00Z");
        cases.push_back({y2040 - time(nullptr), "PT1H", nullptr, 3600});
        cases.push_back({y2040 - time(nullptr), "2041-01-01T00:00:00Z", "2041-01-01T00:00:00Z", 0});
    }
    for (const auto &c : cases) {
        HostSetClockOffset(c.offset);
        const long long before = time(nullptr);
        std::string path = Subscribe(c.text);
        const long long after = time(nullptr);
        ASSERT_FALSE(path.empty()) << c.text << last.raw;
        long long current = XsdTime(ElementText(last.body, "CurrentTime"));
        EXPECT_TRUE(TakenDuring(current, before, after, c.offset)) << c.text;
        std::string term = ElementText(last.body, "TerminationTime");
        int32_t end = 0;
        for (int i = 0; i < TABLE_SLOTS; i++)
            if (Slot(i).id == (uint32_t)atoll(path.c_str() + 24)) end = Slot(i).end_time;
        auto stored = [](long long t) { return std::min<long long>(std::max<long long>(t, INT32_MIN), INT32_MAX); };
        if (c.sent)
            EXPECT_EQ(end, stored(XsdTime(c.sent) - c.offset)) << c.text;
        else
            EXPECT_TRUE(end >= stored(before + c.lifetime) && end <= stored(after + c.lifetime))
                << c.text << ": " << end << " not within [" << stored(before + c.lifetime) << ", "
                << stored(after + c.lifetime) << "]";
        if (c.sent)
            EXPECT_EQ(term, AsSent(c.sent)) << c.text;
        else
            EXPECT_EQ(XsdTime(term), AsSent(current + c.lifetime)) << c.text;
        EXPECT_EQ(PostEvent(path, "<wsnt:Unsubscribe/>").status, 200);
    }
}

TEST_F(SubscriptionTest, SubscribeFaultsLeaveTheTableAlone) {
    // reply_to_kept shows the order of the checks. A bad consumer address is refused before
    // ReplyTo is cleared, so it comes back in the fault; a bad filter or time is found after that.
    // The second row carries a carriage return and line feed as character references, which must
    // not get into a stored address.
    const struct {
        std::string body;
        const char *subsubcode, *reason;
        bool reply_to_kept;
    } cases[] = {
        {SubscribeBody("127.0.0.9/notify"), "ter:InvalidFilterFaultType", "invalid filter fault", true},
        {SubscribeBody("http://127.0.0.9/a&#13;&#10;X-Injected: 1"), "ter:InvalidFilterFaultType",
         "invalid filter fault", true},
        {SubscribeBody("http://127.0.0.9/", "", TopicFilter(kOnvifDialect, kInput)), "ter:InvalidFilterFaultType",
         "invalid filter fault", false},
        {SubscribeBody("http://127.0.0.9/", "2030-01-01Z"), "ter:InvalidTerminationTime", "InvalidTerminationTime",
         false},
        {SubscribeBody("http://127.0.0.9/", "2030-99999999999-01T00:00:00Z"), "ter:InvalidTerminationTime",
         "InvalidTerminationTime", false},
        {SubscribeBody("http://127.0.0.9/", "2030-01-01T00:00:00-15:00"), "ter:InvalidTerminationTime",
         "InvalidTerminationTime", false},
    };
    for (const auto &c : cases) {
        Reply r = Call(Envelope(c.body, WsaHeader()));
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_TRUE(HasFault(r.body, c.subsubcode, c.reason)) << c.body << "\n" << r.body;
        EXPECT_EQ(ActionOf(r.raw), kFaultUri);
        EXPECT_EQ(HasElement(r.raw, "ReplyTo"), c.reply_to_kept) << c.body;
    }
    // no consumer address at all: the engine's end-of-input answer
    Reply absent = Call(AuthEnvelope("<wsnt:Subscribe><wsnt:ConsumerReference/></wsnt:Subscribe>"));
    EXPECT_EQ(absent.result, -1);
    EXPECT_NE(absent.body.find("End of file or no input"), std::string::npos) << absent.body;

    // No count, no id and no slot is used up by a refusal, whichever check it failed.
    EXPECT_EQ(SubscriptionCount(), 0);
    EXPECT_EQ(dc.last_subscription_id, 0u);
    for (int i = 0; i < TABLE_SLOTS; i++) EXPECT_EQ(Slot(i).id, 0u);
}

TEST_F(SubscriptionTest, TableHoldsTenAndReusesTheLowestFreeSlot) {
    std::vector<std::string> paths;
    for (int i = 0; i < TABLE_SLOTS; i++) paths.push_back(Subscribe());
    EXPECT_EQ(paths.back(), "/onvif/Subscription?Idx=10");
    EXPECT_TRUE(Subscribe().empty());
    EXPECT_TRUE(HasFault(last.body, "ter:OutOfMemory", "get system config failed")) << last.body;
    EXPECT_EQ(ActionOf(last.raw), kFaultUri);

    // Slot 6 is freed before slot 2, so the next subscription landing in slot 2 shows that the
    // lowest free slot is taken, not the one freed first.
    EXPECT_EQ(PostEvent(paths[6], "<wsnt:Unsubscribe/>").status, 200);
    EXPECT_EQ(PostEvent(paths[2], "<wsnt:Unsubscribe/>").status, 200);
    EXPECT_EQ(SubscriptionCount(), 8);
    // The refused eleventh request drew no id, so 11 is still the next.
    EXPECT_EQ(Subscribe(), "/onvif/Subscription?Idx=11");
    EXPECT_EQ(Slot(2).id, 11u);
    EXPECT_EQ(SubscriptionCount(), 9);

    // the count the host keeps is honoured even with slots free
    pthread_mutex_lock(&dc.subscriptions_lock);
    // Nine are held and slot 6 is free at this point. Setting the count to 10 makes the table full
    // by count alone, and that is enough for a refusal.
    dc.subscription_count = 10;
    pthread_mutex_unlock(&dc.subscriptions_lock);
    EXPECT_TRUE(Subscribe().empty());
}

TEST_F(SubscriptionTest, IdsSkipZeroAndHeldOnesAndShowSigned) {
    EXPECT_EQ(Subscribe(), "/onvif/Subscription?Idx=1");
    // The next id wraps to 0, which marks a free slot, then meets the held 1, so 2 is the first
    // that will do.
    dc.last_subscription_id = 4294967295u;
    EXPECT_EQ(Subscribe(), "/onvif/Subscription?Idx=2");  // neither 0 nor the 1 still held
    // The next id is 2^31, which the path shows as a signed number, -2147483648. Pull point paths
    // show theirs unsigned.
    dc.last_subscription_id = 2147483647u;
    std::string negative = Subscribe();
    EXPECT_EQ(negative, "/onvif/Subscription?Idx=-2147483648");
    // The signed text has to lead back to the same 32-bit id, or an id from 2^31 up could be
    // neither renewed nor ended.
    EventReply renewed = PostEvent(negative, RenewBody("PT5M"));
    EXPECT_EQ(renewed.status, 200) << renewed.raw;
    EXPECT_EQ(PostEvent(negative, "<wsnt:Unsubscribe/>").status, 200);
    EXPECT_EQ(Slot(2).id, 0u);
}

TEST_F(SubscriptionTest, RenewMovesTheExpiryOfBothKinds) {
    HostSetClockOffset(-600);
    std::string sub = Subscribe();
    std::string pull = CreatePullPoint();
    ASSERT_EQ(pull, "/onvif/Pull?Idx=1");
    long long before = time(nullptr);
    EventReply r = PostEnvelope(sub, Envelope(RenewBody("PT1H"), WsaHeader()));
    long long after = time(nullptr);
    ASSERT_EQ(r.status, 200) << r.raw;
    long long current = XsdTime(ElementText(r.raw, "CurrentTime"));
    EXPECT_TRUE(TakenDuring(current, before, after, -600));
    EXPECT_EQ(XsdTime(ElementText(r.raw, "TerminationTime")), current + 3600);
    EXPECT_TRUE(TakenDuring(Slot(0).end_time, before, after, 3600));
    EXPECT_EQ(ActionOf(r.raw), "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse");
    EXPECT_EQ(ElementText(r.raw, "MessageID"), "urn:uuid:m-1");
    EXPECT_FALSE(HasElement(r.raw, "ReplyTo"));
    EXPECT_FALSE(HasElement(r.raw, "To"));

    // the event port reads the body as it came: a '+' stays a '+'
    for (const char *t : {"2030-01-01T00:00:00Z", "2030-01-01T02:00:00+02:00", "2029-12-31T23:00:00-01:00"}) {
        EventReply p = PostEvent(pull, RenewBody(t));
        ASSERT_EQ(p.status, 200) << p.raw;
        EXPECT_EQ(ElementText(p.raw, "TerminationTime"), "2030-01-01T00:00:00Z") << t;
        EXPECT_NEAR(dc.pull_points[0].end_time, XsdTime("2030-01-01T00:00:00Z") + 600, 2) << t;
    }

    // a subscription past its end that the host has not removed renews all the same
    pthread_mutex_lock(&dc.subscriptions_lock);
    before = time(nullptr);
    dc.subscriptions[0].end_time = (int32_t)before - 100;
    pthread_mutex_unlock(&dc.subscriptions_lock);
    EXPECT_EQ(PostEvent(sub, RenewBody("PT10S")).status, 200);
    after = time(nullptr);
    EXPECT_TRUE(TakenDuring(Slot(0).end_time, before, after, 10));
}

TEST_F(SubscriptionTest, RenewFaults) {
    std::string sub = Subscribe();
    const int32_t end = Slot(0).end_time;
    std::string pull = CreatePullPoint();
    pthread_mutex_lock(&dc.pull_points_lock);
    dc.pull_points[0].end_time = (int32_t)time(nullptr) - 1;
    pthread_mutex_unlock(&dc.pull_points_lock);

    for (const char *path : {"/onvif/Subscription?Idx=0", "/onvif/Subscription?Idx=abc", "/onvif/Subscription?Idx=9",
                             "/onvif/Subscription?Idx=4294967297", "/onvif/Events", pull.c_str()}) {
        EventReply r = PostEnvelope(path, Envelope(RenewBody("PT10S"), WsaHeader()));
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_TRUE(HasFault(r.raw, "ter:ResourceUnknownFaultType", "NoSubscribe")) << path << "\n" << r.raw;
        EXPECT_EQ(ActionOf(r.raw), kFaultUri);
        EXPECT_FALSE(HasElement(r.raw, "ReplyTo"));
    }
    EXPECT_EQ(dc.pull_points[0].id, 0u);  // the expired pull point was swept on the way

    // an unreadable absolute time is refused before the header is touched
    for (const char *t : {"2030-01-01Z", "Z", "2030-01-01T00:00Z"}) {
        EventReply r = PostEnvelope(sub, Envelope(RenewBody(t), WsaHeader()));
        EXPECT_EQ(r.status, 400) << t;
        EXPECT_TRUE(HasFault(r.raw, "ter:InvalidFilterFaultType", "InvalidTerminationTime")) << t << "\n" << r.raw;
        EXPECT_EQ(ActionOf(r.raw), "urn:request") << t;
        EXPECT_TRUE(HasElement(r.raw, "ReplyTo")) << t;
    }
    EventReply nil = PostEvent(sub, "<wsnt:Renew><wsnt:TerminationTime xmlns:xsi=\"http://www.w3.org/2001/"
                                    "XMLSchema-instance\" xsi:nil=\"true\"/></wsnt:Renew>");
    EXPECT_EQ(nil.status, 400) << nil.raw;
    EXPECT_TRUE(HasFault(nil.raw, "ter:InvalidFilterFaultType", "InvalidTerminationTime")) << nil.raw;
    EXPECT_EQ(Slot(0).end_time, end);  // never moved
}

TEST_F(SubscriptionTest, UnsubscribeEndsBothKindsOnce) {
    std::string sub = Subscribe();
    std::string pull = CreatePullPoint();
    pthread_mutex_lock(&dc.subscriptions_lock);
    // Two fields the host fills in, set to values other than 0 so that the check below can tell a
    // cleared entry from one that never had them.
    dc.subscriptions[0].host_word1 = 5;
    dc.subscriptions[0].host_flag2 = 1;
    pthread_mutex_unlock(&dc.subscriptions_lock);

    EventReply r = PostEnvelope(sub, Envelope("<wsnt:Unsubscribe/>", WsaHeader()));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(ActionOf(r.raw), "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse");
    EXPECT_FALSE(HasElement(r.raw, "ReplyTo"));
    EXPECT_FALSE(HasElement(r.raw, "To"));
    SubscriptionEntry s = Slot(0);
    EXPECT_EQ(s.id, 0u);
    // The address goes with the entry, so whoever takes the slot next finds no text of the old
    // consumer.
    EXPECT_EQ(s.consumer_address, nullptr);
    EXPECT_EQ(s.host_word1 + s.host_flag2 + (uint32_t)s.end_time, 0u);
    EXPECT_EQ(SubscriptionCount(), 0);

    EXPECT_EQ(PostEvent(pull, "<wsnt:Unsubscribe/>").status, 200);
    EXPECT_EQ(dc.pull_points[0].id, 0u);
    EXPECT_TRUE(PostEvent(pull, PullBody(2)).raw.find("<tt:Message") == std::string::npos);

    // Ending something twice is a fault, as are id 0 and a path of neither kind. The code and
    // reason differ from those Renew gives for an unknown id.
    for (const std::string &path : {sub, pull, std::string("/onvif/Subscription?Idx=0"), std::string("/onvif/Pull?Idx=0"),
                                    std::string("/onvif/Events")}) {
        EventReply again = PostEvent(path, "<wsnt:Unsubscribe/>");
        EXPECT_EQ(again.status, 400) << path;
        EXPECT_TRUE(HasFault(again.raw, "ter:InvalidFilterFaultType", "get system config failed")) << again.raw;
        EXPECT_EQ(ActionOf(again.raw), kFaultUri);
    }
    // The failed second round must not count down again, which would take the count below zero.
    EXPECT_EQ(SubscriptionCount(), 0);
}

TEST_F(SubscriptionTest, ConcurrentSubscribesShareTheTableSafely) {
    ASSERT_FALSE(Subscribe().empty());  // the schema set is compiled once, before the threads
    EXPECT_EQ(PostEvent("/onvif/Subscription?Idx=1", "<wsnt:Unsubscribe/>").status, 200);
    std::mutex m;
    std::vector<std::string> paths;
    int refused = 0;
    std::vector<std::thread> threads;
    // t is captured by value, since the loop variable goes on changing while the threads run.
    for (int t = 0; t < 5; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; i++) {
                // Each request gets a consumer of its own: thread 2 in round 1 sends c21. As i
                // stays below 10, no two requests share a number.
                std::string consumer = "http://127.0.0.9/c" + std::to_string(t * 10 + i);
                std::string raw = ServeFromThread(&dc, AuthEnvelope(SubscribeBody(consumer)));
                std::lock_guard<std::mutex> hold(m);
                if (raw.compare(0, 15, "HTTP/1.1 200 OK") == 0)
                    paths.push_back(PathOf(ElementText(raw, "Address")));
                else if (raw.find("ter:OutOfMemory") != std::string::npos)
                    refused++;
            }
        });
    // the host's notifier walks the table meanwhile
    for (int i = 0; i < 200; i++) HostExpireSubscriptions(&dc, 0);
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(paths.size(), 10u);
    // Five threads with three requests each make 15: ten fit and five are refused.
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(SubscriptionCount(), 10);
    std::set<std::string> distinct(paths.begin(), paths.end()), consumers;
    EXPECT_EQ(distinct.size(), 10u);
    for (int i = 0; i < TABLE_SLOTS; i++) {
        SubscriptionEntry s = Slot(i);
        EXPECT_NE(s.id, 0u);
        if (s.consumer_address) consumers.insert(s.consumer_address);
    }
    // Ten different addresses in ten slots mean that no subscription overwrote another's entry or
    // ended up with its text.
    EXPECT_EQ(consumers.size(), 10u);
}

}  // namespace
