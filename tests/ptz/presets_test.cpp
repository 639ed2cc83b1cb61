// Presets of both PTZ services against the stand-in store: automatic
// numbers, names (cut, hostile, empty), the full table, the channel rules of
// each operation, the commands sent, and device refusals failing the call.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/ptz/preset_fixture.h"

namespace {

// The services use this same text with the subcodes NoConfig, NoProfile and NoToken, so the checks
// must name the subcode to tell the cases apart.
const char kProfileMissing[] = "The requested profile does not exist. ";

// The text goes in unescaped; a test that wants markup characters in a name has to pass them as
// entities.
std::string Tag(const std::string &ns, const std::string &name, const std::string &text) {
    return "<" + ns + ":" + name + ">" + text + "</" + ns + ":" + name + ">";
}

// A request element; members given as (name, text), a NULL text leaves the member out.
std::string Op(const std::string &ns, const std::string &op,
               const std::vector<std::pair<std::string, const char *>> &members) {
    // An empty text still produces the element, which is not the same as leaving it out: an absent
    // preset name gets a default, an empty one stays empty.
    std::string body = "<" + ns + ":" + op + ">";
    for (const auto &m : members)
        if (m.second) body += Tag(ns, m.first, m.second);
    return body + "</" + ns + ":" + op + ">";
}

// SetList and List work on the store directly, past the service, to prepare and check its state.
// The other helpers send a real request, and a null argument leaves that element out.
class PresetTest : public PtzTest {
  protected:
    void SetList(int channel, const std::vector<uint32_t> &numbers, const std::vector<std::string> &names = {}) {
        DMS_ALL_PRESET list;
        // Clearing the record first leaves names shorter than the field ending in NUL, and presets
        // without a given name with an empty one.
        memset(&list, 0, sizeof list);
        list.size = sizeof list;
        list.channel = static_cast<uint16_t>(channel);
        list.count = static_cast<uint16_t>(numbers.size());
        for (size_t i = 0; i < numbers.size(); i++) {
            list.numbers[i] = numbers[i];
            // Copies at most the size of the field. A name that fills it completely gets no NUL,
            // which the list test uses to check that reading stops at the end of the field.
            if (i < names.size()) memcpy(list.names[i], names[i].data(), std::min(names[i].size(), sizeof list.names[i]));
        }
        // A failing ASSERT returns from this helper only; the test that called it carries on.
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ALL_PRESET, channel, list), 0);
    }
    DMS_ALL_PRESET List(int channel = 0) {
        DMS_ALL_PRESET list;
        // EXPECT is needed here, since ASSERT returns without a value and cannot be used in a
        // function that returns a record.
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_ALL_PRESET, channel, &list), 0);
        return list;
    }
    Reply SetPreset(const std::string &ns, const char *profile, const char *name, const char *token) {
        return Call(AuthEnvelope(Op(ns, "SetPreset", {{"ProfileToken", profile}, {"PresetName", name}, {"PresetToken", token}})));
    }
    Reply GetPresets(const std::string &ns, const char *profile = "profile0_0") {
        return Call(AuthEnvelope(Op(ns, "GetPresets", {{"ProfileToken", profile}})));
    }
    Reply Goto(const std::string &ns, const char *profile, const char *token) {
        return Call(AuthEnvelope(Op(ns, "GotoPreset", {{"ProfileToken", profile}, {"PresetToken", token}})));
    }
    Reply Remove(const char *profile, const char *token, const std::string &ns = "tptz") {
        return Call(AuthEnvelope(Op(ns, "RemovePreset", {{"ProfileToken", profile}, {"PresetToken", token}})));
    }
};

TEST_F(PresetTest, SetPresetWithoutTokenTakesTheLowestFreeNumber) {
    for (const char *ns : {"tptz", "tptz10"}) {
        // Laid anew for each service, because the request stores preset 3. The lowest gap is 3,
        // although 255 is taken and higher numbers are free as well.
        SetList(0, {1, 2, 4, 255});
        ClearLogs();
        Reply r = SetPreset(ns, "profile0_0", nullptr, nullptr);
        ASSERT_EQ(r.status, 200) << ns << r.body;
        EXPECT_NE(r.body.find("<" + std::string(ns) + ":PresetToken>3</" + ns + ":PresetToken>"), std::string::npos)
            << r.body;
        auto sent = SentPtzControls(true);
        ASSERT_EQ(sent.size(), 1u) << ns;
        EXPECT_EQ(sent[0].channel, 0);
        EXPECT_EQ(sent[0].rec.size, sizeof(DMS_PTZ_CONTROL));
        EXPECT_EQ(sent[0].rec.command, (uint32_t)DMS_PTZ_CMD_SET_PRESET);
        EXPECT_EQ(sent[0].rec.parameter, 3);
        // No name was sent, so one is made from the chosen number.
        EXPECT_STREQ(sent[0].rec.preset_name, "preset3");
        // Four presets were laid and one was added, so the store carried out the command.
        EXPECT_EQ(List().count, 5) << ns;
    }
}

TEST_F(PresetTest, FullTableRefusesAutomaticNumbersButListsAll255) {
    std::vector<uint32_t> numbers;
    // Leaves 255 as the one free number. Automatic choice stops at 254, so the request must be
    // refused although the table has room.
    for (uint32_t n = 1; n <= 254; n++) numbers.push_back(n);
    SetList(0, numbers);
    for (const char *ns : {"tptz", "tptz10"}) {
        ClearLogs();
        EXPECT_TRUE(BareError(SetPreset(ns, "profile0_0", "x", nullptr))) << ns << ": 255 free, still refused";
        EXPECT_TRUE(SentPtzControls().empty());
    }
    // 255 is a client's to take by its token; then the table is full
    ASSERT_EQ(SetPreset("tptz", "profile0_0", "last", "255").status, 200);
    Reply r = GetPresets("tptz");
    ASSERT_EQ(r.status, 200);
    size_t entries = 0;
    // Moving on by one character is enough to find the next entry. The 254 presets laid here plus
    // the one stored by token make 255.
    for (size_t at = 0; (at = r.body.find("<tt:Name>", at)) != std::string::npos; at++) entries++;
    EXPECT_EQ(entries, 255u);
    EXPECT_NE(r.body.find("token=\"255\"><tt:Name>last</tt:Name>"), std::string::npos);
    r = GetPresets("tptz10");
    EXPECT_EQ(r.status, 200);
}

TEST_F(PresetTest, SetPresetWithTokenSendsItsNumberWithoutReadingTheList) {
    // Tokens are read as a decimal number with leading blanks, a sign and trailing text allowed,
    // so " +7abc" is 7 and "abc" is 0. Numbers too large for an int stop at its limits. The lowest
    // int is written as a subtraction because 2147483648 itself does not fit an int.
    static const struct {
        const char *token, *name;
        int number;
        const char *stored_name;
        bool accepted;  // the stand-in store takes 1 to 255 only
    } cases[] = {
        {"12", "door", 12, "door", true},
        {" +7abc", nullptr, 7, "preset7", true},
        {"abc", nullptr, 0, "preset0", false},
        {"", "", 0, "", false},
        {"99999999999999", "big", 2147483647, "big", false},
        {"-99999999999999", "small", -2147483647 - 1, "small", false},
    };
    for (const auto &c : cases) {
        ClearLogs();
        // No profile is sent either, which selects the first channel.
        Reply r = SetPreset("tptz", nullptr, c.name, c.token);
        EXPECT_FALSE(Called(DMS_NET_GET_ALL_PRESET)) << c.token;
        // Takes refused commands too, since in most rows the device turns the number down and the
        // point is what was sent.
        auto sent = SentPtzControls();
        ASSERT_EQ(sent.size(), 1u) << c.token;
        EXPECT_EQ(sent[0].rec.parameter, c.number) << c.token;
        EXPECT_STREQ(sent[0].rec.preset_name, c.stored_name) << c.token;
        if (c.accepted) {
            // The answer carries the parsed number, so " +7abc" comes back as "7".
            EXPECT_EQ(ElementText(r.body, "PresetToken"), std::to_string(c.number));
        } else {
            EXPECT_TRUE(BareError(r)) << c.token << ": the device's refusal fails the call";
        }
    }
}

TEST_F(PresetTest, NamesAreCutToTheFieldAndSurviveTheRoundTrip) {
    // The field holds 64 bytes and keeps one for the NUL, so 63 of the 70 characters remain.
    const std::string seventy(70, 'n');
    // A cut at 63 bytes would split the 32nd character, so it falls back to 62 bytes, which is 31
    // whole characters.
    std::string accents;
    for (int i = 0; i < 40; i++) accents += "\xc3\xa9";  // 80 bytes of two-byte characters
    // Entities as they stand in the request. The device must receive the plain characters, and the
    // list answer must escape them again.
    static const char *hostile = "&lt;b&gt; &amp; &quot;x&quot; 'y' \xe2\x82\xac";
    struct Case {
        std::string name, stored;
    } cases[] = {
        {seventy, seventy.substr(0, 63)},
        {accents, accents.substr(0, 62)},  // never half a character
        {hostile, "<b> & \"x\" 'y' \xe2\x82\xac"},
    };
    // Each case stores under its own number, 10 to 12, so all three names are still in the list
    // when it is read at the end.
    int token = 10;
    for (const Case &c : cases) {
        ClearLogs();
        ASSERT_EQ(SetPreset("tptz10", "profile0_0", c.name.c_str(), std::to_string(token).c_str()).status, 200);
        auto sent = SentPtzControls(true);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(std::string(sent[0].rec.preset_name), c.stored);
        Reply r = GetPresets("tptz");  // schema-checked, so the text is well-formed
        EXPECT_EQ(r.status, 200);
        token++;
    }
    EXPECT_NE(GetPresets("tptz").body.find("&lt;b&gt; &amp; "), std::string::npos);
}

TEST_F(PresetTest, ListAnswersNamesTokensAndTheOlderServicesFixedPosition) {
    const std::string full(64, 'f');  // fills the field: no NUL
    // The numbers are out of order, one name is empty and one has no NUL. The answer must keep the
    // order, replace the empty name by "preset3" and return all 64 characters of the full one
    // without reading on.
    SetList(0, {9, 3, 200}, {"door", "", full});
    Reply r = GetPresets("tptz");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("token=\"9\"><tt:Name>door</tt:Name>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("token=\"3\"><tt:Name>preset3</tt:Name>"), std::string::npos);
    EXPECT_NE(r.body.find("token=\"200\"><tt:Name>" + full + "</tt:Name>"), std::string::npos);
    EXPECT_LT(r.body.find("token=\"9\""), r.body.find("token=\"3\"")) << "the firmware's order";
    EXPECT_FALSE(HasElement(r.body, "PTZPosition"));

    r = GetPresets("tptz10");
    ASSERT_EQ(r.status, 200);
    size_t positions = 0;
    // The same position is expected for every preset, whatever its number, so the text can be
    // counted as a whole.
    const std::string position =
        "<tt:PTZPosition><tt:PanTilt x=\"0.25\" y=\"0.25\" "
        "space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace\"></tt:PanTilt>"
        "<tt:Zoom x=\"0.25\" space=\"http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace\"></tt:Zoom>"
        "</tt:PTZPosition>";
    for (size_t at = 0; (at = r.body.find(position, at)) != std::string::npos; at++) positions++;
    EXPECT_EQ(positions, 3u) << r.body;

    // An empty list is a success without entries, not a fault.
    SetList(0, {});
    r = GetPresets("tptz10");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(HasElement(r.body, "Preset"));
}

TEST_F(PresetTest, EachOperationSelectsItsChannelByItsOwnRule) {
    // With two channels, profile1 is the last valid one and profile2 the first beyond.
    UseChannels(2);
    // Preset 5 exists on both channels, so an operation that picked the wrong one would still
    // succeed, and the channel in the log is what gives it away.
    SetList(0, {5});
    SetList(1, {5});
    enum Outcome { CH0, CH1, NO_CONFIG, NO_PROFILE };
    // each call acts on preset 5 where it acts at all
    auto set20 = [this](const char *p) { return SetPreset("tptz", p, "n", "5"); };
    auto set10 = [this](const char *p) { return SetPreset("tptz10", p, "n", "5"); };
    auto goto20 = [this](const char *p) { return Goto("tptz", p, "5"); };
    auto goto10 = [this](const char *p) { return Goto("tptz10", p, "5"); };
    // Removing takes preset 5 away, so it is laid again before each call. This happens after the
    // logs are cleared, so the checks depend on SetList leaving no entry among the logged calls.
    auto remove20 = [this](const char *p) { SetList(0, {5}); SetList(1, {5}); return Remove(p, "5"); };
    auto remove10 = [this](const char *p) { SetList(0, {5}); SetList(1, {5}); return Remove(p, "5", "tptz10"); };
    auto list20 = [this](const char *p) { return GetPresets("tptz", p); };
    auto list10 = [this](const char *p) { return GetPresets("tptz10", p); };
    // The columns are the profile texts tried below. Most refusals are NoConfig; the exceptions
    // giving NoProfile are a foreign profile for RemovePreset and an absent one for GetPresets.
    // The operations other than GetPresets take the first channel when no profile is sent.
    struct Row {
        const char *op;
        std::function<Reply(const char *)> call;
        Outcome absent, foreign, beyond, negative, second;
    } rows[] = {
        {"SetPreset20", set20, CH0, NO_CONFIG, NO_CONFIG, NO_CONFIG, CH1},
        {"SetPreset10", set10, CH0, NO_CONFIG, NO_CONFIG, NO_CONFIG, CH1},
        {"GotoPreset20", goto20, CH0, NO_CONFIG, NO_CONFIG, NO_CONFIG, CH1},
        {"GotoPreset10", goto10, CH0, NO_CONFIG, NO_CONFIG, NO_CONFIG, CH1},
        {"RemovePreset20", remove20, CH0, NO_PROFILE, NO_CONFIG, NO_CONFIG, CH1},
        {"RemovePreset10", remove10, CH0, NO_PROFILE, NO_CONFIG, NO_CONFIG, CH1},
        {"GetPresets20", list20, NO_PROFILE, NO_CONFIG, NO_CONFIG, NO_CONFIG, CH1},
        {"GetPresets10", list10, NO_PROFILE, NO_CONFIG, NO_CONFIG, NO_CONFIG, CH1},
    };
    for (const Row &row : rows) {
        // "profile1abc" selects channel 1, as the digits are read and the rest is ignored.
        const struct {
            const char *token;
            Outcome outcome;
        } tokens[] = {{nullptr, row.absent}, {"MyProfile", row.foreign}, {"profile2_0", row.beyond},
                      {"profile-1_0", row.negative}, {"profile1abc", row.second}};
        for (const auto &t : tokens) {
            ClearLogs();
            Reply r = row.call(t.token);
            std::string what = std::string(row.op) + " " + (t.token ? t.token : "(absent)");
            switch (t.outcome) {
            case NO_CONFIG:
                EXPECT_TRUE(HasFault(r, "SOAP-ENV:Sender", "ter:NoConfig", kProfileMissing)) << what;
                EXPECT_FALSE(TouchedPtz()) << what;
                break;
            case NO_PROFILE:
                EXPECT_TRUE(HasFault(r, "SOAP-ENV:Sender", "ter:NoProfile", kProfileMissing)) << what;
                EXPECT_FALSE(TouchedPtz()) << what;
                break;
            case CH0:
            case CH1: {
                EXPECT_EQ(r.status, 200) << what << r.body;
                int channel = t.outcome == CH1 ? 1 : 0;
                for (const DmsStoreCall &c : PtzCalls()) EXPECT_EQ(c.channel, channel) << what;
                // Without this the loop above would pass on an empty log and prove nothing about
                // the channel.
                EXPECT_FALSE(PtzCalls().empty()) << what;
                break;
            }
            }
        }
    }
}

TEST_F(PresetTest, GotoSendsTheNumberAndTheDeviceDecides) {
    SetList(0, {4});
    for (const char *ns : {"tptz", "tptz10"}) {
        ClearLogs();
        // This profile text has no channel number and is accepted, whereas "MyProfile" in the
        // channel test is refused for the same operation.
        EXPECT_EQ(Goto(ns, "axxon", "4").status, 200);
        auto sent = SentPtzControls(true);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].rec.command, (uint32_t)DMS_PTZ_CMD_GOTO_PRESET);
        EXPECT_EQ(sent[0].rec.parameter, 4);
        EXPECT_FALSE(Called(DMS_NET_GET_ALL_PRESET));

        ClearLogs();
        EXPECT_TRUE(BareError(Goto(ns, "profile0_0", "8"))) << "not stored: sent anyway, refused by the device";
        // The command appears in the full log but would be missing from the accepted ones, so the
        // default argument is needed here.
        ASSERT_EQ(SentPtzControls().size(), 1u);
        EXPECT_EQ(SentPtzControls()[0].rec.parameter, 8);

        ClearLogs();
        // The subcode reports the missing token while the reason speaks of the profile;
        // RemovePreset has a reason of its own for this case.
        EXPECT_TRUE(HasFault(Goto(ns, "profile0_0", nullptr), "SOAP-ENV:Sender", "ter:NoToken", kProfileMissing));
        EXPECT_FALSE(TouchedPtz());
    }
}

TEST_F(PresetTest, RemoveClearsOnlyAStoredPreset) {
    for (const char *ns : {"tptz", "tptz10"}) {
        // Laid again for each service, since the first round removes preset 7.
        SetList(0, {3, 7});
        ClearLogs();
        // Removing first looks the number up in the list. 9 is not there, so the call succeeds
        // without sending a command.
        EXPECT_EQ(Remove("profile0", "9", ns).status, 200) << ns << ": unknown, success";
        EXPECT_TRUE(SentPtzControls().empty()) << ns;

        Reply r = Remove("profile0", "7", ns);
        EXPECT_EQ(r.status, 200) << ns;
        EXPECT_TRUE(HasElement(r.body, std::string(ns) + ":RemovePresetResponse")) << r.body;
        auto sent = SentPtzControls(true);
        ASSERT_EQ(sent.size(), 1u) << ns;
        EXPECT_EQ(sent[0].rec.command, (uint32_t)DMS_PTZ_CMD_CLEAR_PRESET);
        EXPECT_EQ(sent[0].rec.parameter, 7);
        DMS_ALL_PRESET left = List();
        ASSERT_EQ(left.count, 1) << ns;
        EXPECT_EQ(left.numbers[0], 3u) << ns;

        ClearLogs();
        EXPECT_TRUE(HasFault(Remove("profile0", nullptr, ns), "SOAP-ENV:Sender", "ter:NoToken",
                             "The requested preset token does not exist."))
            << ns;
        // The missing token is found before the list is read, so not even that read is logged.
        EXPECT_FALSE(TouchedPtz()) << ns;
    }
}

TEST_F(PresetTest, DeviceRefusalsFailThePresetOperations) {
    SetList(0, {3});
    // The failure stays in force until it is cleared. The SetPreset calls send no token, because
    // only the automatic choice needs the list.
    DmsStoreFailCommand(DMS_NET_GET_ALL_PRESET, -5);
    EXPECT_TRUE(BareError(SetPreset("tptz", "profile0", nullptr, nullptr)));
    EXPECT_TRUE(BareError(SetPreset("tptz10", "profile0", nullptr, nullptr)));
    EXPECT_TRUE(BareError(GetPresets("tptz")));
    EXPECT_TRUE(BareError(GetPresets("tptz10")));
    // Limits the log to the two removals that follow.
    ClearLogs();
    EXPECT_TRUE(BareError(Remove("profile0", "3")));
    EXPECT_TRUE(BareError(Remove("profile0", "3", "tptz10")));
    EXPECT_TRUE(SentPtzControls().empty()) << "nothing cleared after a failed read";
    DmsStoreClearFailures();

    // The list can be read again and only the command fails, so these calls get as far as sending.
    // Preset 3 is stored, which RemovePreset needs to send anything.
    DmsStoreFailCommand(DMS_NET_CMD_PTZ_CONTROL, -1);
    EXPECT_TRUE(BareError(SetPreset("tptz", "profile0", "a", "5")));
    EXPECT_TRUE(BareError(SetPreset("tptz10", "profile0", nullptr, nullptr)));
    EXPECT_TRUE(BareError(Goto("tptz", "profile0", "3")));
    EXPECT_TRUE(BareError(Goto("tptz10", "profile0", "3")));
    EXPECT_TRUE(BareError(Remove("profile0", "3")));
    EXPECT_TRUE(BareError(Remove("profile0", "3", "tptz10")));
    DmsStoreClearFailures();
    // Neither the failed stores nor the failed removals changed the one preset laid at the start.
    EXPECT_EQ(List().count, 1);
}

// The device answers the list slowly, so that eight stores running side by
// side would all choose from the same list unless they are serialised.
TEST_F(PresetTest, ConcurrentStoresEachGetTheirOwnNumberAndKeepTheirName) {
    UseChannels(2);
    SetList(1, {1, 3});
    DmsStoreDelayCommand(DMS_NET_GET_ALL_PRESET, 30);
    const int kClients = 8;
    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves.
    std::vector<Reply> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; i++)
        clients.emplace_back([this, &replies, i] {
            std::string name = "client" + std::to_string(i);
            // Odd clients use the older service and even ones the newer, so the choice of a number
            // has to be serialised across both services, not within each.
            replies[i] = SetPreset(i % 2 ? "tptz10" : "tptz", "profile1_0", name.c_str(), nullptr);
        });
    // All threads must have ended before the replies are read.
    for (std::thread &t : clients) t.join();
    DmsStoreDelayCommand(DMS_NET_GET_ALL_PRESET, 0);

    std::map<uint32_t, std::string> answered;  // number -> the name its client gave
    for (int i = 0; i < kClients; i++) {
        ASSERT_EQ(replies[i].status, 200) << i << replies[i].body;
        uint32_t number = (uint32_t)std::stoul(ElementText(replies[i].body, "PresetToken"));
        // emplace reports false when the number is already there, which would mean that two
        // clients were given the same one.
        EXPECT_TRUE(answered.emplace(number, "client" + std::to_string(i)).second) << number << " answered twice";
    }
    std::vector<uint32_t> numbers;
    for (const auto &a : answered) numbers.push_back(a.first);
    // The map is sorted by number, so the order in which clients finished does not matter. With 1
    // and 3 taken, the eight lowest free numbers are 2 and 4 to 10.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 4, 5, 6, 7, 8, 9, 10}));
    DMS_ALL_PRESET list = List(1);
    EXPECT_EQ(list.count, 10);
    for (int i = 0; i < list.count; i++) {
        auto it = answered.find(list.numbers[i]);
        // Presets 1 and 3 were laid beforehand and belong to no client, so they are skipped. For
        // the others the stored name must be that of the client that got the number.
        if (it != answered.end()) EXPECT_STREQ(list.names[i], it->second.c_str()) << list.numbers[i];
    }
    EXPECT_EQ(List(0).count, 0) << "the other channel untouched";
}

TEST_F(PresetTest, HomePositionCannotBeOverwritten) {
    ClearLogs();
    Reply r = Call(AuthEnvelope("<tptz:SetHomePosition><tptz:ProfileToken>profile0_0</tptz:ProfileToken></tptz:SetHomePosition>"));
    // The fault is blamed on the receiver, unlike the profile and token faults, which name the
    // sender.
    EXPECT_TRUE(HasFault(r, "SOAP-ENV:Receiver", "ter:CannotOverwriteHome", "set homepositon not support"));
    // This fault carries a further code between the receiver code and the specific one.
    EXPECT_NE(r.body.find("<SOAP-ENV:Value>ter:Action</SOAP-ENV:Value>"), std::string::npos);
    EXPECT_FALSE(TouchedPtz());
}

}  // namespace
