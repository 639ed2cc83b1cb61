// The event service's fixed answers and shared readers: event properties and
// capabilities, the synchronisation point on the event port, the
// topic-filter and path-number readers, the arrival address in handed-out
// addresses, and the reply's WS-Addressing header.
#include "events/event_basics.h"
#include "soapH.h"
#include "tests/events/event_test_support.h"

namespace {

const char kAddress[] = "127.0.0.81";

TEST(ReadPathId, ReadsTheNumberAfterThePatternWithinThirtyTwoBits) {
    const char *p = "onvif/Pull?Idx=";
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
        uint32_t id = 99;
        EXPECT_EQ(ReadPathId(c.path, p, &id), c.found) << c.path;
        EXPECT_EQ(id, c.id) << c.path;
    }
    uint32_t id = 99;
    EXPECT_FALSE(ReadPathId(nullptr, p, &id));
}

struct FilterCase {
    std::vector<std::string> elements;
    int motion, input;
};

TEST(ParseTopicFilter, EachTopicCountsOnlyUnderItsOwnDialect) {
    const std::string other = "<wsnt:MessageContent Dialect=\"http://www.onvif.org/ver10/tev/messageContentFilter/"
                              "ItemFilter\">boolean(//tt:SimpleItem)</wsnt:MessageContent>";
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
        for (const std::string &e : c.elements) texts.push_back(const_cast<char *>(e.c_str()));
        wsnt__FilterType filter = {};
        filter.__size = (int)texts.size();
        filter.__any = texts.data();
        int motion = 7, input = 7;
        ParseTopicFilter(&filter, &motion, &input);
        EXPECT_EQ(motion, c.motion) << c.elements[0];
        EXPECT_EQ(input, c.input) << c.elements[0];
    }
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
    EXPECT_EQ(r.body.find("PersistentNotificationStorage"), std::string::npos);
    EXPECT_EQ(ActionOf(r.raw), "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilities");
}

std::string WsaHeader() {
    return "<wsa:MessageID xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">urn:uuid:m-1</wsa:MessageID>"
           "<wsa:ReplyTo xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"><wsa:Address>http://client/r"
           "</wsa:Address></wsa:ReplyTo>"
           "<wsa:To xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">http://camera/onvif/Events</wsa:To>"
           "<wsa:Action xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">urn:request-action</wsa:Action>";
}

TEST_F(EventBasicsTest, ReplyHeaderKeepsWhatCameAndSetsTheAction) {
    Reply r = Call(Envelope("<tev:GetServiceCapabilities/>", SecurityHeader() + WsaHeader()));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(ElementText(r.raw, "MessageID"), "urn:uuid:m-1");
    EXPECT_EQ(ElementText(r.raw, "To"), "http://camera/onvif/Events");
    EXPECT_TRUE(HasElement(r.raw, "ReplyTo"));
    EXPECT_EQ(ActionOf(r.raw), "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilities");
    EXPECT_EQ(r.raw.find("Security"), std::string::npos);

    // without a header in the request, the reply gets one holding the Action alone
    Reply bare = Call(AuthEnvelope("<tev:GetEventProperties/>"));
    EXPECT_TRUE(HasElement(bare.raw, "Header"));
    EXPECT_FALSE(HasElement(bare.raw, "MessageID"));
    EXPECT_FALSE(HasElement(bare.raw, "ReplyTo"));
}

TEST_F(EventBasicsTest, SynchronizationPointAnswersAndLeavesPullPointsAlone) {
    Reply created = Call(AuthEnvelope(CreatePullPointBody()));
    std::string path = PathOf(ElementText(created.body, "Address"));
    ASSERT_EQ(path, "/onvif/Pull?Idx=1") << created.body;
    PullPointEntry before = dc.pull_points[0];

    EventReply sync = PostEvent(path, "<tev:SetSynchronizationPoint/>");
    ASSERT_EQ(sync.status, 200) << sync.raw;
    EXPECT_TRUE(HasElement(sync.raw, "SetSynchronizationPointResponse"));
    EXPECT_EQ(ActionOf(sync.raw),
              "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse");
    EXPECT_EQ(memcmp(&before, &dc.pull_points[0], sizeof before), 0);

    EventReply pulled = PostEvent(path, PullBody(10));
    EXPECT_EQ(Count(pulled.raw, "PropertyOperation=\"Initialized\""), 2u) << pulled.raw;
    // a request without credentials never reaches it
    EXPECT_EQ(PostEvent(path, "<tev:SetSynchronizationPoint/>", false).status, 400);
}

TEST_F(EventBasicsTest, HandedOutAddressesCarryTheArrivalAddress) {
    int listen_fd = ListenTcp(kAddress);
    ASSERT_GE(listen_fd, 0);
    int port = PortOf(listen_fd);
    Reply pull = ServeOverTcp(&dc, listen_fd, kAddress, port, AuthEnvelope(CreatePullPointBody()));
    EXPECT_EQ(ElementText(pull.body, "Address"), "http://127.0.0.81:60987/onvif/Pull?Idx=1") << pull.raw;
    Reply sub = ServeOverTcp(&dc, listen_fd, kAddress, port,
                             AuthEnvelope("<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address xmlns:wsa=\"http://"
                                          "www.w3.org/2005/08/addressing\">http://127.0.0.9/notify</wsa:Address>"
                                          "</wsnt:ConsumerReference></wsnt:Subscribe>"));
    EXPECT_EQ(ElementText(sub.body, "Address"), "http://127.0.0.81:60987/onvif/Subscription?Idx=1") << sub.raw;
    close(listen_fd);

    // a connection whose local end is no IPv4 address leaves the host part empty
    Reply local = Call(AuthEnvelope(CreatePullPointBody()));
    EXPECT_EQ(ElementText(local.body, "Address"), "http://:60987/onvif/Pull?Idx=2");
}

}  // namespace
