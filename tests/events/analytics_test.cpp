// The analytics operations against the stand-in store: the configuration
// token, the fixed descriptions, Sensitivity to the motion record's enable and
// level words and back, ActiveCells to its grid and back, hostile rules and
// texts refused without a write, and the operations that answer empty.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

// The operations that do real work are called under this namespace. The same names under kTan10,
// GetRules among them, are expected to answer empty.
const char kTan[] = "http://www.onvif.org/ver20/analytics/wsdl";
const char kTan10[] = "http://www.onvif.org/ver10/analytics/wsdl";
const char kTad[] = "http://www.onvif.org/ver10/analyticsdevice/wsdl";

// A failed device read gives no fault subcode, so it is recognised by the result and this message.
bool BareError(const Reply &r) { return r.result == -1 && r.body.find("End of file or no input") != std::string::npos; }

// The subcode must fill its Value element, and the reason is anchored by the bracket before it and
// the end tag after it, so a longer text that merely contains it does not pass.
bool HasFault(const Reply &r, const std::string &subcode, const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}
// The reason text is the same for each of the six operations in the token test, whichever one was
// called.
bool IsBadToken(const Reply &r) { return HasFault(r, "ter:NoConfig", "CreateRules is not supported"); }
bool IsInvalidRule(const Reply &r) { return HasFault(r, "ter:InvalidRule", "No such rule"); }

// tag is a position inside a start tag, and only the text up to the next closing bracket counts.
// The space before the name keeps a longer attribute name with the same ending from matching.
std::string Attribute(const std::string &xml, size_t tag, const std::string &name) {
    size_t end = xml.find('>', tag);
    size_t at = xml.find(" " + name + "=\"", tag);
    // An attribute found behind the end of this tag belongs to a later element, so it counts as
    // absent here.
    if (at == std::string::npos || at > end) return "";
    // Skips the space, the equals sign and the opening quote along with the name: 7 characters for
    // Name.
    at += name.size() + 3;
    return xml.substr(at, xml.find('"', at) - at);
}

// "Name Type" of every element called tag, in order.
std::vector<std::string> Descriptions(const std::string &xml, const std::string &tag) {
    std::vector<std::string> out;
    // Starting at the colon ignores the namespace prefix, and the trailing space demands the full
    // element name followed by an attribute. "Rule" thus finds neither RuleDescription nor an end
    // tag.
    const std::string open = ":" + tag + " ";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1))
        out.push_back(Attribute(xml, at, "Name") + " " + Attribute(xml, at, "Type"));
    return out;
}

// The grid is 44 cells wide and 36 high, stored row by row as bits with the lowest bit first. Cell
// (1, 1) is bit 45, that is bit 5 of byte 5.
bool Cell(const DMS_MOTION_CFG &m, int x, int y) {
    int k = 44 * y + x;
    return m.cells[k / 8] & (1 << (k % 8));
}
// A full grid counts 44 * 36 = 1584, the figure the tests below expect when everything is active.
int CellCount(const DMS_MOTION_CFG &m) {
    int n = 0;
    for (int y = 0; y < 36; y++)
        for (int x = 0; x < 44; x++) n += Cell(m, x, y);
    return n;
}

class AnalyticsTest : public DeviceTest {
  protected:
    // Wraps an operation with its configuration token. An empty token leaves the element out
    // altogether, which is how a missing token is tested.
    Reply Tan(const std::string &op, const std::string &inner, const std::string &token = "VideoAnalyticsToken0") {
        std::string t = token.empty() ? "" : "<tan:ConfigurationToken>" + token + "</tan:ConfigurationToken>";
        return Call(AuthEnvelope("<tan:" + op + " xmlns:tan=\"" + kTan + "\">" + t + inner + "</tan:" + op + ">"));
    }
    static std::string Rule(const std::string &items, const std::string &name = "MyMotionDetectorRule",
                            const std::string &type = "tt:CellMotionDetector") {
        return "<tan:Rule Name=\"" + name + "\" Type=\"" + type + "\"><tt:Parameters>" + items +
               "</tt:Parameters></tan:Rule>";
    }
    // MinCount is placed ahead of ActiveCells, so the device has to look the item up by name and
    // cannot just take the first one.
    static std::string Cells(const std::string &text) {
        return "<tt:SimpleItem Name=\"MinCount\" Value=\"5\"/><tt:SimpleItem Name=\"ActiveCells\" Value=\"" + text +
               "\"/>";
    }
    static std::string Module(const std::string &sensitivity, const std::string &name = "MyCellMotionModule") {
        return "<tan:AnalyticsModule Name=\"" + name +
               "\" Type=\"tt:CellMotionEngine\"><tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"" +
               sensitivity + "\"/></tt:Parameters></tan:AnalyticsModule>";
    }
    Reply ModifyRules(const std::string &rules, const std::string &token = "VideoAnalyticsToken0") {
        return Tan("ModifyRules", rules, token);
    }
    // Reads the cells back as a client would, through GetRules, whereas Motion looks at the stored
    // record itself.
    std::string ActiveCells(const std::string &token = "VideoAnalyticsToken0") {
        return ItemValue(Tan("GetRules", "", token).body, "ActiveCells");
    }
    std::string Sensitivity() { return ItemValue(Tan("GetAnalyticsModules", "").body, "Sensitivity"); }
    // Looks into the store past the device code. Tests rely on this not counting as a read command
    // and on it still working after DmsStoreFailCommand has made that command fail.
    DMS_MOTION_CFG Motion(int channel = 0) {
        DMS_MOTION_CFG m;
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_MOTION_CFG, channel, &m), 0);
        return m;
    }
    // Starts from the current record so that fields other than these three keep their values. The
    // ASSERT leaves only this helper, not the calling test.
    void PutMotion(uint32_t enabled, uint32_t level, uint8_t fill, int channel = 0) {
        DMS_MOTION_CFG m = Motion(channel);
        m.enabled = enabled;
        m.level = level;
        memset(m.cells, fill, sizeof m.cells);
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_MOTION_CFG, channel, m), 0);
    }
    // Counts since the log was last cleared, so loops that expect exact numbers call
    // DmsStoreClearCalls first.
    int CallsOf(uint32_t command) {
        int n = 0;
        for (const DmsStoreCall &c : DmsStoreCalls()) n += c.command == command;
        return n;
    }
    // The motion record was neither written nor saved, and is as it was.
    void ExpectUntouched(const DMS_MOTION_CFG &before, int channel = 0) {
        EXPECT_EQ(CallsOf(DMS_NET_SET_MOTION_CFG), 0);
        EXPECT_EQ(CallsOf(DMS_NET_CMD_SAVE_PARAM), 0);
        DMS_MOTION_CFG now = Motion(channel);
        EXPECT_EQ(memcmp(&before, &now, sizeof now), 0);
    }
    // The store and dc each hold a channel count and have to agree. The store is initialised again
    // here, so motion records are set up afterwards.
    void SetChannels(int n) {
        store.channel_count = n;
        DmsStoreInit(store);
        dc.channel_count = n;
    }
};

TEST_F(AnalyticsTest, BadTokensAreRefusedBeforeAnyRead) {
    // These cover a missing number, a channel that does not exist, a negative and an overflowing
    // number, wrong letter case, a wrong prefix and no token. VideoAnalyticsToken1 is well formed
    // and becomes valid once there are two channels, as a later test shows.
    const char *const bad[] = {"VideoAnalyticsToken", "VideoAnalyticsToken1", "VideoAnalyticsToken-1",
                               "VideoAnalyticsToken99999999999", "videoanalyticstoken0", "Other0", ""};
    // The modify requests carry complete, acceptable contents, so the token is the only reason
    // left to refuse them.
    const struct {
        const char *op, *inner;
    } ops[] = {{"GetSupportedAnalyticsModules", ""},
               {"GetAnalyticsModules", ""},
               {"ModifyAnalyticsModules", "<tan:AnalyticsModule Name=\"MyCellMotionModule\" "
                                          "Type=\"tt:CellMotionEngine\"><tt:Parameters><tt:SimpleItem "
                                          "Name=\"Sensitivity\" Value=\"10\"/></tt:Parameters></tan:AnalyticsModule>"},
               {"GetSupportedRules", ""},
               {"GetRules", ""},
               {"ModifyRules", "<tan:Rule Name=\"MyMotionDetectorRule\" Type=\"tt:CellMotionDetector\"><tt:Parameters>"
                               "<tt:SimpleItem Name=\"ActiveCells\" Value=\"zwA=\"/></tt:Parameters></tan:Rule>"}};
    DMS_MOTION_CFG before = Motion();
    for (const auto &o : ops) {
        for (const char *token : bad) {
            // "" sends no token element at all
            EXPECT_TRUE(IsBadToken(Tan(o.op, o.inner, token))) << o.op << " " << token;
        }
        // The token has to be judged before the motion record is fetched, not just before it is
        // written.
        EXPECT_EQ(CallsOf(DMS_NET_GET_MOTION_CFG), 0) << o.op;
    }
    ExpectUntouched(before);
    // text after the number is ignored
    EXPECT_EQ(Tan("GetRules", "", "VideoAnalyticsToken0abc").status, 200);
}

TEST_F(AnalyticsTest, SupportedModulesAndRulesAreTheFixedDescriptions) {
    Reply m = Tan("GetSupportedAnalyticsModules", "");
    ASSERT_EQ(m.status, 200) << m.body;
    EXPECT_EQ(ElementText(m.body, "AnalyticsModuleContentSchemaLocation"), "http://www.w3.org/2001/XMLSchema");
    // The trailing space is part of the expected text: this element has a Name but no Type, and
    // the helper joins the two with a space.
    EXPECT_EQ(Descriptions(m.body, "AnalyticsModuleDescription"), std::vector<std::string>{"tt:CellMotionEngine "});
    // Module and rule descriptions announce the same motion message, so these four items are
    // expected after the own parameters of each.
    const std::vector<std::string> message = {"VideoSourceConfigurationToken tt:ReferenceToken",
                                              "VideoAnalyticsConfigurationToken tt:ReferenceToken",
                                              "Rule xs:string",
                                              "IsMotion xs:boolean"};
    std::vector<std::string> want = {"Sensitivity xs:integer"};
    want.insert(want.end(), message.begin(), message.end());
    EXPECT_EQ(Descriptions(m.body, "SimpleItemDescription"), want);
    EXPECT_EQ(Descriptions(m.body, "ElementItemDescription"),
              std::vector<std::string>{"Layout tt:CellLayout"});
    EXPECT_EQ(ElementText(m.body, "ParentTopic"), "tns1:RuleEngine/CellMotionDetector/Motion");
    EXPECT_NE(m.body.find("Messages IsProperty=\"true\""), std::string::npos);

    Reply r = Tan("GetSupportedRules", "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ElementText(r.body, "RuleContentSchemaLocation"), "http://www.w3.org/2001/XMLSchema");
    EXPECT_EQ(Descriptions(r.body, "RuleDescription"), std::vector<std::string>{"tt:CellMotionDetector "});
    want = {"MinCount xs:integer", "AlarmOnDelay xs:integer",
            "AlarmOffDelay xs:integer", "ActiveCells xs:base64Binary"};
    want.insert(want.end(), message.begin(), message.end());
    EXPECT_EQ(Descriptions(r.body, "SimpleItemDescription"), want);
    // Only the module describes a cell layout; the rule consists of simple items alone.
    EXPECT_FALSE(HasElement(r.body, "ElementItemDescription"));
    EXPECT_EQ(ElementText(r.body, "ParentTopic"), "tns1:RuleEngine/CellMotionDetector/Motion");
    // Both answers are fixed text, so neither may depend on the motion record being readable.
    EXPECT_EQ(CallsOf(DMS_NET_GET_MOTION_CFG), 0);
}

TEST_F(AnalyticsTest, SensitivityIsOneHundredLessTheLevel) {
    PutMotion(1, 50, 0xAA);
    // The stored level is 100 minus the value: 80 gives 20 and 150 gives -50. A value of 0
    // switches detection off and leaves the level alone. Rows build on each other, so their order
    // matters: "abc" expects 58 because " 42abc" left it there.
    const struct {
        const char *value;
        uint32_t enabled;
        int32_t level;
        const char *reported;
    } cases[] = {
        {"80", 1, 20, "80"},
        {"0", 0, 20, "0"},  // off; the level stays
        {"100", 1, 0, "100"},
        {"150", 1, -50, "150"},
        {" 42abc", 1, 58, "42"},
        {"abc", 0, 58, "0"},  // no number reads as 0
        {"-5", 1, 105, "-5"},
    };
    for (const auto &c : cases) {
        DmsStoreClearCalls();
        Reply r = Tan("ModifyAnalyticsModules", Module(c.value));
        ASSERT_EQ(r.status, 200) << c.value << r.body;
        DMS_MOTION_CFG m = Motion();
        EXPECT_EQ(m.enabled, c.enabled) << c.value;
        // The record holds an unsigned word; the cast brings back the negative level that a value
        // above 100 produces.
        EXPECT_EQ(static_cast<int32_t>(m.level), c.level) << c.value;
        EXPECT_EQ(m.cells[0], 0xAA) << "the grid is not the module's";
        EXPECT_EQ(CallsOf(DMS_NET_SET_MOTION_CFG), 1);
        EXPECT_EQ(CallsOf(DMS_NET_CMD_SAVE_PARAM), 1);
        // While detection is off the answer is 0 and not 100 minus the level: after "abc" the
        // level is still 58, yet 42 is not reported.
        EXPECT_EQ(Sensitivity(), c.reported) << c.value;
    }
}

TEST_F(AnalyticsTest, ModulesThatDoNotAskForSensitivityWriteNothing) {
    PutMotion(1, 50, 0);
    DMS_MOTION_CFG before = Motion();
    // One case each for a wrong name, a wrong type and a wrong item, then a request with no
    // module. They are accepted with status 200 but ask for nothing the device can set.
    const std::string others[] = {
        Module("80", "OtherModule"),
        "<tan:AnalyticsModule Name=\"MyCellMotionModule\" Type=\"tt:Other\"><tt:Parameters><tt:SimpleItem "
        "Name=\"Sensitivity\" Value=\"80\"/></tt:Parameters></tan:AnalyticsModule>",
        "<tan:AnalyticsModule Name=\"MyCellMotionModule\" Type=\"tt:CellMotionEngine\"><tt:Parameters><tt:SimpleItem "
        "Name=\"Other\" Value=\"80\"/></tt:Parameters></tan:AnalyticsModule>",
        "",
    };
    for (const std::string &m : others) {
        EXPECT_EQ(Tan("ModifyAnalyticsModules", m).status, 200) << m;
        ExpectUntouched(before);
    }
    // a later module that asks is taken
    ASSERT_EQ(Tan("ModifyAnalyticsModules", others[0] + Module("70")).status, 200);
    // 100 - 70 = 30. Had the value 80 of the skipped module been used, the level would be 20.
    EXPECT_EQ(Motion().level, 30u);
}

TEST_F(AnalyticsTest, SensitivityBeyondTheDeviceWordIsRefused) {
    PutMotion(1, 50, 0);
    DMS_MOTION_CFG before = Motion();
    // Both the value and the level made from it must fit a signed 32-bit word. 2147483648 is
    // itself one too large; -2147483600 would fit, but 100 + 2147483600 = 2147483700 is past the
    // limit of 2147483647.
    for (const char *value : {"99999999999", "2147483648", "-2147483600", "-99999999999999999999999"}) {
        Reply r = Tan("ModifyAnalyticsModules", Module(value));
        EXPECT_TRUE(HasFault(r, "ter:InvalidModule", "The module configuration is not valid.")) << value << r.body;
        ExpectUntouched(before);
    }
}

TEST_F(AnalyticsTest, ActiveCellsReachTheGridAndComeBack) {
    PutMotion(1, 37, 0x00);
    // A client draws in blocks of 2 by 2 device cells, so the grid has 22 * 18 = 396 blocks, or 50
    // bytes of map. The rows stand for one block (4 cells), the full grid and the empty grid.
    const struct {
        const char *text;
        int cells;  // device cells set afterwards
    } cases[] = {{"AIDQAA==", 4}, {"0P8A8A==", 1584}, {"zwA=", 0}};
    for (const auto &c : cases) {
        DmsStoreClearCalls();
        ASSERT_EQ(ModifyRules(Rule(Cells(c.text))).status, 200) << c.text;
        DMS_MOTION_CFG m = Motion();
        EXPECT_EQ(CellCount(m), c.cells) << c.text;
        EXPECT_EQ(m.enabled, 1u) << "the rule does not touch detection";
        EXPECT_EQ(m.level, 37u);
        EXPECT_EQ(CallsOf(DMS_NET_SET_MOTION_CFG), 1);
        EXPECT_EQ(CallsOf(DMS_NET_CMD_SAVE_PARAM), 1);
        // The text has to come back character for character, so the encoder must pack the map just
        // as these samples do.
        EXPECT_EQ(ActiveCells(), c.text);
    }
    ASSERT_EQ(ModifyRules(Rule(Cells("AIDQAA=="))).status, 200);
    DMS_MOTION_CFG m = Motion();
    for (auto xy : {std::make_pair(0, 0), {1, 0}, {0, 1}, {1, 1}}) EXPECT_TRUE(Cell(m, xy.first, xy.second));
    // GetRules answers the fixed parameters around the cells
    Reply r = Tan("GetRules", "");
    EXPECT_EQ(Descriptions(r.body, "Rule"), std::vector<std::string>{"MyMotionDetectorRule tt:CellMotionDetector"});
    // The rule sent above carried MinCount 5, but the answer stays at 2: these parameters are
    // fixed and are not taken from the client.
    EXPECT_EQ(ItemValue(r.body, "MinCount"), "2");
    EXPECT_EQ(ItemValue(r.body, "AlarmOnDelay"), "1000");
    EXPECT_EQ(ItemValue(r.body, "AlarmOffDelay"), "1000");
}

// A grid drawn on the device in single cells, not whole blocks: what a
// client reads shows every block touched, and writing it back unchanged keeps
// them (filled whole) instead of clearing them; a block written inactive is
// emptied of every cell.
TEST_F(AnalyticsTest, RuleWrittenBackAsReadKeepsCellsOutsideTheBlockCorners) {
    DMS_MOTION_CFG m = Motion();
    memset(m.cells, 0, sizeof m.cells);
    // Sets one bit with the same layout that Cell reads. (42, 35) is bit 44 * 35 + 42 = 1582, so
    // bit 6 of byte 197.
    auto Set = [&m](int x, int y) { m.cells[(44 * y + x) / 8] |= (uint8_t)(1 << ((44 * y + x) % 8)); };
    // None of the three is the top left cell of its block, so a reader that samples only that
    // corner would see an empty grid.
    Set(1, 0);    // block (0, 0), top right
    Set(42, 35);  // last block, bottom left
    Set(21, 17);  // block (10, 8), bottom right
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_MOTION_CFG, 0, m), 0);

    const std::string read = ActiveCells();
    // This is the text for an empty grid, so getting it here would mean the single cells were
    // overlooked.
    ASSERT_NE(read, "zwA=");
    ASSERT_EQ(ModifyRules(Rule(Cells(read))).status, 200);
    // Filling the blocks changes the device cells but not the set of active blocks, so the client
    // reads the same text again.
    EXPECT_EQ(ActiveCells(), read);
    m = Motion();
    // Three touched blocks, each now filled with its four cells.
    EXPECT_EQ(CellCount(m), 12);
    for (int y = 0; y < 36; y++)
        for (int x = 0; x < 44; x++) {
            bool want = (x < 2 && y < 2) || (x >= 42 && y >= 34) || (x / 2 == 10 && y / 2 == 8);
            EXPECT_EQ(Cell(m, x, y), want) << x << "," << y;
        }

    // only the first block active: the other two lose all four cells
    ASSERT_EQ(ModifyRules(Rule(Cells("AIDQAA=="))).status, 200);
    EXPECT_EQ(CellCount(Motion()), 4);
}

TEST_F(AnalyticsTest, ActiveCellsGoToTheTokensChannelOnly) {
    // Comes first because it initialises the store again; the two records are put in place after
    // it.
    SetChannels(2);
    PutMotion(1, 50, 0x00, 0);
    PutMotion(1, 50, 0x00, 1);
    ASSERT_EQ(ModifyRules(Rule(Cells("0P8A8A==")), "VideoAnalyticsToken1").status, 200);
    EXPECT_EQ(CellCount(Motion(1)), 1584);
    // The number at the end of the token selects the channel, and a write to channel 1 must not
    // spill into channel 0.
    EXPECT_EQ(CellCount(Motion(0)), 0);
    EXPECT_EQ(ActiveCells("VideoAnalyticsToken1"), "0P8A8A==");
    EXPECT_EQ(ActiveCells("VideoAnalyticsToken0"), "zwA=");
}

TEST_F(AnalyticsTest, HostileActiveCellsAreRefusedWithoutWriting) {
    // A mixed bit pattern, so writing an empty, a full or a partly decoded map would be noticed.
    PutMotion(1, 50, 0x5A);
    DMS_MOTION_CFG before = Motion();
    // a literal of 49 bytes, complete: the map comes out one byte short
    const std::string one_byte_short = Base64(std::string(1, '\x30') + std::string(49, '\0'));
    // Covers texts with no data, characters outside base64, packed data that ends early, comes out
    // too short or runs over the map, a text far longer than a map needs, and escaped markup. Each
    // must be refused before the stored cells are touched.
    const std::string texts[] = {
        "",
        "   ",
        "====",
        "!!!!",
        "zw@=",
        "AAAA",                  // a literal that runs out of data
        one_byte_short,
        "xf8=",                  // a run of 60 past the 50 map bytes
        "f/8=",                  // a literal header of 128 with one byte behind it
        std::string(3000, '#'),
        "&lt;tt:x/&gt;",
    };
    for (const std::string &t : texts) {
        DmsStoreClearCalls();
        EXPECT_TRUE(IsInvalidRule(ModifyRules(Rule(Cells(t))))) << t.substr(0, 40);
        ExpectUntouched(before);
    }
}

TEST_F(AnalyticsTest, OnlyTheFirstRuleCountsAndMustBeTheMotionRule) {
    PutMotion(1, 50, 0x5A);
    DMS_MOTION_CFG before = Motion();
    // This text is valid and would empty the grid, so a rule applied by mistake changes the 0x5A
    // pattern.
    const std::string good = Rule(Cells("zwA="));
    // In the first case a good rule follows a foreign one and is still refused, so later rules are
    // not searched, unlike later analytics modules. The others lack the right type, the
    // parameters, a simple item or the rule name.
    const std::string refused[] = {
        Rule(Cells("zwA="), "OtherRule") + good,
        Rule(Cells("zwA="), "MyMotionDetectorRule", "tt:Other"),
        "<tan:Rule Name=\"MyMotionDetectorRule\" Type=\"tt:CellMotionDetector\"/>",
        "<tan:Rule Name=\"MyMotionDetectorRule\" Type=\"tt:CellMotionDetector\"><tt:Parameters>"
        "<tt:ElementItem Name=\"ActiveCells\"/></tt:Parameters></tan:Rule>",
        "<tan:Rule Type=\"tt:CellMotionDetector\"><tt:Parameters>" + Cells("zwA=") + "</tt:Parameters></tan:Rule>",
    };
    for (const std::string &rules : refused) {
        DmsStoreClearCalls();
        EXPECT_TRUE(IsInvalidRule(ModifyRules(rules))) << rules;
        ExpectUntouched(before);
    }
    // nothing to change: success without a write
    for (const std::string &rules :
         {std::string(), Rule("<tt:SimpleItem Name=\"MinCount\" Value=\"3\"/>"), Rule("<tt:SimpleItem Value=\"zwA=\"/>")}) {
        DmsStoreClearCalls();
        // A matching rule that has parameters but no item named ActiveCells is accepted, as is a
        // request with no rule. An item without a name is passed over, even if its value would be
        // valid.
        EXPECT_EQ(ModifyRules(rules).status, 200) << rules;
        ExpectUntouched(before);
    }
}

TEST_F(AnalyticsTest, FailedMotionReadAnswersTheBareErrorAndWritesNothing) {
    PutMotion(1, 50, 0x5A);
    DMS_MOTION_CFG before = Motion();
    // Changing one setting has to preserve the others in the record, so the modify operations need
    // this read too and must stop when it fails, before anything is written.
    DmsStoreFailCommand(DMS_NET_GET_MOTION_CFG, -4);
    EXPECT_TRUE(BareError(Tan("GetRules", "")));
    EXPECT_TRUE(BareError(Tan("GetAnalyticsModules", "")));
    EXPECT_TRUE(BareError(ModifyRules(Rule(Cells("0P8A8A==")))));
    EXPECT_TRUE(BareError(Tan("ModifyAnalyticsModules", Module("80"))));
    ExpectUntouched(before);
}

// Unlike a failed read, a failed write does not reach the client: both operations still answer
// 200, so that status does not prove the device took the change.
TEST_F(AnalyticsTest, FailedMotionWriteIsNotReported) {
    DmsStoreFailCommand(DMS_NET_SET_MOTION_CFG, -4);
    EXPECT_EQ(ModifyRules(Rule(Cells("0P8A8A=="))).status, 200);
    EXPECT_EQ(Tan("ModifyAnalyticsModules", Module("80")).status, 200);
}

TEST_F(AnalyticsTest, OtherAnalyticsOperationsAnswerEmpty) {
    const struct {
        const char *prefix, *ns, *op, *reply;
    } cases[] = {
        {"tan", kTan, "GetServiceCapabilities", "tan:GetServiceCapabilitiesResponse"},
        {"tan10", kTan10, "GetSupportedRules", "tan10:GetSupportedRulesResponse"},
        {"tan10", kTan10, "CreateRules", "tan10:CreateRulesResponse"},
        {"tan10", kTan10, "DeleteRules", "tan10:DeleteRulesResponse"},
        {"tan10", kTan10, "GetRules", "tan10:GetRulesResponse"},
        {"tan10", kTan10, "ModifyRules", "tan10:ModifyRulesResponse"},
        {"tan10", kTan10, "GetSupportedAnalyticsModules", "tan10:GetSupportedAnalyticsModulesResponse"},
        {"tan10", kTan10, "CreateAnalyticsModules", "tan10:CreateAnalyticsModulesResponse"},
        {"tan10", kTan10, "DeleteAnalyticsModules", "tan10:DeleteAnalyticsModulesResponse"},
        {"tan10", kTan10, "GetAnalyticsModules", "tan10:GetAnalyticsModulesResponse"},
        {"tan10", kTan10, "ModifyAnalyticsModules", "tan10:ModifyAnalyticsModulesResponse"},
        {"tad", kTad, "GetServiceCapabilities", "tad:GetServiceCapabilitiesResponse"},
    };
    for (const auto &c : cases) {
        DmsStoreClearCalls();
        const std::string p = c.prefix;
        // VideoAnalyticsToken9 names a channel beyond those used here, yet status 200 is expected:
        // these operations answer without judging the token.
        Reply r = Call(AuthEnvelope("<" + p + ":" + c.op + " xmlns:" + p + "=\"" + c.ns + "\"><" + p +
                                    ":ConfigurationToken>VideoAnalyticsToken9</" + p + ":ConfigurationToken></" + p +
                                    ":" + c.op + ">"));
        EXPECT_EQ(r.status, 200) << c.reply << r.body;
        // The match stops after the element name, so namespace attributes or a closing slash may
        // follow it.
        EXPECT_NE(r.body.find(std::string("<") + c.reply), std::string::npos) << r.body;
        EXPECT_EQ(CallsOf(DMS_NET_GET_MOTION_CFG), 0) << c.op;
        EXPECT_EQ(CallsOf(DMS_NET_SET_MOTION_CFG), 0) << c.op;
    }
}

}  // namespace
