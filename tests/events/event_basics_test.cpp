// The event service's fixed answers and shared readers: event properties and
// capabilities, the synchronisation point on the event port, the
// termination-time, topic-filter and path-number readers, the arrival
// address in handed-out addresses, and the reply's WS-Addressing header.
#include <limits.h>

#include "events/event_basics.h"
#include "soapH.h"
#include "tests/events/event_test_support.h"

namespace {

// Checks the event service from two sides. The first tests call the readers directly with tables
// of inputs, giving each output a start value no correct result has, so a result that was not
// written shows up. The tests on the fixture send whole SOAP requests and read the raw reply text:
// Call for the main port, PostEvent for the event port, ServeOverTcp where the connection's own
// address matters. Within a fixture test the order of requests counts, because ids are drawn in
// sequence and each pull alters what the next one reports.
const char kAddress[] = "127.0.0.81";

TEST(ReadTerminationTime, ReadsEveryDateTimeFormAsItsInstantAndElseADuration) {
    // POSIX zone strings count hours west, so "CST-8" lies eight hours east of UTC. A reader that
    // went through local time would miss y2030 by 28800 seconds.
    setenv("TZ", "CST-8", 1);  // the process zone takes no part
    tzset();
    const long long device_now = Utc(2026, 3, 1, 12, 0, 0);
    const long long y2030 = Utc(2030, 1, 1, 0, 0, 0);
    // Durations count from device_now; absolute forms ignore it. An absent text means ten seconds.
    // Fractions differ by form: a duration rounds (PT1.5S gives 2), an absolute time drops them
    // (.999Z is still y2030). The offset is subtracted: 18:30 at -05:30 is 18:30 + 5:30, midnight
    // UTC. Fields out of range carry over one after another: month 13 of 2030 is January 2031,
    // hour 24 makes it the 2nd, and second 60 makes it 00:01:00.
    const struct {
        const char *text;
        bool readable;
        long long end;
    } cases[] = {
        {nullptr, true, device_now + 10},
        {"PT90S", true, device_now + 90},
        {"P1D", true, device_now + 86400},
        {"-PT5S", true, device_now - 5},
        {"P99999999999Y", true, device_now + INT32_MAX},
        {"PT1.5S", true, device_now + 2},  // whole seconds, the nearest
        {"PT0.4S", true, device_now},
        // neither form
        {"10", false, 0},
        {"PT-5S", false, 0},
        {"PT", false, 0},
        {"P1S", false, 0},
        {"2030-01-01T00:00:00Z", true, y2030},
        {"2030-01-01T00:00:00+00:00", true, y2030},
        {"2030-01-01T00:00:00-00:00", true, y2030},
        {"2030-01-01T08:00:00+08:00", true, y2030},
        {"2030-01-01T08:00:00 08:00", false, 0},  // a blank is no zone sign
        {"2029-12-31T18:30:00-05:30", true, y2030},
        {"2030-01-01T14:00:00+14:00", true, y2030},
        {"2030-01-01T00:00:00.999Z", true, y2030},
        {"2030-01-01T00:00:00.5+01:00", true, y2030 - 3600},
        {"2030-01-01T00:00:00", true, y2030},  // no zone: read as UTC
        {" 2030-01-01T00:00:00Z \n", true, y2030},
        {"2030-00-05T10:00:00Z", true, Utc(2030, 1, 5, 10, 0, 0)},  // month 0 and 1 both mean January
        {"2030-01-32T00:00:00Z", true, Utc(2030, 2, 1, 0, 0, 0)},   // out of range: carried over
        {"2030-13-01T24:00:60Z", true, Utc(2031, 1, 2, 0, 1, 0)},
        {"1800-06-01T00:00:00Z", true, Utc(1900, 6, 1, 0, 0, 0)},   // years up to 1900 become 1900
        {"2040-06-01T00:00:00Z", true, Utc(2040, 6, 1, 0, 0, 0)},
        {"9999-12-31T23:59:59Z", true, Utc(9999, 12, 31, 23, 59, 59)},
        // meant as absolute times, but they do not read
        {"2030-01-01Z", false, 0},
        {"Z", false, 0},
        {"2030-01-01T00:00Z", false, 0},
        {"2030-01-01T00:00:00+15:00", false, 0},
        {"2030-01-01T00:00:00+14:01", false, 0},
        {"2030-01-01T00:00:00+02:60", false, 0},
        {"2030-01-01T00:00:00+0200", false, 0},
        {"2030-01-01T00:00:00+2:00", false, 0},
        {"2030-01-01T00:00:00.Z", false, 0},
        {"2030-01-01T00:00:00Z junk", false, 0},
        {"2030-99999999999-01T00:00:00Z", false, 0},
    };
    for (const auto &c : cases) {
        // No expected end is -1, so the value proves that a refused text leaves the caller's
        // variable untouched.
        int64_t end = -1;
        EXPECT_EQ(ReadTerminationTime(c.text, device_now, &end), c.readable) << (c.text ? c.text : "(absent)");
        if (c.readable) EXPECT_EQ(end, c.end) << (c.text ? c.text : "(absent)");
        else EXPECT_EQ(end, -1) << c.text;
    }
}

// A 64-bit time_t sends every instant as it is; on the 32-bit target an
// absolute time past 2038 meets the same limits as a long duration: stored
// at the record's limit, sent at time_t's.
TEST(ReadTerminationTime, PastTwentyThirtyEightAnAbsoluteTimeSaturatesLikeADuration) {
    const long long now = Utc(2026, 3, 1, 12, 0, 0);
    // The offset between the two clocks is what StoredEnd takes off again: ends are read in device
    // time but stored in system time.
    const long long device_now = Utc(2040, 6, 1, 0, 0, 0);  // the device clock 14 years ahead
    int64_t absolute = 0, duration = 0, hour = 0;
    // An hour east of UTC, so the instant is 23:00 on the last day of 2099, as expected below.
    ASSERT_TRUE(ReadTerminationTime("2100-01-01T00:00:00+01:00", device_now, &absolute));
    // 999 years exceed what the reader lets a duration span, so it is held at INT32_MAX seconds,
    // about 68 years, before being added to device_now.
    ASSERT_TRUE(ReadTerminationTime("P999Y", device_now, &duration));
    ASSERT_TRUE(ReadTerminationTime("PT1H", device_now, &hour));

    EXPECT_EQ((long long)SentTime(hour), AsSent(device_now + 3600));  // capped only by time_t
    // The end lies in 2040 by the device clock, past 32 bits, yet it fits the record: less the 14
    // years it is an hour after now, in 2026. Saturating before taking off the offset would give a
    // wrong end here.
    EXPECT_EQ(StoredEnd(hour, now, device_now), now + 3600);
    EXPECT_EQ((long long)SentTime(absolute), AsSent(Utc(2099, 12, 31, 23, 0, 0)));
    EXPECT_EQ((long long)SentTime(duration), AsSent(device_now + INT32_MAX));
    // Taking off 14 years still leaves 2085, beyond the 32-bit limit of January 2038.
    EXPECT_EQ(StoredEnd(absolute, now, device_now), INT32_MAX);
    EXPECT_EQ(StoredEnd(duration, now, device_now), INT32_MAX);

    // Plain narrowing would turn both values into 0, since the low 32 bits of 2^40 are all zero.
    // Being a static_assert, this also requires Saturated to stay usable at compile time.
    static_assert(Saturated<int32_t>(1LL << 40) == INT32_MAX && Saturated<int32_t>(-(1LL << 40)) == INT32_MIN,
                  "held at the limits");
    EXPECT_EQ(Saturated<int32_t>(absolute), INT32_MAX);
    EXPECT_EQ(Saturated<int32_t>(duration), INT32_MAX);
}

TEST(ReadPathId, ReadsTheNumberAfterThePatternWithinThirtyTwoBits) {
    // The pattern has no leading slash while the paths do, so it must be found inside the path and
    // not only at its start.
    const char *p = "onvif/Pull?Idx=";
    // The result tells whether the pattern occurs, not whether a usable number follows. "Idx=abc",
    // an empty number and one out of range all return true with id 0, so a caller has to treat 0
    // as no id. Negative numbers wrap: -1 is 2^32 - 1 = 4294967295, and the lowest one accepted is
    // -2^31.
    const struct {
        const char *path;
        bool found;
        uint32_t id;
    } cases[] = {
        {"/onvif/Pull?Idx=7", true, 7},
        {"/onvif/Pull?Idx=007", true, 7},
        {"/onvif/Pull?Idx=12&x=1", true, 12},
        {"/onvif/Pull?Idx=4294967295", true, 4294967295u},
        {"/onvif/Pull?Idx=-1", true, 4294967295u},           // the "%d" form of the same id
        {"/onvif/Pull?Idx=-2147483648", true, 2147483648u},
        {"/onvif/Pull?Idx=4294967296", true, 0},             // would alias id 0 in 32 bits
        {"/onvif/Pull?Idx=4294967297", true, 0},             // would alias id 1
        {"/onvif/Pull?Idx=-2147483649", true, 0},
        {"/onvif/Pull?Idx=99999999999999999999999", true, 0},
        {"/onvif/Pull?Idx=abc", true, 0},
        {"/onvif/Pull?Idx=", true, 0},
        {"/onvif/Subscription?Idx=3", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        // Starting from 99 shows that the id is written as 0 even when the pattern is missing.
        uint32_t id = 99;
        EXPECT_EQ(ReadPathId(c.path, p, &id), c.found) << c.path;
        EXPECT_EQ(id, c.id) << c.path;
    }
    uint32_t id = 99;
    EXPECT_FALSE(ReadPathId(nullptr, p, &id));
}

// One filter as a request might carry it: the raw XML text of each child element, and the two
// flags expected from them.
struct FilterCase {
    std::vector<std::string> elements;
    int motion, input;
};

TEST(ParseTopicFilter, EachTopicCountsOnlyUnderItsOwnDialect) {
    const std::string other = "<wsnt:MessageContent Dialect=\"http://www.onvif.org/ver10/tev/messageContentFilter/"
                              "ItemFilter\">boolean(//tt:SimpleItem)</wsnt:MessageContent>";
    // The comparison is looser than equality: white space before the topic, a longer topic path
    // and a longer WS-Topics dialect name still count, while a topic cut short does not. An
    // element that cannot be read is passed over and the ones after it still count, as the last
    // case shows.
    const FilterCase cases[] = {
        {{TopicFilter(kOnvifDialect, kMotion)}, 1, 0},
        {{TopicFilter(kOnvifDialect, std::string("\n   \t") + kMotion)}, 1, 0},
        {{TopicFilter(kOnvifDialect, std::string(kMotion) + "/Extra")}, 1, 0},
        {{TopicFilter(kOnvifDialect, kInput)}, 0, 0},  // the input topic under the ONVIF dialect
        {{TopicFilter(kWsTopicsDialect, kInput)}, 0, 1},
        {{TopicFilter(std::string(kWsTopicsDialect) + "Set", kInput)}, 0, 1},
        {{TopicFilter(kWsTopicsDialect, kMotion)}, 0, 0},
        {{TopicFilter(kOnvifDialect, kMotion), TopicFilter(kWsTopicsDialect, kInput)}, 1, 1},
        {{TopicFilter(kOnvifDialect, "tns1:RuleEngine/CellMotion")}, 0, 0},  // cut short
        {{other}, 0, 0},
        {{"<wsnt:TopicExpression Dialect=\"" + std::string(kOnvifDialect)}, 0, 0},  // no '>'
        {{"junk", TopicFilter(kWsTopicsDialect, kInput)}, 0, 1},
    };
    for (const FilterCase &c : cases) {
        std::vector<char *> texts;
        // The pointers are borrowed from c.elements, which outlives the call. The cast is there
        // only because the array holds non-const char pointers.
        for (const std::string &e : c.elements) texts.push_back(const_cast<char *>(e.c_str()));
        wsnt__FilterType filter = {};
        filter.__size = (int)texts.size();
        // Taken only after the last push_back, since a growing vector may move its storage.
        filter.__any = texts.data();
        // Starting at 7 makes sure both flags are written, also when neither topic is found.
        int motion = 7, input = 7;
        ParseTopicFilter(&filter, &motion, &input);
        EXPECT_EQ(motion, c.motion) << c.elements[0];
        EXPECT_EQ(input, c.input) << c.elements[0];
    }
    // A list of one entry whose pointer is null must be skipped without being read, and still
    // leave both flags at 0.
    char *with_null[] = {nullptr};
    wsnt__FilterType filter = {1, with_null};
    int motion = 7, input = 7;
    ParseTopicFilter(&filter, &motion, &input);
    EXPECT_EQ(motion + input, 0);
}

class EventBasicsTest : public EventPortFixture {
  protected:
    EventBasicsTest() : EventPortFixture(kAddress) {}
};

// Searched for as one exact run of text, so attribute order, prefixes and the lack of white space
// all matter. The nesting spells out the same paths as kMotion and kInput.
const char kExpectedTopicSet[] =
    "<tns1:RuleEngine wstop:topic=\"true\"><CellMotionDetector wstop:topic=\"true\"><Motion wstop:topic=\"true\">"
    "<tt:MessageDescription IsProperty=\"true\"><tt:Source><tt:SimpleItemDescription "
    "Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/><tt:SimpleItemDescription "
    "Name=\"VideoAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/><tt:SimpleItemDescription Name=\"Rule\" "
    "Type=\"xs:string\"/></tt:Source><tt:Data><tt:SimpleItemDescription Name=\"IsMotion\" Type=\"xs:boolean\"/>"
    "</tt:Data></tt:MessageDescription></Motion></CellMotionDetector></tns1:RuleEngine><tns1:Device "
    "wstop:topic=\"true\"><Trigger wstop:topic=\"true\"><DigitalInput wstop:topic=\"true\"><tt:MessageDescription "
    "IsProperty=\"true\"><tt:Source><tt:SimpleItemDescription Name=\"InputToken\" Type=\"tt:ReferanceToken\"/>"
    "</tt:Source><tt:Data><tt:SimpleItemDescription Name=\"LogicalState\" Type=\"xs:boolean\"/></tt:Data>"
    "</tt:MessageDescription></DigitalInput></Trigger></tns1:Device>";

TEST_F(EventBasicsTest, EventPropertiesAreFixed) {
    Reply r = Call(AuthEnvelope("<tev:GetEventProperties/>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_NE(r.body.find(std::string("<wstop:documentation></wstop:documentation>") + kExpectedTopicSet), std::string::npos)
        << r.body;
    EXPECT_EQ(ElementText(r.body, "FixedTopicSet"), "true");
    EXPECT_EQ(ElementText(r.body, "TopicNamespaceLocation"), "http://www.onvif.org/onvif/ver10/topics/topicns.xml");
    // The closing "<" makes the match cover the whole dialect name, so a longer name starting the
    // same way is not counted.
    EXPECT_EQ(Count(r.body, "TopicExpressionDialect>" + std::string(kOnvifDialect) + "<"), 1u);
    EXPECT_EQ(Count(r.body, "TopicExpressionDialect>" + std::string(kWsTopicsDialect) + "<"), 1u);
    EXPECT_EQ(ElementText(r.body, "MessageContentFilterDialect"),
              "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter");
    EXPECT_EQ(ElementText(r.body, "MessageContentSchemaLocation"), "http://www.onvif.org/ver10/schema/onvif.xsd");
    EXPECT_FALSE(HasElement(r.body, "ProducerPropertiesFilterDialect"));
    EXPECT_EQ(ActionOf(r.raw), "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse");

    // nothing of the device enters the answer
    dc.channel_count = 4;
    Reply again = Call(AuthEnvelope("<tev:GetEventProperties/>"));
    EXPECT_EQ(again.body, r.body);
}

TEST_F(EventBasicsTest, ServiceCapabilitiesStateTheTableSizes) {
    Reply r = Call(AuthEnvelope("<tev:GetServiceCapabilities/>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    for (const char *attr : {"WSSubscriptionPolicySupport=\"true\"", "WSPausableSubscriptionManagerInterfaceSupport=\"false\"",
                             "MaxNotificationProducers=\"10\"", "MaxPullPoints=\"10\""})
        EXPECT_NE(r.body.find(attr), std::string::npos) << attr << "\n" << r.body;
    // The attribute has to be missing altogether; sending it as "false" would fail here.
    EXPECT_EQ(r.body.find("PersistentNotificationStorage"), std::string::npos);
    EXPECT_EQ(ActionOf(r.raw), "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilities");
}

// Each element declares the wsa prefix itself, so the text can go into any envelope's header. The
// Action differs from every reply action, which shows whether the reply replaced it.
std::string WsaHeader() {
    return "<wsa:MessageID xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">urn:uuid:m-1</wsa:MessageID>"
           "<wsa:ReplyTo xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"><wsa:Address>http://client/r"
           "</wsa:Address></wsa:ReplyTo>"
           "<wsa:To xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">http://camera/onvif/Events</wsa:To>"
           "<wsa:Action xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">urn:request-action</wsa:Action>";
}

TEST_F(EventBasicsTest, ReplyHeaderKeepsWhatCameAndSetsTheAction) {
    // Envelope is used rather than AuthEnvelope because the credentials have to share one header
    // with the addressing elements.
    Reply r = Call(Envelope("<tev:GetServiceCapabilities/>", SecurityHeader() + WsaHeader()));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(ElementText(r.raw, "MessageID"), "urn:uuid:m-1");
    EXPECT_EQ(ElementText(r.raw, "To"), "http://camera/onvif/Events");
    EXPECT_TRUE(HasElement(r.raw, "ReplyTo"));
    EXPECT_EQ(ActionOf(r.raw), "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilities");
    // The header is carried back from the request, so this makes sure the credentials are taken
    // out of it.
    EXPECT_EQ(r.raw.find("Security"), std::string::npos);

    // without a header in the request, the reply gets one holding the Action alone
    Reply bare = Call(AuthEnvelope("<tev:GetEventProperties/>"));
    EXPECT_TRUE(HasElement(bare.raw, "Header"));
    EXPECT_FALSE(HasElement(bare.raw, "MessageID"));
    EXPECT_FALSE(HasElement(bare.raw, "ReplyTo"));
}

TEST_F(EventBasicsTest, SynchronizationPointMakesTheNextPullReportEveryChannelAgain) {
    dc.channel_count = 2;
    // Bit 1 set: the input of channel 1 is active and that of channel 0 is not.
    dc.input_state = 0x2;
    Reply created = Call(AuthEnvelope(CreatePullPointBody()));
    std::string path = PathOf(ElementText(created.body, "Address"));
    ASSERT_EQ(path, "/onvif/Pull?Idx=1") << created.body;
    // Two channels with two topics each give four messages.
    EXPECT_EQ(Count(PostEvent(path, PullBody(10)).raw, "PropertyOperation=\"Initialized\""), 4u);
    EXPECT_EQ(Count(PostEvent(path, PullBody(10)).raw, "<tt:Message "), 0u);  // nothing changed
    // Copied after the two pulls, because each pull extends the stored end by ten seconds and an
    // earlier copy would differ for that reason alone.
    PullPointEntry before = dc.pull_points[0];

    EventReply sync = PostEvent(path, "<tev:SetSynchronizationPoint/>");
    ASSERT_EQ(sync.status, 200) << sync.raw;
    EXPECT_TRUE(HasElement(sync.raw, "SetSynchronizationPointResponse"));
    EXPECT_EQ(ActionOf(sync.raw),
              "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse");
    // The whole record is compared, so the wish to report everything again must be kept somewhere
    // outside it.
    EXPECT_EQ(memcmp(&before, &dc.pull_points[0], sizeof before), 0);  // the host's record is left alone

    // at once, although nothing changed and the pull may wait
    EventReply again = PostEvent(path, PullBody(10, "PT5S"));
    EXPECT_EQ(Count(again.raw, "PropertyOperation=\"Initialized\""), 4u) << again.raw;
    // Only channel 1 has its input active, so the repeated report carries the current states and
    // not just the topics.
    EXPECT_EQ(Count(again.raw, "Name=\"LogicalState\" Value=\"true\""), 1u);
    // The synchronisation point is used up by one pull; the next is back to changes only.
    EXPECT_EQ(Count(PostEvent(path, PullBody(10)).raw, "<tt:Message "), 0u);

    // another pull point, an unknown one and a bare path answer all the same and change nothing
    ASSERT_EQ(Call(AuthEnvelope(CreatePullPointBody())).status, 200);
    // Takes the new pull point's first full report, so that the four messages further down can
    // only come from its synchronisation point.
    EXPECT_EQ(Count(PostEvent("/onvif/Pull?Idx=2", PullBody(10)).raw, "Initialized"), 4u);
    for (const char *other : {"/onvif/Pull?Idx=2", "/onvif/Pull?Idx=9", "/onvif/Events"})
        EXPECT_EQ(PostEvent(other, "<tev:SetSynchronizationPoint/>").status, 200) << other;
    // Pull point 1 still has nothing to report, so the three requests above did not reach it; pull
    // point 2 reports all four again because one of them named it.
    EXPECT_EQ(Count(PostEvent(path, PullBody(10)).raw, "<tt:Message "), 0u);
    EXPECT_EQ(Count(PostEvent("/onvif/Pull?Idx=2", PullBody(10)).raw, "Initialized"), 4u);
    // a request without credentials never reaches it
    EXPECT_EQ(PostEvent(path, "<tev:SetSynchronizationPoint/>", false).status, 400);
}

TEST_F(EventBasicsTest, HandedOutAddressesCarryTheArrivalAddress) {
    int listen_fd = ListenTcp(kAddress);
    ASSERT_GE(listen_fd, 0);
    // The port of this listener does not show up in the addresses handed out, which carry 60987
    // whatever port the request came in on.
    int port = PortOf(listen_fd);
    // A real TCP connection is needed here: the host part comes from the local end of the
    // connection, which is kAddress.
    Reply pull = ServeOverTcp(&dc, listen_fd, kAddress, port, AuthEnvelope(CreatePullPointBody()));
    EXPECT_EQ(ElementText(pull.body, "Address"), "http://127.0.0.81:60987/onvif/Pull?Idx=1") << pull.raw;
    Reply sub = ServeOverTcp(&dc, listen_fd, kAddress, port,
                             AuthEnvelope("<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address xmlns:wsa=\"http://"
                                          "www.w3.org/2005/08/addressing\">http://127.0.0.9/notify</wsa:Address>"
                                          "</wsnt:ConsumerReference></wsnt:Subscribe>"));
    // Subscriptions count their ids apart from pull points: this is 1 although a pull point has
    // already taken 1.
    EXPECT_EQ(ElementText(sub.body, "Address"), "http://127.0.0.81:60987/onvif/Subscription?Idx=1") << sub.raw;
    close(listen_fd);

    // a connection whose local end is no IPv4 address leaves the host part empty
    Reply local = Call(AuthEnvelope(CreatePullPointBody()));
    // The id is 2 because the pull point created over TCP still holds 1.
    EXPECT_EQ(ElementText(local.body, "Address"), "http://:60987/onvif/Pull?Idx=2");
}

}  // namespace
