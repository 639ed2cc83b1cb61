// Imaging settings and options of both imaging services against the stand-in
// store: the colour, image and range records as clients see them, the video
// source token, what a set writes (and that a refused or failed one writes
// nothing), persistence and the wide-dynamic-range items.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

// The two services differ in their namespace, and a request must declare the one that belongs to
// its prefix.
const char kVer10[] = "http://www.onvif.org/ver10/imaging/wsdl";
const char kVer20[] = "http://www.onvif.org/ver20/imaging/wsdl";

// Prefix and namespace travel together, so a test can loop over both services with the same
// request text.
struct Generation {
    const char *prefix;
    const char *ns;
};
// The order is relied on: tests use index 0 for the older service and index 1 for the newer one
// where the two behave differently.
const Generation kBoth[] = {{"timg10", kVer10}, {"timg", kVer20}};

// Both the result -1 and the end-of-file text are required, which separates a request that got no
// SOAP answer from one answered with a fault.
bool BareError(const Reply &r) { return r.result == -1 && r.body.find("End of file or no input") != std::string::npos; }

// Subcode and reason are matched together with the markup around them, so a longer text that
// merely contains the expected one does not pass.
bool HasFault(const Reply &r, const std::string &subcode, const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}
// The space at the end of the reason is part of the text the service sends, and the exact match
// would fail without it.
bool IsNoConfig(const Reply &r) { return HasFault(r, "ter:NoConfig", "The requested configuration does not exist. "); }
bool IsNoSource(const Reply &r) { return HasFault(r, "ter:NoSource", "The requested VideoSource does not exist."); }
bool IsSettingsInvalid(const Reply &r) {
    return HasFault(r, "ter:SettingsInvalid", "The requested configuration not supported.");
}

// The first element called name (any prefix) with its content, "" when absent.
std::string Section(const std::string &xml, const std::string &name) {
    // The colon in front and the ">" behind make this an exact name match for an element without
    // attributes.
    size_t at = xml.find(":" + name + ">");
    if (at == std::string::npos) return "";
    size_t open = xml.rfind('<', at);
    // The closing tag is built with the prefix that was found: for "<tt:Focus>" the text between
    // '<' and the name is "tt:", which gives "</tt:Focus>". The search starts at the opening tag,
    // so an earlier closing tag is not taken.
    size_t close = xml.find("</" + xml.substr(open + 1, at - open) + name + ">", at);
    // The result holds the opening tag and the content but not the closing tag, which is enough
    // for a further search inside it.
    return close == std::string::npos ? "" : xml.substr(open, close - open);
}

// The texts of every element called name (any prefix), in order.
std::vector<std::string> Texts(const std::string &xml, const std::string &name) {
    std::vector<std::string> out;
    const std::string tag = ":" + name + ">";
    for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) {
        // The pattern also fits closing tags, and the character after the last '<' tells them
        // apart.
        if (xml[xml.rfind('<', at) + 1] == '/') continue;
        size_t start = at + tag.size();
        // The text ends at the next '<', so an element whose first content is a child element
        // gives an empty string.
        out.push_back(xml.substr(start, xml.find('<', start) - start));
    }
    return out;
}

std::string TokenElement(const Generation &g, const std::string &token) {
    return "<" + std::string(g.prefix) + ":VideoSourceToken>" + token + "</" + g.prefix + ":VideoSourceToken>";
}

// The helpers fall into two groups: some build requests for either service, the others set up the
// store's records or read back what an operation sent to it.
class ImagingTest : public DeviceTest {
  protected:
    // The namespace is declared on the operation element itself, so the token and settings inside
    // can use the prefix.
    Reply Op(const Generation &g, const std::string &op, const std::string &inner) {
        const std::string p = g.prefix;
        return Call(AuthEnvelope("<" + p + ":" + op + " xmlns:" + p + "=\"" + g.ns + "\">" + inner + "</" + p +
                                 ":" + op + ">"));
    }
    Reply Get(const Generation &g, const std::string &token = "VideoSource0") {
        return Op(g, "GetImagingSettings", TokenElement(g, token));
    }
    Reply Options(const Generation &g, const std::string &token = "VideoSource0") {
        return Op(g, "GetOptions", TokenElement(g, token));
    }
    // settings: the tt: elements of ImagingSettings; extra: after it (ForcePersistence)
    Reply Set(const Generation &g, const std::string &settings, const std::string &extra = "",
              const std::string &token = "VideoSource0") {
        // The ImagingSettings element is written even when settings is empty. A request without
        // that element has to go through Op.
        const std::string p = g.prefix;
        return Op(g, "SetImagingSettings",
                  TokenElement(g, token) + "<" + p + ":ImagingSettings>" + settings + "</" + p +
                      ":ImagingSettings>" + extra);
    }
    // This reads the store's record directly, so a test can compare the device state without
    // relying on a service's reply.
    DMS_COLOR_CFG Colour(int channel = 0) {
        DMS_COLOR_CFG c;
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_COLOR_CFG, channel, &c), 0);
        return c;
    }
    // The arguments follow the order saturation, contrast, brightness, sharpness. PutColour(11,
    // 22, 33, 44) therefore sets brightness to 33.
    void PutColour(uint32_t saturation, uint32_t contrast, uint32_t brightness, uint32_t sharpness,
                   int channel = 0) {
        DMS_COLOR_CFG c = Colour(channel);
        c.saturation = saturation;
        c.contrast = contrast;
        c.brightness = brightness;
        c.sharpness = sharpness;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_COLOR_CFG, channel, c), 0);
    }
    void PutImage(uint32_t wb_mode, uint32_t red, uint32_t blue, uint32_t wdr, uint32_t level) {
        DMS_IMAGE_CFG i;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_IMAGE_CFG, 0, &i), 0);
        i.white_balance_mode = wb_mode;
        i.red_gain = red;
        i.blue_gain = blue;
        i.wdr = wdr;
        i.wdr_level = level;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_IMAGE_CFG, 0, i), 0);
    }
    // The colour records the operation sent, as it sent them.
    std::vector<DMS_COLOR_CFG> ColourWrites() {
        std::vector<DMS_COLOR_CFG> out;
        // The log holds the calls since it was last cleared, so a test clears it before the
        // operation it wants to look at. A write of an unexpected size is left out, which then
        // shows up as a wrong count.
        for (const DmsStoreCall &c : DmsStoreCalls())
            if (c.command == DMS_NET_SET_COLOR_CFG && c.sent.size() == sizeof(DMS_COLOR_CFG)) {
                DMS_COLOR_CFG rec;
                // The sent bytes are copied into a real record, which avoids reading them through
                // a pointer that may not be aligned for it.
                memcpy(&rec, c.sent.data(), sizeof rec);
                out.push_back(rec);
            }
        return out;
    }
    std::vector<DMS_IMAGE_ITEM> ImageItems() {
        std::vector<DMS_IMAGE_ITEM> out;
        // The items come back in the order they were sent, which lets a test check that the mode
        // goes out before the level.
        for (const DmsStoreCall &c : DmsStoreCalls())
            if (c.command == DMS_NET_SET_IMAGE_ITEM && c.sent.size() == sizeof(DMS_IMAGE_ITEM)) {
                DMS_IMAGE_ITEM rec;
                memcpy(&rec, c.sent.data(), sizeof rec);
                EXPECT_EQ(c.channel, 0) << "image items go out on channel 0";
                out.push_back(rec);
            }
        return out;
    }
    // Calls the operation made other than those of the digest check.
    std::vector<uint32_t> ImagingCalls() {
        std::vector<uint32_t> out;
        // Checking the request's credentials reads two records of its own. Leaving those commands
        // out means that an empty result stands for an operation that did not use the store.
        for (const DmsStoreCall &c : DmsStoreCalls())
            if (c.command != DMS_NET_GET_USER_CFG && c.command != DMS_NET_GET_ONVIF_CFG) out.push_back(c.command);
        return out;
    }
    // Nothing was written: no colour write, no image item, the record as before.
    void ExpectNothingWritten(const DMS_COLOR_CFG &before) {
        // The check has two sides: the log shows no write since it was last cleared, and the
        // colour record is the same byte for byte. The caller must take the copy before the
        // operation.
        EXPECT_TRUE(ColourWrites().empty());
        EXPECT_TRUE(ImageItems().empty());
        DMS_COLOR_CFG now = Colour();
        EXPECT_EQ(memcmp(&before, &now, sizeof before), 0);
    }
    void SetChannels(int n) {
        // The store and dc each hold a channel count, and both are set so that they agree. The
        // store is initialised again here, so a record that a test depends on should be poked
        // after this call.
        store.channel_count = n;
        DmsStoreInit(store);
        dc.channel_count = n;
    }
};

// The same two records are read through both services. Colour values and wide dynamic range agree,
// while white balance, focus and the cut filter depend on the service.
TEST_F(ImagingTest, SettingsReportTheDeviceWordsOneToOne) {
    PutColour(10, 20, 0xFFFFFFFF, 40);  // a negative device word is reported as such
    PutImage(0, 11, 22, 1, 77);
    for (const Generation &g : kBoth) {
        Reply r = Get(g);
        ASSERT_EQ(r.status, 200) << g.prefix << r.body;
        const std::string s = Section(r.body, "ImagingSettings");
        EXPECT_EQ(ElementText(s, "ColorSaturation"), "10") << g.prefix;
        EXPECT_EQ(ElementText(s, "Contrast"), "20") << g.prefix;
        // The word 0xFFFFFFFF is read as a signed 32-bit number, which makes it -1.
        EXPECT_EQ(ElementText(s, "Brightness"), "-1") << g.prefix;
        EXPECT_EQ(ElementText(s, "Sharpness"), "40") << g.prefix;
        // Mode also occurs in the white balance, so the search is narrowed to one section before
        // the text is taken.
        const std::string wdr = Section(s, "WideDynamicRange");
        EXPECT_EQ(ElementText(wdr, "Mode"), "ON") << g.prefix;
        EXPECT_EQ(ElementText(wdr, "Level"), "77") << g.prefix;
        EXPECT_FALSE(HasElement(s, "Exposure"));
        EXPECT_FALSE(HasElement(s, "BacklightCompensation"));
    }
    // the older service reports the white balance of the image record, the newer AUTO alone
    const std::string v10 = Section(Get(kBoth[0]).body, "ImagingSettings");
    EXPECT_EQ(ElementText(Section(v10, "WhiteBalance"), "Mode"), "MANUAL");
    EXPECT_EQ(ElementText(v10, "CrGain"), "11");
    EXPECT_EQ(ElementText(v10, "CbGain"), "22");
    EXPECT_FALSE(HasElement(v10, "Focus"));
    EXPECT_FALSE(HasElement(v10, "IrCutFilter"));
    const std::string v20 = Section(Get(kBoth[1]).body, "ImagingSettings");
    // The record still says mode 0 with gains 11 and 22, so AUTO without a gain shows that the
    // newer service does not take its white balance from there.
    EXPECT_EQ(ElementText(Section(v20, "WhiteBalance"), "Mode"), "AUTO");
    EXPECT_FALSE(HasElement(v20, "CrGain"));
    EXPECT_EQ(ElementText(Section(v20, "Focus"), "AutoFocusMode"), "AUTO");
    EXPECT_EQ(ElementText(v20, "IrCutFilter"), "AUTO");
}

// On the older service 0 reads as MANUAL and the other tested words, 0xFFFFFFFF included, as AUTO.
// The newer one answers AUTO for each row.
TEST_F(ImagingTest, WhiteBalanceModeIsManualOnlyForZero) {
    const struct {
        uint32_t device;
        const char *ver10, *ver20;
    } cases[] = {{0, "MANUAL", "AUTO"}, {1, "AUTO", "AUTO"}, {7, "AUTO", "AUTO"}, {0xFFFFFFFF, "AUTO", "AUTO"}};
    for (const auto &c : cases) {
        PutImage(c.device, 1, 2, 0, 0);
        EXPECT_EQ(ElementText(Section(Get(kBoth[0]).body, "WhiteBalance"), "Mode"), c.ver10) << c.device;
        EXPECT_EQ(ElementText(Section(Get(kBoth[1]).body, "WhiteBalance"), "Mode"), c.ver20) << c.device;
    }
}

// The number after "VideoSource" is read leniently: no digits give 0, trailing text is ignored,
// and a space before the 1 is skipped. A missing token element also means channel 0.
TEST_F(ImagingTest, VideoSourceTokenSelectsTheChannel) {
    SetChannels(2);
    // The channels differ in brightness alone, 100 against 101, so that value tells which one was
    // read.
    PutColour(1, 1, 100, 1, 0);
    PutColour(1, 1, 101, 1, 1);
    const struct {
        const char *request;  // the token element's inner text; NULL: no token element
        const char *brightness;
    } cases[] = {{nullptr, "100"},         {"VideoSource", "100"}, {"VideoSource0abc", "100"},
                 {"VideoSource1", "101"},   {"VideoSource 1", "101"}};
    for (const Generation &g : kBoth)
        for (const auto &c : cases) {
            Reply r = c.request ? Get(g, c.request) : Op(g, "GetImagingSettings", "");
            EXPECT_EQ(ElementText(r.body, "Brightness"), c.brightness) << g.prefix << " " << (c.request ? c.request : "(none)");
        }
}

// The prefix is case-sensitive, and an empty token is refused although a missing element is
// accepted. Reads and sets answer NoConfig on both services, but options answer NoSource on the
// newer one.
TEST_F(ImagingTest, RefusedTokensGetEachOperationsFault) {
    const char *const refused[] = {"VideoSource1", "VideoSource-1", "VideoSource99999999999", "videosource0",
                                   "Other0", ""};
    DMS_COLOR_CFG before = Colour();
    for (const char *token : refused) {
        for (const Generation &g : kBoth) {
            EXPECT_TRUE(IsNoConfig(Get(g, token))) << g.prefix << " " << token;
            EXPECT_TRUE(IsNoConfig(Set(g, "<tt:Brightness>5</tt:Brightness>", "", token))) << g.prefix << token;
        }
        EXPECT_TRUE(IsNoConfig(Options(kBoth[0], token))) << token;
        EXPECT_TRUE(IsNoSource(Options(kBoth[1], token))) << token;
    }
    // The log is not cleared inside the loop, so this one check covers every refused set above.
    ExpectNothingWritten(before);
}

// Which records an operation reads decides which failure it notices. Both reads of the settings
// and the newer set need the colour and the image record.
TEST_F(ImagingTest, FailedReadsAnswerTheBareErrorAndWriteNothing) {
    DMS_COLOR_CFG before = Colour();
    for (uint32_t failing : {DMS_NET_GET_COLOR_CFG, DMS_NET_GET_IMAGE_CFG}) {
        DmsStoreFailCommand(failing, -5);
        for (const Generation &g : kBoth) EXPECT_TRUE(BareError(Get(g))) << g.prefix << " " << failing;
        // The newer set reads the image record even for a request that changes just the
        // brightness, so its failure stops the write.
        EXPECT_TRUE(BareError(Set(kBoth[1], "<tt:Brightness>5</tt:Brightness>"))) << failing;
        DmsStoreClearFailures();
    }
    // the older set reads the colour record alone
    DmsStoreFailCommand(DMS_NET_GET_COLOR_CFG, -5);
    EXPECT_TRUE(BareError(Set(kBoth[0], "<tt:Brightness>5</tt:Brightness>")));
    DmsStoreClearFailures();
    // This has to come before the next step, which does write a brightness.
    ExpectNothingWritten(before);

    DmsStoreFailCommand(DMS_NET_GET_IMAGE_CFG, -5);
    // The image record still fails here, and the older set succeeds because it does not ask for
    // it.
    EXPECT_EQ(Set(kBoth[0], "<tt:Brightness>5</tt:Brightness>").status, 200);
    EXPECT_EQ(Colour().brightness, 5u);
    DmsStoreClearFailures();

    DmsStoreFailCommand(DMS_NET_GET_COLOR_RANGE, -5);
    for (const Generation &g : kBoth) EXPECT_TRUE(BareError(Options(g))) << g.prefix;
}

// A set reads the colour record, replaces the values that the request names and sends the whole
// record back. Fractions are cut toward zero, so 50.9 becomes 50 and -0.5 becomes 0, which also
// keeps it inside the newer service's range.
TEST_F(ImagingTest, SetTruncatesAndKeepsWhatTheRequestLeavesOut) {
    PutColour(11, 22, 33, 44);
    DMS_COLOR_CFG c = Colour();
    // This word has no element in the request, so it survives just by being copied from the read
    // to the write.
    c.carried = 0x1234;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_COLOR_CFG, 0, c), 0);
    for (const Generation &g : kBoth) {
        // Clearing per service makes the count of one write below belong to this pass.
        DmsStoreClearCalls();
        ASSERT_EQ(Set(g, "<tt:Brightness>50.9</tt:Brightness><tt:Contrast>-0.5</tt:Contrast>").status, 200)
            << g.prefix;
        std::vector<DMS_COLOR_CFG> w = ColourWrites();
        ASSERT_EQ(w.size(), 1u) << g.prefix;
        EXPECT_EQ(w[0].brightness, 50u);
        EXPECT_EQ(w[0].contrast, 0u);
        EXPECT_EQ(w[0].saturation, 11u) << "left out, kept";
        EXPECT_EQ(w[0].sharpness, 44u) << "left out, kept";
        EXPECT_EQ(w[0].carried, 0x1234u) << "the firmware's word goes back as read";
        EXPECT_EQ(w[0].size, sizeof(DMS_COLOR_CFG));
        EXPECT_EQ(w[0].channel, 0u);
        EXPECT_EQ(ElementText(Get(g).body, "Brightness"), "50");
    }
}

// On the newer service a missing ForcePersistence counts as true and an explicit false clears the
// flag. The older service sends 1 even when the request says false.
TEST_F(ImagingTest, PersistFlagFollowsForcePersistenceOnTheNewerServiceOnly) {
    const struct {
        const Generation *g;
        const char *extra;
        uint32_t persist;
    } cases[] = {
        {&kBoth[1], "", 1},
        {&kBoth[1], "<timg:ForcePersistence>false</timg:ForcePersistence>", 0},
        {&kBoth[1], "<timg:ForcePersistence>true</timg:ForcePersistence>", 1},
        {&kBoth[0], "<timg10:ForcePersistence>false</timg10:ForcePersistence>", 1},
        {&kBoth[0], "", 1},
    };
    for (const auto &c : cases) {
        DmsStoreClearCalls();
        ASSERT_EQ(Set(*c.g, "<tt:Sharpness>9</tt:Sharpness>", c.extra).status, 200) << c.extra;
        std::vector<DMS_COLOR_CFG> w = ColourWrites();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].persist, c.persist) << c.g->prefix << " " << c.extra;
    }
}

// The values are checked before the first write, so a valid one next to a bad one is dropped too:
// contrast 10 with brightness NaN changes nothing, nor does brightness 1 with a level of 256.
TEST_F(ImagingTest, RefusedValuesWriteNothingNotEvenTheValidOnes) {
    PutColour(11, 22, 33, 44);
    // the newer service takes 0 to 255 after truncation; both refuse what no device word holds
    const struct {
        const char *settings;
        bool ver10_refuses;
    } cases[] = {
        {"<tt:Brightness>256</tt:Brightness>", false},
        {"<tt:Brightness>-1</tt:Brightness>", false},
        {"<tt:Contrast>10</tt:Contrast><tt:Brightness>NaN</tt:Brightness>", true},
        {"<tt:Sharpness>INF</tt:Sharpness>", true},
        {"<tt:ColorSaturation>-INF</tt:ColorSaturation>", true},
        {"<tt:Brightness>3e9</tt:Brightness>", true},
        {"<tt:Brightness>-3e9</tt:Brightness>", true},
        {"<tt:Brightness>1</tt:Brightness><tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>256</tt:Level>"
         "</tt:WideDynamicRange>",
         false},
        {"<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode><tt:Level>NaN</tt:Level></tt:WideDynamicRange>", false},
    };
    for (const auto &c : cases) {
        // The copy is taken anew for each row, so a row is compared with the state right before
        // it.
        DMS_COLOR_CFG before = Colour();
        DmsStoreClearCalls();
        EXPECT_TRUE(IsSettingsInvalid(Set(kBoth[1], c.settings))) << c.settings;
        ExpectNothingWritten(before);
        // The older service is not asked to refuse the other rows: it stores 256 and -1 as they
        // are and ignores the wide dynamic range part.
        if (!c.ver10_refuses) continue;
        DmsStoreClearCalls();
        // 3e9 would fit an unsigned word but lies above 2147483647, so the limit is that of a
        // signed 32-bit number.
        EXPECT_TRUE(IsSettingsInvalid(Set(kBoth[0], c.settings))) << "timg10 " << c.settings;
        ExpectNothingWritten(before);
    }
}

// Without the 0 to 255 check, -1 is stored as 0xFFFFFFFF and comes back as -1, because both
// directions treat the word as signed.
TEST_F(ImagingTest, OlderServiceWritesAnyDeviceWord) {
    ASSERT_EQ(Set(kBoth[0], "<tt:Brightness>-1</tt:Brightness><tt:Contrast>256</tt:Contrast>").status, 200);
    EXPECT_EQ(static_cast<int32_t>(Colour().brightness), -1);
    EXPECT_EQ(Colour().contrast, 256u);
    EXPECT_EQ(ElementText(Get(kBoth[0]).body, "Brightness"), "-1");
}

// The range is not part of the colour record, so the newer service sends each given part as a
// separate item. Mode ON alone gives one item, while OFF with level 128.7 gives two, the level cut
// to 128.
TEST_F(ImagingTest, WideDynamicRangeGoesOutAsImageItems) {
    PutColour(11, 22, 33, 44);
    const struct {
        const char *wdr;
        std::vector<std::pair<uint32_t, uint32_t>> items;  // item, value
    } cases[] = {
        {"<tt:Mode>ON</tt:Mode>", {{DMS_IMAGE_ITEM_WDR_MODE, 1}}},
        {"<tt:Mode>OFF</tt:Mode><tt:Level>128.7</tt:Level>",
         {{DMS_IMAGE_ITEM_WDR_MODE, 0}, {DMS_IMAGE_ITEM_WDR_LEVEL, 128}}},
    };
    for (const auto &c : cases) {
        DmsStoreClearCalls();
        ASSERT_EQ(Set(kBoth[1], std::string("<tt:WideDynamicRange>") + c.wdr + "</tt:WideDynamicRange>").status,
                  200)
            << c.wdr;
        std::vector<DMS_COLOR_CFG> w = ColourWrites();
        ASSERT_EQ(w.size(), 1u) << "the colour record is rewritten with its own values";
        EXPECT_EQ(w[0].brightness, 33u);
        EXPECT_EQ(w[0].persist, 1u);
        std::vector<DMS_IMAGE_ITEM> items = ImageItems();
        // The counts are asserted first, so the loop below can index both lists with the same
        // number.
        ASSERT_EQ(items.size(), c.items.size()) << c.wdr;
        for (size_t i = 0; i < items.size(); i++) {
            EXPECT_EQ(items[i].size, sizeof(DMS_IMAGE_ITEM));
            EXPECT_EQ(items[i].channel, 0u);
            EXPECT_EQ(items[i].item, c.items[i].first);
            EXPECT_EQ(items[i].one, 1u);
            EXPECT_EQ(items[i].value, c.items[i].second);
        }
    }
    // the image record took them, and the settings report them
    const std::string wdr = Section(Get(kBoth[1]).body, "WideDynamicRange");
    EXPECT_EQ(ElementText(wdr, "Mode"), "OFF");
    EXPECT_EQ(ElementText(wdr, "Level"), "128");

    // the older service writes neither the range nor the white balance
    DmsStoreClearCalls();
    ASSERT_EQ(Set(kBoth[0], "<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>5</tt:Level></tt:WideDynamicRange>"
                            "<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode></tt:WhiteBalance>")
                  .status,
              200);
    // The request succeeds and the colour record is still written once, but the parts that the
    // older service does not handle cause no item.
    EXPECT_TRUE(ImageItems().empty());
    EXPECT_EQ(ColourWrites().size(), 1u);
}

// The colour record goes out before the items, so when that write fails the operation ends and the
// image settings stay untouched.
TEST_F(ImagingTest, FailedColourWriteSendsNoImageItem) {
    DmsStoreFailCommand(DMS_NET_SET_COLOR_CFG, -3);
    for (const Generation &g : kBoth)
        EXPECT_TRUE(BareError(Set(g, "<tt:WideDynamicRange><tt:Mode>ON</tt:Mode></tt:WideDynamicRange>")))
            << g.prefix;
    EXPECT_TRUE(ImageItems().empty());
}

// The request is built with Op because Set would add the missing element.
TEST_F(ImagingTest, SetWithoutSettingsIsRefused) {
    DMS_COLOR_CFG before = Colour();
    for (const Generation &g : kBoth) {
        DmsStoreClearCalls();
        EXPECT_TRUE(IsSettingsInvalid(Op(g, "SetImagingSettings", TokenElement(g, "VideoSource0")))) << g.prefix;
        // No read shows up in the log either, so the request is refused before the device is asked
        // for anything.
        EXPECT_TRUE(ImagingCalls().empty()) << g.prefix;
    }
    ExpectNothingWritten(before);
}

// The eight limits are all different, so a swapped field or a mixed-up minimum and maximum would
// be noticed.
TEST_F(ImagingTest, OptionsTakeTheRangesFromTheRangeRecord) {
    DMS_COLOR_RANGE range;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_COLOR_RANGE, 0, &range), 0);
    range.brightness = {1, 200};
    range.saturation = {2, 201};
    range.contrast = {3, 202};
    range.sharpness = {4, 203};
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_COLOR_RANGE, 0, range), 0);
    SetChannels(2);
    // SetChannels has just initialised the store again, so the range is written a second time.
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_COLOR_RANGE, 0, range), 0);
    for (const Generation &g : kBoth) {
        // The range was poked on channel 0, and the request for VideoSource1 must show the same
        // limits.
        for (const char *token : {"VideoSource0", "VideoSource1"}) {
            Reply r = Options(g, token);
            ASSERT_EQ(r.status, 200) << g.prefix << r.body;
            const std::string o = Section(r.body, "ImagingOptions");
            const struct {
                const char *name, *min, *max;
            } ranges[] = {{"Brightness", "1", "200"},
                          {"ColorSaturation", "2", "201"},
                          {"Contrast", "3", "202"},
                          {"Sharpness", "4", "203"}};
            for (const auto &x : ranges) {
                const std::string s = Section(o, x.name);
                EXPECT_EQ(ElementText(s, "Min"), x.min) << g.prefix << " " << x.name;
                EXPECT_EQ(ElementText(s, "Max"), x.max) << g.prefix << " " << x.name;
            }
            EXPECT_EQ(Texts(Section(o, "Focus"), "AutoFocusModes"), std::vector<std::string>{"AUTO"});
            EXPECT_EQ(Texts(Section(o, "WhiteBalance"), "Mode"), std::vector<std::string>{"AUTO"});
            EXPECT_FALSE(HasElement(Section(o, "WhiteBalance"), "YrGain"));
            EXPECT_FALSE(HasElement(o, "Exposure"));
            EXPECT_FALSE(HasElement(o, "BacklightCompensation"));
        }
    }
    const std::string v10 = Section(Options(kBoth[0]).body, "ImagingOptions");
    // The fixed parts differ by service: the older one offers ON for the cut filter and OFF for
    // the range without a level, the newer one AUTO, both range modes and a level from 0 to 255.
    EXPECT_EQ(Texts(v10, "IrCutFilterModes"), std::vector<std::string>{"ON"});
    EXPECT_EQ(Texts(Section(v10, "WideDynamicRange"), "Mode"), std::vector<std::string>{"OFF"});
    EXPECT_FALSE(HasElement(Section(v10, "WideDynamicRange"), "Level"));
    const std::string v20 = Section(Options(kBoth[1]).body, "ImagingOptions");
    EXPECT_EQ(Texts(v20, "IrCutFilterModes"), std::vector<std::string>{"AUTO"});
    const std::string wdr = Section(v20, "WideDynamicRange");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Texts(wdr, "Mode"), (std::vector<std::string>{"OFF", "ON"}));
    EXPECT_EQ(ElementText(Section(wdr, "Level"), "Min"), "0");
    EXPECT_EQ(ElementText(Section(wdr, "Level"), "Max"), "255");
}

// The answer needs no device data, so the log shows no call apart from those of the digest check.
TEST_F(ImagingTest, ServiceCapabilitiesAnswerEmpty) {
    Reply r = Op(kBoth[1], "GetServiceCapabilities", "");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "GetServiceCapabilitiesResponse")) << r.body;
    EXPECT_TRUE(ImagingCalls().empty());
}

}  // namespace
