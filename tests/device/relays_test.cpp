// The relay output and the device I/O lists: settings stored in the device
// record and sent as one relay command, delays read as whole durations and
// reported canonical, those the 16-bit command cannot carry refused, logical
// states switched under the stored settings, wrong tokens and a missing state
// refused with nothing sent, and the fixed lists.
#include <string.h>

#include <string>
#include <vector>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

// Only the device I/O requests carry this declaration, pasted into the request element itself; the
// tds and trt bodies in these tests go without one.
const char kTmd[] = "xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"";

// An empty token leaves the whole element out, whereas StateBody sends it as an empty element, so
// the "" case in the token test covers both shapes. The arguments are pasted in unescaped and must
// hold no markup characters.
std::string SettingsBody(const std::string &token, const char *mode, const std::string &delay, const char *idle) {
    std::string body = "<tds:SetRelayOutputSettings>";
    if (!token.empty()) body += "<tds:RelayOutputToken>" + token + "</tds:RelayOutputToken>";
    return body + "<tds:Properties><tt:Mode>" + mode + "</tt:Mode><tt:DelayTime>" + delay +
           "</tt:DelayTime><tt:IdleState>" + idle + "</tt:IdleState></tds:Properties></tds:SetRelayOutputSettings>";
}

std::string StateBody(const std::string &token, const char *state) {
    return "<tds:SetRelayOutputState><tds:RelayOutputToken>" + token + "</tds:RelayOutputToken><tds:LogicalState>" +
           state + "</tds:LogicalState></tds:SetRelayOutputState>";
}

// The fields of a sent DMS_RELAY_CONTROL that the tests compare, in the order the brace lists use:
// {0, 1, 5} is relay 0, contacts open (state 1; 0 is closed), five seconds.
struct RelayCommand {
    uint32_t relay;
    uint16_t state;
    uint16_t delay;
    // Comparing two vectors with EXPECT_EQ needs this operator for their elements.
    bool operator==(const RelayCommand &o) const { return relay == o.relay && state == o.state && delay == o.delay; }
};

// Decodes what the store logged since the last DmsStoreClearActions(). Every logged call has to be
// a relay command, so a request that writes something else to the store fails here as well.
std::vector<RelayCommand> RelayCommands() {
    std::vector<RelayCommand> out;
    for (const DmsStoreCall &c : DmsStoreActions()) {
        EXPECT_EQ(c.command, DMS_NET_CMD_RELAY_CONTROL);
        DMS_RELAY_CONTROL rec;
        // A payload of another length is not decoded, since the copy below would run past its end
        // or leave the rest of it out; the caller then finds one command fewer than it expects.
        if (c.sent.size() != sizeof rec) continue;
        memcpy(&rec, c.sent.data(), sizeof rec);
        // The record states its own length, which has to agree with the structure.
        EXPECT_EQ(rec.size, sizeof rec);
        out.push_back({rec.relay, rec.state, rec.delay});
    }
    return out;
}

// Each test puts relay settings straight into the device record, sends requests through Op, then
// compares the record (RelayFields) and the commands sent (RelayCommands).
class RelaysTest : public DeviceTest {
  protected:
    // The log is emptied before the call, so RelayCommands() afterwards shows this request alone.
    // Check the commands of one Op before running the next.
    Reply Op(const std::string &body) {
        DmsStoreClearActions();
        return Call(AuthEnvelope(body));
    }
    // Mode 0 is monostable and 1 bistable, idle 0 is closed and 1 open, the delay is in seconds.
    // The fields are written directly, so no request runs and no command is sent.
    void SetRelay(int mode, int idle, int delay) {
        dc.relay_mode = mode;
        dc.relay_idle_state = idle;
        dc.relay_delay_time = delay;
    }
    // All three settings in one text, so that a single comparison notices a change in any of them:
    // "0/1/5" is monostable, idle open, five seconds.
    std::string RelayFields() {
        return std::to_string(dc.relay_mode) + "/" + std::to_string(dc.relay_idle_state) + "/" +
               std::to_string(dc.relay_delay_time);
    }
};

TEST_F(RelaysTest, MonostableSettingsAreStoredSentAndReported) {
    // Each starting value differs from the one the request sets, so a field that was not written
    // would show.
    SetRelay(1, 0, 0);
    Reply r = Op(SettingsBody("do_i0", "Monostable", "PT5S", "open"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "SetRelayOutputSettingsResponse"));
    EXPECT_EQ(RelayFields(), "0/1/5");
    // Storing the settings also moves the relay at once: the command carries the idle position, 1
    // for open, and the new delay.
    EXPECT_EQ(RelayCommands(), (std::vector<RelayCommand>{{0, 1, 5}}));

    // This request goes through Op as well, so the empty log checked at the end belongs to the
    // read alone.
    r = Op("<tds:GetRelayOutputs/>");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("token=\"do_i0\""), std::string::npos) << r.body;
    EXPECT_EQ(ElementText(r.body, "Mode"), "Monostable");
    EXPECT_EQ(ElementText(r.body, "DelayTime"), "PT5S");
    EXPECT_EQ(ElementText(r.body, "IdleState"), "open");
    EXPECT_TRUE(RelayCommands().empty()) << "the relay is never read back";
}

TEST_F(RelaysTest, BistableNeverReturns) {
    SetRelay(0, 1, 9);
    ASSERT_EQ(Op(SettingsBody("do_i0", "Bistable", "PT5S", "closed")).status, 200);
    // The PT5S in the request is dropped: a bistable relay is stored with delay 0, and the old 9
    // goes too.
    EXPECT_EQ(RelayFields(), "1/0/0");
    // 0xFFFF takes the place of a delay in the command and tells the relay to stay where it is
    // put.
    EXPECT_EQ(RelayCommands(), (std::vector<RelayCommand>{{0, 0, 0xFFFF}}));
    Reply r = Op("<tds:GetRelayOutputs/>");
    EXPECT_EQ(ElementText(r.body, "Mode"), "Bistable");
    EXPECT_EQ(ElementText(r.body, "DelayTime"), "PT0S");
    // the delay of a bistable relay is not looked at
    ASSERT_EQ(Op(SettingsBody("do_i0", "Bistable", "PT-99999999999999S", "open")).status, 200);
    // The same negative delay would be refused for a monostable relay. Here only the idle state
    // matters, and open turns the state to 1.
    EXPECT_EQ(RelayCommands(), (std::vector<RelayCommand>{{0, 1, 0xFFFF}}));
}

TEST_F(RelaysTest, MonostableDelayIsTheWholeDurationAndReadsBackCanonical) {
    // The text sent, the seconds stored and sent, and the text read back. 18 h 12 min 14 s is
    // 64800 + 720 + 14 = 65534, the largest delay the command can carry; 90 seconds come back as
    // PT1M30S however they were written.
    const struct {
        const char *delay;
        uint16_t seconds;
        const char *reported;
    } cases[] = {
        {"PT30S", 30, "PT30S"},       {"PT1M", 60, "PT1M"},           {"PT1M30S", 90, "PT1M30S"},
        {"PT90S", 90, "PT1M30S"},     {"PT1H", 3600, "PT1H"},         {"PT18H12M14S", 65534, "PT18H12M14S"},
        {"PT0000000000000065534S", 65534, "PT18H12M14S"},             {"PT0S", 0, "PT0S"},
        // the nearest whole second, never the fraction's digits read as seconds
        {"PT1.5S", 2, "PT2S"},        {"PT2.000S", 2, "PT2S"},        {"PT1M0.5S", 61, "PT1M1S"},
        {"PT0.4S", 0, "PT0S"},        {" PT5S ", 5, "PT5S"},
    };
    for (const auto &c : cases) {
        // No case yields 99, so a delay left unwritten cannot pass, not even for PT0S.
        SetRelay(1, 0, 99);
        Reply r = Op(SettingsBody("do_i0", "Monostable", c.delay, "closed"));
        ASSERT_EQ(r.status, 200) << c.delay << ": " << r.body;
        EXPECT_EQ(dc.relay_delay_time, c.seconds) << c.delay;
        EXPECT_EQ(RelayCommands(), (std::vector<RelayCommand>{{0, 0, c.seconds}})) << c.delay;
        EXPECT_EQ(ElementText(Op("<tds:GetRelayOutputs/>").body, "DelayTime"), c.reported) << c.delay;
    }
}

// PT65535S and PT18H12M15S are the same 0xFFFF, one second past the longest delay accepted. P1D is
// 86400 seconds and would be cut to 20864. PT-5S has its sign in the wrong place, and PT1.5M a
// fraction on something other than seconds.
TEST_F(RelaysTest, DelaysTheRelayCannotCarryAreRefused) {
    // 0xFFFF would mean "never returns", larger ones would be cut to 16 bits
    // and texts that are no duration: the grammar refuses them
    for (const char *delay : {"-PT5S", "PT65535S", "PT18H12M15S", "P1D", "P1M", "PT65536S", "PT99999999999999999999S",
                              "PT-5S", "PT", "", "PTNaNS", "P1S", "PT5", "PT1.5M"}) {
        // Bistable, closed and 3 all differ from what the request asks, so settings stored in part
        // before the refusal would show.
        SetRelay(1, 0, 3);
        Reply r = Op(SettingsBody("do_i0", "Monostable", delay, "open"));
        EXPECT_EQ(r.status, 400) << delay;
        EXPECT_NE(r.body.find("ter:ModeError"), std::string::npos) << delay << ": " << r.body;
        EXPECT_EQ(RelayFields(), "1/0/3") << delay;
        EXPECT_TRUE(RelayCommands().empty()) << delay;
    }
    // no properties at all
    Reply r = Op("<tds:SetRelayOutputSettings><tds:RelayOutputToken>do_i0</tds:RelayOutputToken>"
                 "</tds:SetRelayOutputSettings>");
    EXPECT_EQ(r.status, 400) << r.body;
    // Still the values from the last pass of the loop above.
    EXPECT_EQ(RelayFields(), "1/0/3");
    EXPECT_TRUE(RelayCommands().empty());
}

TEST_F(RelaysTest, OtherTokensAreRefusedWithNothingSent) {
    SetRelay(1, 0, 0);
    // Near misses of do_i0: another number, another case, a trailing space, one character short,
    // one too many. The token has to match exactly.
    for (const char *token : {"do_i1", "DO_I0", "do_i0 ", "do_i", "", "do_i00"}) {
        for (const std::string &body :
             {SettingsBody(token, "Monostable", "PT5S", "open"), StateBody(token, "inactive")}) {
            Reply r = Op(body);
            EXPECT_EQ(r.status, 400) << "'" << token << "'";
            // The two codes must be nested directly, RelayToken as the subcode of InvalidArgVal;
            // the same codes apart would not match.
            EXPECT_NE(r.body.find("<SOAP-ENV:Value>ter:InvalidArgVal</SOAP-ENV:Value><SOAP-ENV:Subcode>"
                                  "<SOAP-ENV:Value>ter:RelayToken</SOAP-ENV:Value>"),
                      std::string::npos)
                << r.body;
            EXPECT_TRUE(RelayCommands().empty());
        }
    }
    // Checked once for all passes, since no accepted settings request could have left these
    // values: each one asked for 0/1/5.
    EXPECT_EQ(RelayFields(), "1/0/0");
}

// Inactive puts the contacts in the idle position, active in the other one;
// a monostable relay falls back after its delay, a bistable one stays.
TEST_F(RelaysTest, LogicalStatesSwitchTheRelayUnderTheStoredSettings) {
    // The two commands of a row differ in state only: inactive sends the idle state, active the
    // opposite. With idle open (1) and 5 seconds, active is {0, 0, 5} and inactive {0, 1, 5}.
    // Bistable rows send 0xFFFF, not their stored delay of 0.
    const struct {
        int mode, idle, delay;
        RelayCommand active, inactive;
    } cases[] = {
        {1, 0, 0, {0, 1, 0xFFFF}, {0, 0, 0xFFFF}},  // bistable, idle closed
        {1, 1, 0, {0, 0, 0xFFFF}, {0, 1, 0xFFFF}},  // bistable, idle open
        {0, 1, 5, {0, 0, 5}, {0, 1, 5}},            // monostable, idle open
        {0, 0, 90, {0, 1, 90}, {0, 0, 90}},         // monostable, idle closed
    };
    for (const auto &c : cases) {
        SetRelay(c.mode, c.idle, c.delay);
        const std::string fields = RelayFields();
        Reply r = Op(StateBody("do_i0", "active"));
        ASSERT_EQ(r.status, 200) << fields << ": " << r.body;
        EXPECT_TRUE(HasElement(r.body, "SetRelayOutputStateResponse"));
        EXPECT_EQ(RelayCommands(), (std::vector<RelayCommand>{c.active})) << fields;
        ASSERT_EQ(Op(StateBody("do_i0", "inactive")).status, 200);
        EXPECT_EQ(RelayCommands(), (std::vector<RelayCommand>{c.inactive})) << fields;
        EXPECT_EQ(RelayFields(), fields) << "the state changes no stored setting";
    }
    // settings then state: the inactive command is what the settings sent
    ASSERT_EQ(Op(SettingsBody("do_i0", "Monostable", "PT2M", "open")).status, 200);
    EXPECT_EQ(RelayCommands(), (std::vector<RelayCommand>{{0, 1, 120}}));
    ASSERT_EQ(Op(StateBody("do_i0", "active")).status, 200);
    EXPECT_EQ(RelayCommands(), (std::vector<RelayCommand>{{0, 0, 120}}));
}

// The token is the right one, so only the missing state can cause the refusal, and the fault has
// to name it.
TEST_F(RelaysTest, StateWithoutLogicalStateIsRefusedWithNothingSent) {
    SetRelay(1, 0, 0);
    Reply r = Op("<tds:SetRelayOutputState><tds:RelayOutputToken>do_i0</tds:RelayOutputToken></tds:SetRelayOutputState>");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find("<SOAP-ENV:Value>ter:InvalidArgVal</SOAP-ENV:Value>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("LogicalState"), std::string::npos) << r.body;
    EXPECT_TRUE(RelayCommands().empty());
    EXPECT_EQ(RelayFields(), "1/0/0");
}

// The store answers the relay command with -1, yet the request succeeds and the new settings stay
// in the record: they are not rolled back when the relay cannot be switched.
TEST_F(RelaysTest, RefusedRelayCommandStillKeepsTheSettings) {
    DmsStoreFailCommand(DMS_NET_CMD_RELAY_CONTROL, -1);
    ASSERT_EQ(Op(SettingsBody("do_i0", "Monostable", "PT8S", "open")).status, 200);
    EXPECT_EQ(RelayFields(), "0/1/8");
}

TEST_F(RelaysTest, DeviceIoLists) {
    Reply r = Op(std::string("<tmd:GetDigitalInputs ") + kTmd + "/>");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("token=\"DigitInputToken0\""), std::string::npos) << r.body;
    // The search starts inside the first token's value, past its own token= attribute, so a hit
    // could only be a second input.
    EXPECT_EQ(r.body.find("token=", r.body.find("DigitInputToken0")), std::string::npos) << "one input only";

    r = Op(std::string("<tmd:GetRelayOutputOptions ") + kTmd + "/>");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "GetRelayOutputOptionsResponse"));
    // An empty list is a normal 200 answer holding just the response element, not a fault. The
    // audio outputs below behave the same way.
    EXPECT_FALSE(HasElement(r.body, "RelayOutputOptions"));

    r = Op("<trt:GetAudioOutputs/>");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "GetAudioOutputsResponse"));
    EXPECT_FALSE(HasElement(r.body, "AudioOutputs"));
}

TEST_F(RelaysTest, OneAudioSourcePerChannel) {
    for (int channels : {1, 3}) {
        dc.channel_count = channels;
        Reply r = Op("<trt:GetAudioSources/>");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_TRUE(HasElement(r.body, "GetAudioSourcesResponse"));
        // The entries are joined into one text, so they must follow each other directly, in
        // channel order and numbered from 0.
        std::string expected;
        for (int ch = 0; ch < channels; ch++)
            expected += "<trt:AudioSources token=\"AudioSource" + std::to_string(ch) +
                        "\"><tt:Channels>1</tt:Channels></trt:AudioSources>";
        EXPECT_NE(r.body.find(expected), std::string::npos) << r.body;
        // The first number past the last channel must not occur: with three channels the sources
        // end at AudioSource2.
        EXPECT_EQ(r.body.find("AudioSource" + std::to_string(channels)), std::string::npos);
    }
}

}  // namespace
