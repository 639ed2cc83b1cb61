// PTZ nodes, configurations, options, capabilities and the ignored PTZ
// operations of both services: one entry per channel, the spaces each answer
// lists, the token rules that differ between the services, and that none of
// it reaches the device.
#include <string>
#include <vector>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

// Every text between "<tag>" and the next "<", in order.
std::vector<std::string> Texts(const std::string &xml, const std::string &tag) {
    // The opening text includes the closing bracket, so an element with attributes is not matched:
    // searching for "tt:Min" finds "<tt:Min>" but no start tag that goes on after the name.
    std::vector<std::string> out;
    const std::string open = "<" + tag + ">";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        size_t start = at + open.size();
        // When no further "<" exists, find gives npos, and the huge length left after subtracting
        // start makes substr take the rest of the text.
        out.push_back(xml.substr(start, xml.find('<', start) - start));
    }
    return out;
}

// Every value of attribute `name` on elements `tag`, in order.
std::vector<std::string> Attributes(const std::string &xml, const std::string &tag, const std::string &name) {
    std::vector<std::string> out;
    // The trailing blank ends the tag name, so "tptz:PTZNode" does not also match a longer name
    // that begins with it. An element without attributes has no blank there and is passed over.
    const std::string open = "<" + tag + " ";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        size_t end = xml.find('>', at), attr = xml.find(" " + name + "=\"", at);
        // The attribute search can run on past this element, so a hit beyond its ">" belongs to a
        // later one. Such an element adds nothing, and the result can be shorter than the number
        // of elements.
        if (attr == std::string::npos || attr > end) continue;
        // Steps over the blank, the name, the equals sign and the opening quote. For "token" that
        // is 5 + 3 = 8 characters, which lands on the first character of the value.
        attr += name.size() + 3;
        out.push_back(xml.substr(attr, xml.find('"', attr) - attr));
    }
    return out;
}

// The text of the first `inner` inside every `outer` element.
std::vector<std::string> Nested(const std::string &xml, const std::string &outer, const std::string &inner) {
    std::vector<std::string> out;
    const std::string open = "<" + outer + ">", close = "</" + outer + ">";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        // The part stops at the first closing tag, which keeps Texts from picking up an inner
        // element of the next outer one.
        std::string part = xml.substr(at, xml.find(close, at) - at);
        std::vector<std::string> t = Texts(part, inner);
        // An outer element without the inner one yields an empty text and is not skipped, so
        // position i of the result stays tied to the i-th outer element.
        out.push_back(t.empty() ? "" : t[0]);
    }
    return out;
}

// Lists of two or more entries need round brackets around them inside the EXPECT macros, because
// the preprocessor splits macro arguments at commas between braces. One-entry and empty lists do
// without.
typedef std::vector<std::string> Strings;

// Common beginnings of the space URIs. The case tables append the last part, so a row shows at
// once which space it expects.
const char kPt[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/";
const char kZoom[] = "http://www.onvif.org/ver10/tptz/ZoomSpaces/";

// The reason is matched from the ">" before it to the closing tag, so its end must fit exactly,
// trailing blanks included. The subcode may stand in any Value element of the fault.
bool HasFault(const Reply &r, const std::string &subcode, const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}
bool NoNodeFault(const Reply &r) { return HasFault(r, "ter:NoEntity", "No such PTZNode on the device ."); }
// The blank at the end of the reason is part of the expected text; without it the closing tag
// would not follow directly and the match would fail.
bool NoConfigFault(const Reply &r) {
    return HasFault(r, "ter:NoConfig", "The requested configuration does not exist. ");
}

// Inserts the text unescaped, so callers must pass text that is already valid XML content.
std::string Element(const std::string &name, const std::string &text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

// Tests send a request body through Ask and search the raw reply with the helpers above. The store
// and dc each hold a channel count, so a test that needs another number goes through SetChannels,
// which sets both.
class PtzNodesTest : public DeviceTest {
  protected:
    void SetChannels(int n) {
        // The store is kept at one channel or more while dc takes n as it is. SetChannels(0)
        // therefore leaves 1 in the store and 0 in dc, and the tests for that case expect empty
        // lists.
        store.channel_count = n > 0 ? n : 1;
        // Has to come after the assignment, because the store is set up from the values handed
        // over here.
        DmsStoreInit(store);
        dc.channel_count = n;
    }
    Reply Ask(const std::string &body) { return Call(AuthEnvelope(body)); }
};

TEST_F(PtzNodesTest, ListsHoldOneEntryPerChannelInOrder) {
    struct Case {
        const char *request, *entry;
    } cases[] = {{"<tptz:GetNodes/>", "tptz:PTZNode"},
                 {"<tptz10:GetNodes/>", "tptz10:PTZNode"},
                 {"<tptz:GetConfigurations/>", "tptz:PTZConfiguration"},
                 {"<tptz10:GetConfigurations/>", "tptz10:PTZConfiguration"}};
    // The loop ends with zero channels, and the first request after it depends on that to expect
    // an empty list.
    for (int channels : {2, 0}) {
        SetChannels(channels);
        for (const Case &c : cases) {
            Reply r = Ask(c.request);
            ASSERT_EQ(r.status, 200) << c.request;
            // With two channels the tokens count up from 0; with none the request must still
            // succeed, just without entries. One list serves for tokens and names, since the name
            // of an entry repeats its token.
            Strings want = channels ? Strings{"Qel_ptz_0", "Qel_ptz_1"} : Strings{};
            EXPECT_EQ(Attributes(r.body, c.entry, "token"), want) << c.request << " " << channels;
            // Texts looks through the whole body, so this also fails if anything besides the
            // entries carried a tt:Name.
            EXPECT_EQ(Texts(r.body, "tt:Name"), want) << c.request << " " << channels;
        }
    }
    // configurations name their node by the same text
    Reply r = Ask("<tptz:GetConfigurations/>");
    EXPECT_EQ(Texts(r.body, "tt:NodeToken"), Strings{});
    SetChannels(2);
    EXPECT_EQ(Texts(Ask("<tptz10:GetConfigurations/>").body, "tt:NodeToken"), (Strings{"Qel_ptz_0", "Qel_ptz_1"}));
}

TEST_F(PtzNodesTest, NodeDescriptionsDifferPerServiceAndAnswer) {
    // The spaces are collected from the whole body, so the expected lists fit a reply with a
    // single node. The two list requests rely on the fixture's own channel count for that, as this
    // test sets none.
    struct Case {
        std::string request;
        // In the order of the answer, duplicates included: tptz:GetNodes names the generic space
        // twice, where tptz:GetNode names it once and then a different space.
        Strings pan_tilt, zoom;
        const char *home;
        bool tours;
    } cases[] = {
        {"<tptz10:GetNodes/>", {std::string(kPt) + "VelocitySpaceDegrees"}, {std::string(kZoom) + "VelocitySpaceMillimeter"},
         "true", false},
        {"<tptz10:GetNode><tptz10:NodeToken>Qel_ptz_0</tptz10:NodeToken></tptz10:GetNode>",
         {std::string(kPt) + "VelocitySpaceDegrees"}, {std::string(kZoom) + "VelocitySpaceMillimeter"}, "true", false},
        {"<tptz:GetNodes/>",
         {std::string(kPt) + "VelocityGenericSpace", std::string(kPt) + "VelocityGenericSpace"},
         {std::string(kZoom) + "VelocityGenericSpace", std::string(kZoom) + "VelocityGenericSpace"}, "false", true},
        {"<tptz:GetNode><tptz:NodeToken>Qel_ptz_0</tptz:NodeToken></tptz:GetNode>",
         {std::string(kPt) + "VelocityGenericSpace", std::string(kPt) + "VelocitySpaceFOV"},
         {std::string(kZoom) + "VelocityGenericSpace", std::string(kZoom) + "VelocitySpaceMillimeter"}, "false", true},
    };
    for (const Case &c : cases) {
        Reply r = Ask(c.request);
        ASSERT_EQ(r.status, 200) << c.request;
        EXPECT_EQ(Nested(r.body, "tt:ContinuousPanTiltVelocitySpace", "tt:URI"), c.pan_tilt) << c.request;
        EXPECT_EQ(Nested(r.body, "tt:ContinuousZoomVelocitySpace", "tt:URI"), c.zoom) << c.request;
        // A pan/tilt space has two ranges, one per axis, and a zoom space has one, so the pan/tilt
        // spaces are counted a second time below. For tptz10 that is 1 + 1 + 1 = 3 minimums, for
        // tptz 2 + 2 + 2 = 6.
        size_t spaces = c.pan_tilt.size() + c.zoom.size();
        // Round brackets choose the vector constructor that takes a count and a value, giving that
        // many copies of "-1". Every range in a node is -1 to 1, unlike the options answer, where
        // one zoom space is wider.
        EXPECT_EQ(Texts(r.body, "tt:Min"), Strings(spaces + c.pan_tilt.size(), "-1")) << c.request;
        EXPECT_EQ(Texts(r.body, "tt:Max"), Strings(spaces + c.pan_tilt.size(), "1")) << c.request;
        EXPECT_FALSE(HasElement(r.body, "AbsolutePanTiltPositionSpace")) << c.request;
        EXPECT_EQ(ElementText(r.body, "MaximumNumberOfPresets"), "255") << c.request;
        EXPECT_EQ(ElementText(r.body, "HomeSupported"), c.home) << c.request;
        EXPECT_EQ(ElementText(r.body, "MaximumNumberOfPresetTours"), c.tours ? "5" : "") << c.request;
        EXPECT_EQ(Texts(r.body, "tt:PTZPresetTourOperation"), c.tours ? (Strings{"Start", "Stop"}) : Strings{})
            << c.request;
    }
}

TEST_F(PtzNodesTest, GetNodeChecksPrefixThenRangeAndEchoesTheToken) {
    SetChannels(2);
    // ECHO stands for a successful answer that carries the token as it was sent; the other two
    // name the fault that is expected.
    enum Want { ECHO, NODE_FAULT, CONFIG_FAULT };
    // A token that lacks the prefix, is cut short within it or is absent gives the node fault.
    // With the prefix in place the number decides: with two channels, 2 is the first one refused,
    // and a number too long for 32 bits is refused like any other that is too high. Text after the
    // digits is ignored, so "Qel_ptz_1xyz" counts as 1.
    struct Case {
        const char *token;  // nullptr: absent
        Want want;
    } cases[] = {{"Qel_ptz_1xyz", ECHO}, {"Qel_ptz_0", ECHO},        {"Qel_ptz_-1", ECHO},
                 {"Qel_ptz_2", CONFIG_FAULT}, {"Qel_ptz_99999999999", CONFIG_FAULT},
                 {nullptr, NODE_FAULT}, {"profile0_0", NODE_FAULT}, {"Qel_pt", NODE_FAULT}};
    for (const char *svc : {"tptz", "tptz10"}) {
        for (const Case &c : cases) {
            std::string s = svc;
            std::string body = "<" + s + ":GetNode>" + (c.token ? Element(s + ":NodeToken", c.token) : "") + "</" + s +
                               ":GetNode>";
            Reply r = Ask(body);
            std::string label = s + " " + (c.token ? c.token : "(absent)");
            if (c.want == ECHO) {
                ASSERT_EQ(r.status, 200) << label;
                // GetNode hands back the caller's text whole, tail included. GetConfiguration
                // differs: it answers with a token rebuilt from the number it read.
                EXPECT_EQ(Attributes(r.body, s + ":PTZNode", "token"), Strings{c.token}) << label;
                EXPECT_EQ(ElementText(r.body, "Name"), c.token) << label;
            } else {
                EXPECT_TRUE(c.want == NODE_FAULT ? NoNodeFault(r) : NoConfigFault(r)) << label << "\n" << r.body;
            }
        }
    }
}

TEST_F(PtzNodesTest, ConfigurationTokenRulesDifferPerService) {
    // Two channels make Qel_ptz_1 the last valid token and Qel_ptz_2 the first one out of range.
    SetChannels(2);
    // The tptz service falls back to the first channel when the token is absent or foreign and
    // refuses only a number that is too high. The tptz10 service refuses all three. Where a token
    // is accepted, the answer is built from the parsed number: "Qel_ptz_01" and "Qel_ptz_1abc"
    // both come back as "Qel_ptz_1".
    struct Case {
        const char *request;  // %s: the token element or nothing
        const char *element;
        const char *token;    // nullptr: absent
        const char *answered; // nullptr: the configuration fault
    } cases[] = {
        {"tptz:GetConfiguration", "tptz:PTZConfigurationToken", nullptr, "Qel_ptz_0"},
        {"tptz:GetConfiguration", "tptz:PTZConfigurationToken", "Other_1", "Qel_ptz_0"},
        {"tptz:GetConfiguration", "tptz:PTZConfigurationToken", "Qel_ptz_01", "Qel_ptz_1"},
        {"tptz:GetConfiguration", "tptz:PTZConfigurationToken", "Qel_ptz_-3", "Qel_ptz_-3"},
        {"tptz:GetConfiguration", "tptz:PTZConfigurationToken", "Qel_ptz_2", nullptr},
        {"tptz10:GetConfiguration", "tptz10:PTZConfigurationToken", nullptr, nullptr},
        {"tptz10:GetConfiguration", "tptz10:PTZConfigurationToken", "Other_1", nullptr},
        {"tptz10:GetConfiguration", "tptz10:PTZConfigurationToken", "Qel_ptz_2", nullptr},
        {"tptz10:GetConfiguration", "tptz10:PTZConfigurationToken", "Qel_ptz_1abc", "Qel_ptz_1"},
        {"tptz10:GetConfiguration", "tptz10:ConfigurationToken", "Other_1", nullptr},
        {"tptz10:GetConfiguration", "tptz10:ConfigurationToken", "Qel_ptz_2", nullptr},
        {"tptz:GetConfigurationOptions", "tptz:ConfigurationToken", nullptr, ""},
        {"tptz:GetConfigurationOptions", "tptz:ConfigurationToken", "Other", ""},
        {"tptz:GetConfigurationOptions", "tptz:ConfigurationToken", "Qel_ptz_2", nullptr},
        {"tptz10:GetConfigurationOptions", "tptz10:ConfigurationToken", nullptr, nullptr},
        {"tptz10:GetConfigurationOptions", "tptz10:ConfigurationToken", "Other", nullptr},
        {"tptz10:GetConfigurationOptions", "tptz10:ConfigurationToken", "Qel_ptz_1", ""},
    };
    for (const Case &c : cases) {
        std::string req = c.request;
        // The request column holds a bare element name, which is used for the opening and the
        // closing tag. An absent token leaves the element empty.
        Reply r = Ask("<" + req + ">" + (c.token ? Element(c.element, c.token) : "") + "</" + req + ">");
        std::string label = req + " " + (c.token ? c.token : "(absent)");
        if (!c.answered) {
            EXPECT_TRUE(NoConfigFault(r)) << label << "\n" << r.body;
            continue;
        }
        ASSERT_EQ(r.status, 200) << label;
        // An empty answered text marks the options rows. Their answer has no token to compare, so
        // the presence of the options element is all that is checked.
        if (*c.answered) {
            EXPECT_EQ(ElementText(r.body, "Name"), c.answered) << label;
            EXPECT_EQ(ElementText(r.body, "NodeToken"), c.answered) << label;
            // Name, node token and the token attribute must all agree, since all three are
            // expected to be the same rebuilt text.
            EXPECT_NE(r.body.find("token=\"" + std::string(c.answered) + "\""), std::string::npos) << label;
        } else {
            EXPECT_TRUE(HasElement(r.body, "PTZConfigurationOptions")) << label;
        }
    }
}

// Older clients send ConfigurationToken with a ConfigurationName, newer ones
// PTZConfigurationToken; when both tokens come, ConfigurationToken decides.
TEST_F(PtzNodesTest, OlderConfigurationRequestTakesEitherTokenName) {
    SetChannels(2);
    // The text fits no token form, so a row that succeeds shows that the name plays no part in
    // choosing the channel.
    const std::string name = Element("tptz10:ConfigurationName", "whatever");
    // The third row puts PTZConfigurationToken first and still expects the other to win, so the
    // order in the request does not matter. The fourth shows there is no second try: a
    // ConfigurationToken out of range faults although the other token is valid. A name alone
    // counts as no token.
    struct Case {
        std::string members;
        const char *answered;  // nullptr: the configuration fault
    } cases[] = {
        {Element("tptz10:ConfigurationToken", "Qel_ptz_1") + name, "Qel_ptz_1"},
        {name + Element("tptz10:PTZConfigurationToken", "Qel_ptz_1"), "Qel_ptz_1"},
        {Element("tptz10:PTZConfigurationToken", "Qel_ptz_0") + Element("tptz10:ConfigurationToken", "Qel_ptz_1"),
         "Qel_ptz_1"},
        {Element("tptz10:ConfigurationToken", "Qel_ptz_5") + Element("tptz10:PTZConfigurationToken", "Qel_ptz_0"),
         nullptr},
        {name, nullptr},
    };
    for (const Case &c : cases) {
        Reply r = Ask("<tptz10:GetConfiguration>" + c.members + "</tptz10:GetConfiguration>");
        if (!c.answered) {
            EXPECT_TRUE(NoConfigFault(r)) << c.members << "\n" << r.body;
            continue;
        }
        ASSERT_EQ(r.status, 200) << c.members << "\n" << r.body;
        EXPECT_NE(r.body.find("token=\"" + std::string(c.answered) + "\""), std::string::npos) << c.members;
        EXPECT_EQ(ElementText(r.body, "NodeToken"), c.answered) << c.members;
    }
}

TEST_F(PtzNodesTest, ConfigurationDefaultsPerServiceAndAnswer) {
    // Within tptz10 the two answers differ: the list names the velocity spaces, the single
    // configuration the speed spaces. The tptz rows agree with each other, and the last one sends
    // no token, relying on the fallback to the first channel.
    struct Case {
        const char *request;
        const char *use_count, *pan_tilt, *zoom;
    } cases[] = {
        {"<tptz10:GetConfigurations/>", "1", "VelocitySpaceDegrees", "VelocitySpaceMillimeter"},
        {"<tptz10:GetConfiguration><tptz10:PTZConfigurationToken>Qel_ptz_0</tptz10:PTZConfigurationToken>"
         "</tptz10:GetConfiguration>",
         "1", "SpeedSpaceDegrees", "SpeedSpaceMillimeter"},
        {"<tptz:GetConfigurations/>", "2", "VelocityGenericSpace", "VelocityGenericSpace"},
        {"<tptz:GetConfiguration/>", "2", "VelocityGenericSpace", "VelocityGenericSpace"},
    };
    for (const Case &c : cases) {
        Reply r = Ask(c.request);
        ASSERT_EQ(r.status, 200) << c.request;
        EXPECT_EQ(ElementText(r.body, "UseCount"), c.use_count) << c.request;
        EXPECT_EQ(ElementText(r.body, "DefaultContinuousPanTiltVelocitySpace"), std::string(kPt) + c.pan_tilt)
            << c.request;
        EXPECT_EQ(ElementText(r.body, "DefaultContinuousZoomVelocitySpace"), std::string(kZoom) + c.zoom)
            << c.request;
        EXPECT_EQ(ElementText(r.body, "DefaultPTZTimeout"), "PT1S") << c.request;
        // Optional parts of a configuration that neither service fills in, so a client must not
        // find them.
        EXPECT_FALSE(HasElement(r.body, "DefaultPTZSpeed")) << c.request;
        EXPECT_FALSE(HasElement(r.body, "PanTiltLimits")) << c.request;
    }
}

TEST_F(PtzNodesTest, OptionsListSpacesAndTimeoutsPerService) {
    Reply r10 = Ask("<tptz10:GetConfigurationOptions><tptz10:ConfigurationToken>Qel_ptz_0</tptz10:ConfigurationToken>"
                    "</tptz10:GetConfigurationOptions>");
    ASSERT_EQ(r10.status, 200);
    EXPECT_EQ(Nested(r10.body, "tt:ContinuousPanTiltVelocitySpace", "tt:URI"),
              Strings{std::string(kPt) + "VelocitySpaceDegrees"});
    EXPECT_EQ(Nested(r10.body, "tt:ContinuousZoomVelocitySpace", "tt:URI"),
              Strings{std::string(kZoom) + "VelocitySpaceMillimeter"});
    // The older service offers a range from 30 seconds to 3 minutes, while the newer one below
    // gives the same value for both ends.
    EXPECT_EQ(Nested(r10.body, "tt:PTZTimeout", "tt:Min"), Strings{"PT30S"});
    EXPECT_EQ(Nested(r10.body, "tt:PTZTimeout", "tt:Max"), Strings{"PT3M"});

    // No token is needed here, because this service takes the first channel when none is sent.
    Reply r20 = Ask("<tptz:GetConfigurationOptions/>");
    ASSERT_EQ(r20.status, 200);
    EXPECT_EQ(Nested(r20.body, "tt:ContinuousPanTiltVelocitySpace", "tt:URI"),
              (Strings{std::string(kPt) + "VelocityGenericSpace", std::string(kPt) + "VelocitySpaceFOV"}));
    EXPECT_EQ(Nested(r20.body, "tt:ContinuousZoomVelocitySpace", "tt:URI"),
              (Strings{std::string(kZoom) + "VelocityGenericSpace", std::string(kZoom) + "VelocitySpaceMillimeter"}));
    // the millimetre zoom space alone spans -7 to 7
    EXPECT_EQ(Nested(r20.body, "tt:ContinuousZoomVelocitySpace", "tt:Min"), (Strings{"-1", "-7"}));
    // Nested reads the first Max of each space. A zoom space has a single range, so nothing is
    // missed, and entry i belongs to URI i in the list above.
    EXPECT_EQ(Nested(r20.body, "tt:ContinuousZoomVelocitySpace", "tt:Max"), (Strings{"1", "7"}));
    // Equal ends leave one second as the sole choice, the same value the configurations give as
    // their default timeout.
    EXPECT_EQ(Nested(r20.body, "tt:PTZTimeout", "tt:Min"), Strings{"PT1S"});
    EXPECT_EQ(Nested(r20.body, "tt:PTZTimeout", "tt:Max"), Strings{"PT1S"});
    EXPECT_FALSE(HasElement(r20.body, "PTControlDirection"));
}

TEST_F(PtzNodesTest, SetConfigurationChecksTextsAndStoresNothing) {
    // Name, token and node token are each tested for the prefix alone. A foreign text and a
    // missing element give different reasons, and the double blank in the first reason is part of
    // the expected text.
    struct Case {
        const char *name, *token, *node;  // nullptr: absent
        const char *reason;               // nullptr: accepted
    } cases[] = {
        {"Qel_ptz_9", "Qel_ptz_9", "Qel_ptz_9", nullptr},  // the number is not tested
        {"Other", "Qel_ptz_0", "Qel_ptz_0", "The  configuration token is invalid."},
        {"Qel_ptz_0", "Other", "Qel_ptz_0", "The  configuration token is invalid."},
        {"Qel_ptz_0", "Qel_ptz_0", "Other", "The  configuration token is invalid."},
        {nullptr, "Qel_ptz_0", "Qel_ptz_0", "The configuration does not exist. "},
        {"Qel_ptz_0", "Qel_ptz_0", nullptr, "The configuration does not exist. "},
    };
    for (const Case &c : cases) {
        // The use count 5 and the timeout PT9S differ from what the service answers by default, so
        // the read at the end of the test can tell whether an accepted request was kept.
        std::string config = std::string("<tptz:PTZConfiguration") + (c.token ? " token=\"" + std::string(c.token) + "\"" : "") +
                             ">" + (c.name ? Element("tt:Name", c.name) : "") + "<tt:UseCount>5</tt:UseCount>" +
                             (c.node ? Element("tt:NodeToken", c.node) : "") +
                             "<tt:DefaultPTZTimeout>PT9S</tt:DefaultPTZTimeout></tptz:PTZConfiguration>";
        Reply r = Ask("<tptz:SetConfiguration>" + config +
                      "<tptz:ForcePersistence>true</tptz:ForcePersistence></tptz:SetConfiguration>");
        std::string label = std::string(c.name ? c.name : "-") + "/" + (c.token ? c.token : "-") + "/" + (c.node ? c.node : "-");
        if (c.reason)
            EXPECT_TRUE(HasFault(r, "ter:NoConfig", c.reason)) << label << "\n" << r.body;
        else
            EXPECT_EQ(r.status, 200) << label << "\n" << r.body;
    }
    // Leaving out the whole configuration element gives the same fault as leaving out its name or
    // its node token.
    Reply missing = Ask("<tptz:SetConfiguration><tptz:ForcePersistence>true</tptz:ForcePersistence></tptz:SetConfiguration>");
    EXPECT_TRUE(HasFault(missing, "ter:NoConfig", "The configuration does not exist. ")) << missing.body;
    // Still the fixed defaults, 2 and PT1S, although the first case above was accepted.
    Reply after = Ask("<tptz:GetConfiguration/>");
    EXPECT_EQ(ElementText(after.body, "UseCount"), "2");
    EXPECT_EQ(ElementText(after.body, "DefaultPTZTimeout"), "PT1S");
}

TEST_F(PtzNodesTest, CapabilitiesAuxiliaryAndIgnoredOperationsSendNothing) {
    // Empties the log first, so that whatever is in it at the end was caused by the requests of
    // this test.
    DmsStoreClearActions();
    Reply caps = Ask("<tptz:GetServiceCapabilities/>");
    ASSERT_EQ(caps.status, 200);
    EXPECT_NE(caps.body.find("EFlip=\"false\""), std::string::npos) << caps.body;
    EXPECT_NE(caps.body.find("Reverse=\"false\""), std::string::npos) << caps.body;
    // The attribute must be left out altogether, not sent as false like the two before it.
    EXPECT_EQ(caps.body.find("MoveStatus="), std::string::npos) << caps.body;

    // Begins after the opening prefix and ends before the closing operation name, so the line that
    // builds the request has to add both ends.
    const std::string aux = ":SendAuxiliaryCommand><tptz:ProfileToken>profile0_0</tptz:ProfileToken>"
                            "<tptz:AuxiliaryData>tt:Wiper|On</tptz:AuxiliaryData></tptz";
    Reply r20 = Ask("<tptz" + aux + ":SendAuxiliaryCommand>");
    ASSERT_EQ(r20.status, 200);
    // Checked before the text, because an empty text alone would not show that the element is
    // there.
    EXPECT_TRUE(HasElement(r20.body, "AuxiliaryResponse"));
    EXPECT_EQ(ElementText(r20.body, "AuxiliaryResponse"), "");

    // These succeed without any effect. The tptz10 SetConfiguration takes "x" for its texts, where
    // the tptz one insists on the prefix. SetHomePosition appears for tptz10 only, as tptz answers
    // it with a fault.
    const char *ignored[] = {
        "<tptz:GotoHomePosition><tptz:ProfileToken>profile0_0</tptz:ProfileToken></tptz:GotoHomePosition>",
        "<tptz10:GotoHomePosition><tptz10:ProfileToken>profile0_0</tptz10:ProfileToken></tptz10:GotoHomePosition>",
        "<tptz10:SetHomePosition><tptz10:ProfileToken>profile0_0</tptz10:ProfileToken></tptz10:SetHomePosition>",
        "<tptz10:SetConfiguration><tptz10:PTZConfiguration token=\"x\"><tt:Name>x</tt:Name><tt:UseCount>1</tt:UseCount>"
        "<tt:NodeToken>x</tt:NodeToken></tptz10:PTZConfiguration>"
        "<tptz10:ForcePersistence>false</tptz10:ForcePersistence></tptz10:SetConfiguration>",
        "<tptz10:SendAuxiliaryCommand><tptz10:ProfileToken>profile0_0</tptz10:ProfileToken>"
        "<tptz10:AuxiliaryData>x</tptz10:AuxiliaryData></tptz10:SendAuxiliaryCommand>",
    };
    for (const char *request : ignored) {
        Reply r = Ask(request);
        EXPECT_EQ(r.status, 200) << request << "\n" << r.body;
    }
    // Covers all requests above together, the auxiliary commands included. If it fails, the log
    // has to be looked at to find which one sent something.
    EXPECT_TRUE(DmsStoreActions().empty());
}

}  // namespace
