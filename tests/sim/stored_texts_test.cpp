// Every reply stays well-formed and schema-valid, whatever a client or the
// firmware stored. Each setter gets a text cut inside a character (kept up
// to the last whole one) and texts with a control character, a character XML
// forbids and invalid UTF-8 (refused with the operation's fault, nothing
// changed), and its reader is checked after each. Then the firmware's
// records hold unterminated, cut and non-UTF-8 texts and wide-dynamic-range
// words beyond on and off. Both tables run in process and through onvif-camsim.
#include <signal.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "sim/host.h"
#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

const char kSetterAddress[] = "127.0.9.1";
const char kFirmwareAddress[] = "127.0.9.2";
const int kSetterChannels = 1;
const int kFirmwareChannels = 4;  // one for each wide-dynamic-range word

const std::string kScopePrefix = "onvif://www.onvif.org/";
const std::string kZhong = "\xE4\xB8\xAD";  // three bytes in UTF-8, two in GB2312
const std::string kZhongGb = "\xD6\xD0";
const char kControl[] = "&#x1;";  // U+0001 as a client writes it
const char kNonCharacter[] = "&#xFFFE;";  // no control, and still no XML character
// An encoded surrogate: invalid UTF-8 that the engine hands on as it came
// (a lone lead byte it reads as Latin-1, and so repairs itself).
const char kInvalid[] = "\xED\xA0\x80";
const char kTan[] = "xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\"";
const char kTimg[] = "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"";
const char kTimg10[] = "xmlns:timg10=\"http://www.onvif.org/ver10/imaging/wsdl\"";

// An authenticated request body in, the whole HTTP reply out.
using Send = std::function<std::string(const std::string &body)>;

std::string Body(const std::string &reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? reply : reply.substr(at + 4);
}

// "|" and the text of every element called name (any prefix, no attributes), each followed by "|".
std::string Texts(const std::string &xml, const std::string &name) {
    std::string all = "|";
    const std::string tail = ":" + name + ">";
    for (size_t at = xml.find(tail); at != std::string::npos; at = xml.find(tail, at + 1)) {
        size_t open = xml.rfind('<', at);
        if (open == std::string::npos || xml[open + 1] == '/' || xml.find(' ', open) < at) continue;
        size_t start = at + tail.size(), stop = xml.find('<', start);
        all += xml.substr(start, stop - start) + "|";
    }
    return all;
}

bool HasText(const std::string &texts, const std::string &text) {
    return texts.find("|" + text + "|") != std::string::npos;
}

// ---- setters and their readers ----

std::string TimeZone(const std::string &text) {
    return "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
           "</tds:DaylightSavings><tds:TimeZone><tt:TZ>" + text + "</tt:TZ></tds:TimeZone></tds:SetSystemDateAndTime>";
}
std::string AddScope(const std::string &text) {
    return "<tds:AddScopes><tds:ScopeItem>" + kScopePrefix + text + "</tds:ScopeItem></tds:AddScopes>";
}
std::string SetScope(const std::string &text) {
    return "<tds:SetScopes><tds:Scopes>" + kScopePrefix + text + "</tds:Scopes></tds:SetScopes>";
}
std::string SetName(const std::string &text) { return SetScope("name/" + text); }
std::string User(const std::string &name, const std::string &password) {
    return "<tds:User><tt:Username>" + name + "</tt:Username><tt:Password>" + password +
           "</tt:Password><tt:UserLevel>User</tt:UserLevel></tds:User>";
}
std::string CreateUser(const std::string &text) { return "<tds:CreateUsers>" + User(text, "pw") + "</tds:CreateUsers>"; }
std::string SetPassword(const std::string &text) { return "<tds:SetUser>" + User("keeper", text) + "</tds:SetUser>"; }
std::string SearchDomain(const std::string &text) {
    return "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:SearchDomain>" + text + "</tds:SearchDomain></tds:SetDNS>";
}
std::string CreateProfile(const std::string &text) {
    return "<trt:CreateProfile><trt:Name>" + text + "</trt:Name><trt:Token>" + text + "</trt:Token></trt:CreateProfile>";
}
std::string DeleteProfile(const std::string &token) {
    return "<trt:DeleteProfile><trt:ProfileToken>" + token + "</trt:ProfileToken></trt:DeleteProfile>";
}
std::string AddSource(const std::string &text) {
    return "<trt:AddVideoSourceConfiguration><trt:ProfileToken>slots</trt:ProfileToken><trt:ConfigurationToken>" +
           text + "</trt:ConfigurationToken></trt:AddVideoSourceConfiguration>";
}
std::string SetPreset(const std::string &text) {
    return "<tptz:SetPreset><tptz:ProfileToken>profile0_0</tptz:ProfileToken><tptz:PresetName>" + text +
           "</tptz:PresetName><tptz:PresetToken>5</tptz:PresetToken></tptz:SetPreset>";
}
std::string SetPreset10(const std::string &text) {
    return "<tptz10:SetPreset><tptz10:ProfileToken>profile0_0</tptz10:ProfileToken><tptz10:PresetName>" + text +
           "</tptz10:PresetName><tptz10:PresetToken>6</tptz10:PresetToken></tptz10:SetPreset>";
}
std::string Subscribe(const std::string &text) {
    return "<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">"
           "http://" + text + "/notify</wsa:Address></wsnt:ConsumerReference></wsnt:Subscribe>";
}
std::string Tan(const std::string &op, const std::string &inner) {
    return "<tan:" + op + " " + kTan + "><tan:ConfigurationToken>VideoAnalyticsToken0</tan:ConfigurationToken>" +
           inner + "</tan:" + op + ">";
}
std::string Sensitivity(const std::string &text) {
    return Tan("ModifyAnalyticsModules", "<tan:AnalyticsModule Name=\"MyCellMotionModule\" Type=\"tt:CellMotionEngine\">"
                                         "<tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"" + text +
                                         "\"/></tt:Parameters></tan:AnalyticsModule>");
}
std::string ActiveCells(const std::string &text) {
    return Tan("ModifyRules", "<tan:Rule Name=\"MyMotionDetectorRule\" Type=\"tt:CellMotionDetector\"><tt:Parameters>"
                              "<tt:SimpleItem Name=\"ActiveCells\" Value=\"" + text + "\"/></tt:Parameters></tan:Rule>");
}

const std::string kPresetsReader = "<tptz:GetPresets><tptz:ProfileToken>profile0_0</tptz:ProfileToken></tptz:GetPresets>";
const std::string kPresets10Reader =
    "<tptz10:GetPresets><tptz10:ProfileToken>profile0_0</tptz10:ProfileToken></tptz10:GetPresets>";

// The engine itself turns a control character into a blank in a field of a
// token or URI type, before any operation sees it; in a string field the
// operation meets it.
enum ControlCharacters { CONTROL_REACHES_THE_OPERATION, CONTROL_BLANKED_BY_THE_ENGINE };

struct SetterRow {
    const char *name;
    std::string (*set)(const std::string &text);
    std::string reader;    // "" when no reply shows what was stored
    const char *element;   // holds the stored text in the reader's reply; NULL: the whole body does
    std::string shown;     // what the reader writes before the stored text
    std::string lead;      // a text the operation takes starts so
    size_t width;          // of the field, NUL included; 0: nothing is stored as text, no cut case
    const char *fault;     // second subcode of a refused text
    ControlCharacters controls = CONTROL_REACHES_THE_OPERATION;
    std::string setup = "";                               // sent once before the row
    std::string (*reset)(const std::string &) = nullptr;  // before each case, with the text the cut stores
};

const ControlCharacters kBlanked = CONTROL_BLANKED_BY_THE_ENGINE;
const ControlCharacters kReaches = CONTROL_REACHES_THE_OPERATION;

std::vector<SetterRow> SetterRows() {
    return {
        {"time zone", TimeZone, "<tds:GetSystemDateAndTime/>", "TZ", "", "CST-8", 128, "ter:InvalidTimeZone", kBlanked},
        {"added scope", AddScope, "<tds:GetScopes/>", "ScopeItem", kScopePrefix, "location/", 64, "ter:ScopeOverwrite",
         kBlanked},
        {"set scope", SetScope, "<tds:GetScopes/>", "ScopeItem", kScopePrefix, "location/", 64, "ter:ScopeOverwrite",
         kBlanked},
        // the host converts the name to GB2312 into 64 bytes: 62 + 2 do not fit
        {"channel name scope", SetName, "<tds:GetScopes/>", "ScopeItem", kScopePrefix + "name/", "", 64,
         "ter:ScopeOverwrite", kBlanked},
        {"user name", CreateUser, "<tds:GetUsers/>", "Username", "", "op", 32, "ter:UsernameClash"},
        {"user password", SetPassword, "<tds:GetUsers/>", nullptr, "", "pw", 32, "ter:InvalidArgVal", kReaches,
         CreateUser("keeper")},
        {"search domain", SearchDomain, "<tds:GetDNS/>", "SearchDomain", "", "example", 0, "ter:InvalidDnsName",
         kBlanked},
        {"profile name and token", CreateProfile, "<trt:GetProfiles/>", "Name", "", "cam", 64, "ter:CreateProfile",
         kReaches, "", DeleteProfile},
        {"configuration token", AddSource,
         "<trt:GetProfile><trt:ProfileToken>slots</trt:ProfileToken></trt:GetProfile>", "Name", "",
         "VideoSourceConfiguration0", 64, "ter:NoConfig", kReaches, CreateProfile("slots")},
        {"preset name", SetPreset, kPresetsReader, "Name", "", "door", 64, "ter:InvalidPresetName"},
        {"older service's preset name", SetPreset10, kPresets10Reader, "Name", "", "gate", 64, "ter:InvalidPresetName"},
        {"consumer address", Subscribe, "", nullptr, "", "192.168.1.9", 0, "ter:InvalidFilterFaultType"},
        {"module sensitivity", Sensitivity, Tan("GetAnalyticsModules", ""), nullptr, "", "60", 0, "ter:InvalidModule"},
        {"rule cells", ActiveCells, Tan("GetRules", ""), nullptr, "", "zwA", 0, "ter:InvalidRule"},
    };
}

std::string Shown(const SetterRow &row, const std::string &reply) {
    return row.element ? Texts(reply, row.element) : Body(reply);
}

void RunSetterRows(const Send &send) {
    for (const SetterRow &row : SetterRows()) {
        SCOPED_TRACE(row.name);
        if (!row.setup.empty()) ASSERT_NE(send(row.setup).find(" 200 OK"), std::string::npos);
        // the cut falls after the first byte of the last character
        const std::string kept = row.width ? row.lead + std::string(row.width - 2 - row.lead.size(), 'x') : "";
        auto reset = [&] {
            if (row.reset) send(row.reset(kept));
        };
        if (row.width) {
            reset();
            std::string set = send(row.set(kept + kZhong));
            EXPECT_NE(set.find(" 200 OK"), std::string::npos) << Body(set);
            EXPECT_TRUE(SchemaValid(set));
            std::string read = send(row.reader);
            EXPECT_TRUE(SchemaValid(read)) << "after the cut text";
            if (row.element) EXPECT_TRUE(HasText(Texts(read, row.element), row.shown + kept)) << Shown(row, read);
        }
        const struct {
            std::string text;
            bool blanked;
        } bad[] = {
            {row.lead + kControl + "x", row.controls == kBlanked},
            {row.lead + kNonCharacter + "x", false},
            {row.lead + kInvalid + "x", false},
        };
        for (const auto &b : bad) {
            SCOPED_TRACE(b.text);
            reset();
            std::string before = row.reader.empty() ? "" : send(row.reader);
            std::string set = send(row.set(b.text));
            EXPECT_TRUE(SchemaValid(set));
            std::string after = row.reader.empty() ? "" : send(row.reader);
            if (!row.reader.empty()) EXPECT_TRUE(SchemaValid(after));
            if (b.blanked) {
                // taken with a blank, or refused for what the blank makes of it
                if (Shown(row, after) != Shown(row, before))
                    EXPECT_TRUE(HasText(Texts(after, row.element), row.shown + row.lead + " x")) << Shown(row, after);
                continue;
            }
            EXPECT_NE(set.find(" 400 Bad Request"), std::string::npos) << Body(set);
            EXPECT_NE(set.find(row.fault), std::string::npos) << Body(set);
            EXPECT_EQ(Shown(row, after), Shown(row, before)) << "a refused text changed what is stored";
        }
    }
}

// ---- firmware records ----

void PutName(char (&field)[DMS_PRESET_NAME], const std::string &bytes) {
    memset(field, 0, sizeof field);
    memcpy(field, bytes.data(), bytes.size() < sizeof field ? bytes.size() : sizeof field);
}

// The third scope slot cut inside a character: shown as kCutSlotShown.
const std::string kCutSlotShown = kScopePrefix + std::string(62, 's');
void PokeCutScopeSlot() {
    DMS_ONVIF_CFG onvif;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &onvif), 0);
    memset(onvif.scopes[2], 0, sizeof onvif.scopes[2]);
    memcpy(onvif.scopes[2], (std::string(62, 's') + "\xC3").data(), 63);
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, onvif), 0);
}

// What the firmware may hold that the library never wrote: names that fill
// their field without a NUL and end inside a character, bytes that are not
// UTF-8, control characters, switch words beyond 0 and 1.
void PokeFirmwareTexts() {
    DMS_ALL_PRESET presets;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ALL_PRESET, 0, &presets), 0);
    const std::string names[] = {
        std::string(62, 'a') + "\xE4\xB8",     // 64 bytes, cut inside a character
        std::string(63, 'b') + "\xC3",         // 64 bytes, a lone lead byte last
        std::string(64, 'c'),                  // 64 whole characters, no NUL
        "\xD6\xD0\xCE\xC4\xCA\xB1\xBC\xE4",    // GB2312 where UTF-8 is expected
        "\x01" "door\x1B",                     // control characters
        "",                                    // no name
    };
    presets.count = sizeof names / sizeof names[0];
    for (int i = 0; i < presets.count; i++) {
        presets.numbers[i] = (uint32_t)(i + 1);
        PutName(presets.names[i], names[i]);
    }
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ALL_PRESET, 0, presets), 0);

    // GB2312, 64 bytes without a NUL, behind a control character
    DMS_OSD_CFG osd;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_OSD_CFG, 0, &osd), 0);
    osd.channel_name[0] = '\x01';
    for (size_t i = 1; i + 1 < sizeof osd.channel_name; i += 2) memcpy(osd.channel_name + i, kZhongGb.data(), 2);
    osd.channel_name[sizeof osd.channel_name - 1] = kZhongGb[0];
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_OSD_CFG, 0, osd), 0);

    const uint32_t wdr_words[kFirmwareChannels] = {0, 1, 2, 255};
    for (int ch = 0; ch < kFirmwareChannels; ch++) {
        DMS_IMAGE_CFG image;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_IMAGE_CFG, ch, &image), 0);
        image.wdr = wdr_words[ch];
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_IMAGE_CFG, ch, image), 0);
    }

    PokeCutScopeSlot();
    // address fields of no use at all
    DMS_NETWORK_CFG wired;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_NETWORK_CFG, 0, &wired), 0);
    memcpy(wired.ip_address, "127.0.9.2\xC3\xA9\x01\xE4\xB8z", 16);
    memcpy(wired.gateway, "10.0.0.1\x01\xFF\xE4\xB8z\xC3\xA9\x02\x80\x81", 16);
    memcpy(wired.dns1, "\x1B[31m\xF0\x9F\x98\xC3\xC3\xC3\xC3\xC3\xC3\xC3", 16);
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, wired), 0);
}

struct FirmwareRow {
    const char *name;
    std::string reader;
    const char *element;
    std::vector<std::string> shown;  // element texts the reply must hold; none: valid is enough
};

std::string Imaging(const char *ns, const char *xmlns, int channel) {
    std::string op = std::string(ns) + ":GetImagingSettings";
    return "<" + op + " " + xmlns + "><" + ns + ":VideoSourceToken>VideoSource" + std::to_string(channel) + "</" + ns +
           ":VideoSourceToken></" + op + ">";
}

std::vector<FirmwareRow> FirmwareRows() {
    std::string twenty_zhong;
    for (int i = 0; i < 20; i++) twenty_zhong += kZhong;
    const std::vector<std::string> names = {std::string(62, 'a'), std::string(63, 'b'), std::string(64, 'c'),
                                            "\xCA\xB1", "door", "preset6"};
    std::vector<FirmwareRow> rows = {
        {"preset names", kPresetsReader, "Name", names},
        {"older service's preset names", kPresets10Reader, "Name", names},
        // converted first (63 GB2312 bytes into 63 UTF-8 bytes), then the control character goes
        {"channel name and scope slot", "<tds:GetScopes/>", "ScopeItem",
         {kScopePrefix + "name/" + twenty_zhong, kCutSlotShown}},
        {"service addresses", "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>",
         nullptr, {}},
        {"capabilities", "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>", nullptr, {}},
        {"network interfaces", "<tds:GetNetworkInterfaces/>", nullptr, {}},
        {"stream address", "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
         "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>profile0_0"
         "</trt:ProfileToken></trt:GetStreamUri>", nullptr, {}},
        {"gateway", "<tds:GetNetworkDefaultGateway/>", nullptr, {}},
        {"name servers", "<tds:GetDNS/>", nullptr, {}},
    };
    const char *modes[kFirmwareChannels] = {"OFF", "ON", "ON", "ON"};
    for (int ch = 0; ch < kFirmwareChannels; ch++) {
        rows.push_back({"imaging settings", Imaging("timg", kTimg, ch), "Mode", {modes[ch]}});
        rows.push_back({"older imaging settings", Imaging("timg10", kTimg10, ch), "Mode", {modes[ch]}});
    }
    return rows;
}

void RunFirmwareRows(const Send &send) {
    for (const FirmwareRow &row : FirmwareRows()) {
        SCOPED_TRACE(row.name);
        std::string reply = send(row.reader);
        EXPECT_NE(reply.find(" 200 OK"), std::string::npos) << Body(reply);
        EXPECT_TRUE(SchemaValid(reply));
        for (const std::string &text : row.shown)
            EXPECT_TRUE(HasText(Texts(reply, row.element), text)) << text << "\n" << Texts(reply, row.element);
    }
}

// ---- in process ----

class StoredTexts : public ::testing::Test {
  protected:
    void TearDown() override {
        if (started_) HostDestroyDevice(&dc);
    }
    Send InProcess(int channels) {
        DmsStoreConfig store;
        store.channel_count = channels;
        store.account_name = kTestUser;
        store.account_password = kTestPassword;
        DmsStoreInit(store);
        HostSetClockOffset(0);
        HostConfig host;
        host.channel_count = channels;
        EXPECT_EQ(HostInitDevice(&dc, &host), 0);
        started_ = true;
        return [this](const std::string &body) { return Serve(&dc, AuthEnvelope(body)).raw; };
    }
    DeviceContext dc;
    bool started_ = false;
};

TEST_F(StoredTexts, SettersCutOnAWholeCharacterAndRefuseWhatXmlCannotCarry) {
    RunSetterRows(InProcess(kSetterChannels));
}

TEST_F(StoredTexts, RefusedTextsLeaveTheHostRecordAsItWas) {
    Send send = InProcess(kSetterChannels);
    ASSERT_NE(send(CreateUser("keeper")).find(" 200 OK"), std::string::npos);
    char names[USER_SLOTS][USER_TEXT], passwords[USER_SLOTS][USER_TEXT];
    memcpy(names, dc.user_names, sizeof names);
    memcpy(passwords, dc.user_passwords, sizeof passwords);
    for (const std::string &bad : {std::string("p") + kControl, std::string("p") + kInvalid}) {
        EXPECT_NE(send(SetPassword(bad)).find(" 400 "), std::string::npos);
        EXPECT_NE(send("<tds:CreateUsers>" + User("new", bad) + "</tds:CreateUsers>").find(" 400 "), std::string::npos);
        EXPECT_NE(send(Subscribe("10.0.0.9" + bad)).find(" 400 "), std::string::npos);
    }
    EXPECT_EQ(memcmp(dc.user_names, names, sizeof names), 0);
    EXPECT_EQ(memcmp(dc.user_passwords, passwords, sizeof passwords), 0);
    EXPECT_EQ(dc.subscription_count, 0);
    // a password cut inside a character keeps its whole characters
    ASSERT_NE(send(SetPassword(std::string(30, 'p') + kZhong)).find(" 200 OK"), std::string::npos);
    EXPECT_EQ(std::string(dc.user_passwords[0], sizeof dc.user_passwords[0]),
              std::string(30, 'p') + std::string(2, '\0'));
}

TEST_F(StoredTexts, FirmwareTextsAndWordsComeBackFitForXml) {
    Send send = InProcess(kFirmwareChannels);
    PokeFirmwareTexts();
    RunFirmwareRows(send);
}

TEST_F(StoredTexts, AScopeTheFirmwareHoldsCutIsRemovedAsItIsShown) {
    Send send = InProcess(kSetterChannels);
    PokeCutScopeSlot();
    ASSERT_TRUE(HasText(Texts(send("<tds:GetScopes/>"), "ScopeItem"), kCutSlotShown));
    std::string removed =
        send("<tds:RemoveScopes><tds:ScopeItem>" + kCutSlotShown + "</tds:ScopeItem></tds:RemoveScopes>");
    EXPECT_NE(removed.find(" 200 OK"), std::string::npos) << Body(removed);
    DMS_ONVIF_CFG onvif;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &onvif), 0);
    EXPECT_EQ(onvif.scopes[2][0], '\0');
}

// ---- through the simulated camera ----

void ThroughCamsim(const char *address, int channels, void (*poke)(), void (*run)(const Send &)) {
    std::string path = CamsimPath();
    ASSERT_FALSE(path.empty()) << "set CAMSIM_PATH to the onvif-camsim binary";
    int port = FreePort(address), event = FreePort(address);
    for (int i = 0; i < 5 && event == port; i++) event = FreePort(address);
    ASSERT_GT(port, 0);
    ASSERT_NE(event, port);
    Camsim sim;
    ASSERT_TRUE(sim.MakeDir());
    const std::string state = sim.dir + "/state.bin";
    ASSERT_TRUE(WriteCamsimState(state, address, port, channels, poke));
    ASSERT_TRUE(sim.Start(path, address, port, event, {"--state", state, "--channels", std::to_string(channels)}));
    ASSERT_TRUE(sim.WaitUntilServing()) << ReadFile(sim.log);
    TokenOptions token;
    token.user = kCamsimUser;
    token.password = kCamsimPassword;
    run([&](const std::string &body) {
        return Exchange(address, port, SoapPost(address, "/onvif/device_service", Envelope(body, SecurityHeader(token))));
    });
    ASSERT_TRUE(sim.Running()) << ReadFile(sim.log).substr(0, 20000);
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log).substr(0, 20000);
}

TEST(StoredTextsCamsim, SettersCutOnAWholeCharacterAndRefuseWhatXmlCannotCarry) {
    ThroughCamsim(kSetterAddress, kSetterChannels, nullptr, RunSetterRows);
}

TEST(StoredTextsCamsim, FirmwareTextsAndWordsComeBackFitForXml) {
    ThroughCamsim(kFirmwareAddress, kFirmwareChannels, PokeFirmwareTexts, RunFirmwareRows);
}

}  // namespace
