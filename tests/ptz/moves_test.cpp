// PTZ stop, moves and status of both services as the device sees them: the
// direction commands (command, parameter, channel) that reach the stand-in
// store, the dead band, the bounds and the NaN and infinite values that are
// refused before anything is sent, and the position report.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

// One PTZ command as the tests compare it. Equality and the stream operator below let EXPECT_EQ
// compare whole vectors of these and print both lists when they differ.
struct Sent {
    uint32_t command;
    int32_t parameter;
    int channel;
    bool operator==(const Sent &o) const {
        return command == o.command && parameter == o.parameter && channel == o.channel;
    }
};

std::ostream &operator<<(std::ostream &os, const Sent &s) {
    return os << "{" << s.command << ", " << s.parameter << ", ch " << s.channel << "}";
}

typedef std::vector<Sent> Commands;

// The PTZ commands the device took, oldest first; the record's own channel
// word must agree with the call's.
Commands PtzCommands() {
    Commands out;
    for (const DmsStoreCall &c : DmsStoreActions()) {
        // Other store traffic is skipped, so an empty result means no PTZ control command was
        // sent, not that the store was left alone.
        if (c.command != DMS_NET_CMD_PTZ_CONTROL) continue;
        DMS_PTZ_CONTROL rec;
        memset(&rec, 0, sizeof rec);
        // The copy is capped at the smaller of the two sizes, so a short record leaves zeros in
        // the tail and a long one cannot overrun rec.
        memcpy(&rec, c.sent.data(), c.sent.size() < sizeof rec ? c.sent.size() : sizeof rec);
        EXPECT_EQ(rec.size, sizeof rec);
        EXPECT_EQ((int)rec.channel, c.channel);
        out.push_back({rec.command, rec.parameter, c.channel});
    }
    return out;
}

// NONE is a command that really reaches the device: an absolute or relative move with pan and tilt
// at rest sends NONE and then STOP.
const uint32_t NONE = DMS_PTZ_CMD_NONE, UP = DMS_PTZ_CMD_UP, DOWN = DMS_PTZ_CMD_DOWN, LEFT = DMS_PTZ_CMD_LEFT,
               RIGHT = DMS_PTZ_CMD_RIGHT, ZIN = DMS_PTZ_CMD_ZOOM_IN, ZOUT = DMS_PTZ_CMD_ZOOM_OUT,
               STOP = DMS_PTZ_CMD_STOP;

// Shorthand for channel 0, the channel that the default token of Move selects.
Sent On0(uint32_t command, int32_t parameter = 0) { return {command, parameter, 0}; }

// The axes are text, not numbers, so that NaN, INF and exact decimal spellings reach the service
// just as the test wrote them.
std::string PanTilt(const std::string &x, const std::string &y) {
    return "<tt:PanTilt x=\"" + x + "\" y=\"" + y + "\"/>";
}
std::string Zoom(const std::string &z) { return "<tt:Zoom x=\"" + z + "\"/>"; }

// "%.9g" gives back the exact single-precision value.
std::string Exact(float v) {
    char text[32];
    snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// A move request: op is AbsoluteMove, RelativeMove or ContinuousMove.
std::string Move(const std::string &svc, const std::string &op, const std::string &vector,
                 const char *token = "profile0_0") {
    // The element that carries the vector depends on the operation; anything other than the two
    // named here gets Velocity.
    const char *member = op == "AbsoluteMove" ? "Position" : op == "RelativeMove" ? "Translation" : "Velocity";
    std::string body = "<" + svc + ":" + op + ">";
    // A null token leaves the whole element out, which is how the absent-token cases are made. An
    // empty vector likewise drops its element on the next line.
    if (token) body += "<" + svc + ":ProfileToken>" + token + "</" + svc + ":ProfileToken>";
    if (!vector.empty()) body += "<" + svc + ":" + member + ">" + vector + "</" + svc + ":" + member + ">";
    return body + "</" + svc + ":" + op + ">";
}

// The subcode is matched from the opening tag but not up to a closing one, so a longer subcode
// with the same start would pass too. The reason is held on both sides and must match character
// for character, including any trailing blank.
bool HasFault(const Reply &r, const std::string &subcode, const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + subcode) != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}
bool ProfileFault(const Reply &r) { return HasFault(r, "ter:NoConfig", "The requested profile does not exist. "); }
bool PositionFault(const Reply &r) { return HasFault(r, "ter:InvalidPosition", "The postion is invalid."); }
bool VelocityFault(const Reply &r) {
    return HasFault(r, "ter:InvalidVelocity", "The requested velocity is out of bounds. ");
}

class PtzMovesTest : public DeviceTest {
  protected:
    // The store and the service configuration each hold a channel count, and both are set here so
    // that they agree on which profile tokens are in range. Tests call this before they send or
    // poke anything.
    void SetChannels(int n) {
        store.channel_count = n;
        DmsStoreInit(store);
        dc.channel_count = n;
    }
    // The reply, with the commands it sent in *sent.
    Reply Send(const std::string &body, Commands *sent) {
        // Clearing first limits *sent to this one request. Without it, a test that sends several
        // requests would see the earlier commands again.
        DmsStoreClearActions();
        Reply r = Call(AuthEnvelope(body));
        *sent = PtzCommands();
        return r;
    }
};

// The number after "profile" picks the channel and the part after the underscore has no effect:
// "profile1_7" and "profile1" both give 1. With no number, or with the "axxon" prefix, it is
// channel 0. With two channels, 2 is the first number out of range; a negative number or one too
// large for 32 bits must be refused as well, not wrapped into a valid channel.
TEST_F(PtzMovesTest, StopSelectsTheChannelByProfileToken) {
    SetChannels(2);
    struct Case {
        const char *token;  // nullptr: absent
        int channel;        // -1: the profile fault
    } cases[] = {{"profile1_7", 1}, {"profile1", 1},   {"profile0_0", 0},   {"profile", 0},
                 {"axxon", 0},      {"axxonXYZ", 0},   {"profile2_0", -1},  {"profile-1_0", -1},
                 {"MyProfile", -1}, {"Qel_ptz_0", -1}, {"profile99999999999_0", -1}, {nullptr, -1}};
    for (const char *svc : {"tptz", "tptz10"}) {
        for (const Case &c : cases) {
            std::string s = svc;
            std::string body = "<" + s + ":Stop>" +
                               (c.token ? "<" + s + ":ProfileToken>" + c.token + "</" + s + ":ProfileToken>" : "") +
                               "<" + s + ":PanTilt>false</" + s + ":PanTilt></" + s + ":Stop>";
            Commands sent;
            Reply r = Send(body, &sent);
            std::string label = s + " " + (c.token ? c.token : "(absent)");
            if (c.channel < 0) {
                EXPECT_TRUE(ProfileFault(r)) << label << "\n" << r.body;
                // A refused token must leave every channel untouched, so the fault alone is not
                // enough.
                EXPECT_EQ(sent, Commands{}) << label;
            } else {
                EXPECT_EQ(r.status, 200) << label;
                EXPECT_TRUE(HasElement(r.body, s + ":StopResponse")) << label << "\n" << r.body;
                // whatever the PanTilt flag says, everything stops
                EXPECT_EQ(sent, (Commands{{STOP, 0, c.channel}})) << label;
            }
        }
    }
}

// Older clients name the absolute target Destination, newer ones Position;
// when both come, Destination is the one moved to.
TEST_F(PtzMovesTest, OlderAbsoluteMoveTakesDestinationOrPosition) {
    SetChannels(2);
    const std::string left = PanTilt("-0.5", "0"), right = PanTilt("0.5", "0");
    auto member = [](const char *name, const std::string &vector) {
        return std::string("<tptz10:") + name + ">" + vector + "</tptz10:" + name + ">";
    };
    // The third row puts Position first, so its result shows that the choice goes by name and not
    // by order. In the fourth, Destination has only a zoom and the pan in Position is dropped: the
    // two are never merged. With neither, the request succeeds and sends nothing.
    struct Case {
        std::string members;
        Commands sent;
    } cases[] = {
        {member("Destination", left), {{LEFT, 0, 1}, {STOP, 0, 1}}},
        {member("Position", right), {{RIGHT, 0, 1}, {STOP, 0, 1}}},
        {member("Position", right) + member("Destination", left), {{LEFT, 0, 1}, {STOP, 0, 1}}},
        {member("Destination", Zoom("0.5")) + member("Position", right), {{ZIN, 0, 1}, {STOP, 0, 1}}},
        {"", {}},
    };
    for (const Case &c : cases) {
        Commands sent;
        // The body is written out here because Move can only name the target Position for this
        // operation.
        Reply r = Send("<tptz10:AbsoluteMove><tptz10:ProfileToken>profile1_0</tptz10:ProfileToken>" + c.members +
                           "</tptz10:AbsoluteMove>",
                       &sent);
        EXPECT_EQ(r.status, 200) << c.members << "\n" << r.body;
        EXPECT_EQ(sent, c.sent) << c.members;
    }
}

// The larger magnitude of pan and tilt decides, and a tie goes to tilt: 0.5 and -0.5 give DOWN,
// 0.6 and -0.5 give RIGHT. Zoom is sent as a further command after the pan or tilt one. No STOP
// follows, so the camera runs on until a later request. A request with no velocity sends nothing
// at all, unlike one with zero velocity.
TEST_F(PtzMovesTest, ContinuousMoveStartsTheDominantAxisWithoutStopping) {
    // The next float above 1e-6, the smallest value outside the dead band. It needs the exact
    // text, since rounding could put it back on the edge.
    const std::string tiny = Exact(nextafterf(1e-6f, 1.0f));
    struct Case {
        std::string velocity;
        Commands ver20, ver10;
    } cases[] = {
        {PanTilt("0.5", "0.5"), {On0(UP)}, {On0(UP)}},
        {PanTilt("0.5", "-0.5"), {On0(DOWN)}, {On0(DOWN)}},
        {PanTilt("-0.5", "0.5"), {On0(UP)}, {On0(UP)}},
        {PanTilt("-0.5", "-0.5"), {On0(DOWN)}, {On0(DOWN)}},
        {PanTilt("0.6", "-0.5"), {On0(RIGHT)}, {On0(RIGHT)}},
        {PanTilt("-0.6", "0.5"), {On0(LEFT)}, {On0(LEFT)}},
        {PanTilt("0.7", "0.5"), {On0(RIGHT)}, {On0(RIGHT)}},
        {PanTilt("-0.6", "-0.5"), {On0(LEFT)}, {On0(LEFT)}},
        // out of the dead band on one axis, the other counts against exact zero
        {PanTilt("0.0000001", "0.3"), {On0(UP)}, {On0(UP)}},
        {PanTilt("0.3", "0.0000001"), {On0(RIGHT)}, {On0(RIGHT)}},
        {PanTilt(tiny, "0"), {On0(RIGHT)}, {On0(RIGHT)}},
        {PanTilt("180", "0"), {On0(RIGHT)}, {On0(RIGHT)}},
        {PanTilt("0", "-90"), {On0(DOWN)}, {On0(DOWN)}},
        {PanTilt("2.0", "0"), {On0(RIGHT)}, {On0(RIGHT)}},
        // the newer service's zoom commands carry a speed of 32
        {Zoom("0.5"), {On0(ZIN, 32)}, {On0(ZIN)}},
        {Zoom("-0.5"), {On0(ZOUT, 32)}, {On0(ZOUT)}},
        {Zoom("1000"), {On0(ZIN, 32)}, {On0(ZIN)}},
        {PanTilt("0", "0") + Zoom("0.5"), {On0(ZIN, 32)}, {On0(ZIN)}},
        {PanTilt("-0.5", "0") + Zoom("-0.5"), {On0(LEFT), On0(ZOUT, 32)}, {On0(LEFT), On0(ZOUT)}},
        {PanTilt("0.5", "0") + Zoom("0"), {On0(RIGHT)}, {On0(RIGHT)}},
        {"", {}, {}},
    };
    for (const Case &c : cases) {
        for (const char *svc : {"tptz", "tptz10"}) {
            Commands sent;
            Reply r = Send(Move(svc, "ContinuousMove", c.velocity), &sent);
            EXPECT_EQ(r.status, 200) << svc << " " << c.velocity << "\n" << r.body;
            // The two lists differ only in the zoom parameter, 32 for the newer service and 0 for
            // the older one.
            EXPECT_EQ(sent, std::string(svc) == "tptz" ? c.ver20 : c.ver10) << svc << " " << c.velocity;
        }
    }
}

TEST_F(PtzMovesTest, ContinuousMoveAtZeroVelocityStops) {
    // Both ends of the dead band, which belong to it: 1e-6 is at rest, while the next float up
    // already moves in the test above.
    const std::string band = Exact(1e-6f), below = Exact(-1e-6f);
    const std::string cases[] = {
        PanTilt("0", "0") + Zoom("0"),
        PanTilt("0", "0"),  // no zoom part: still a stop, else an earlier move runs on
        Zoom("0"),
        PanTilt(band, below) + Zoom(band),  // the dead band's ends are at rest
    };
    for (const std::string &velocity : cases) {
        for (const char *svc : {"tptz", "tptz10"}) {
            Commands sent;
            // A real movement comes first, so the case is a running camera being brought to rest.
            // The assertion ends the test if that movement never started.
            Reply r = Send(Move(svc, "ContinuousMove", "<tt:PanTilt x=\"0.5\" y=\"0\"/>"), &sent);
            ASSERT_EQ(sent, Commands{On0(RIGHT)});
            r = Send(Move(svc, "ContinuousMove", velocity), &sent);
            EXPECT_EQ(r.status, 200) << svc << " " << velocity;
            // Exactly one STOP is expected, even when pan, tilt and zoom are all at rest.
            EXPECT_EQ(sent, Commands{On0(STOP)}) << svc << " " << velocity;
        }
    }
}

// The limits themselves are allowed, as the start test shows with 180, -90 and 1000; here 180.5,
// -90.01 and 1000.5 are just past them. NaN compares false with everything, so a plain
// greater-than check would let it through.
TEST_F(PtzMovesTest, ContinuousMoveRefusesBadVelocitiesBeforeSendingAnything) {
    const std::string cases[] = {
        PanTilt("180.5", "0"),     PanTilt("-180.5", "0"),  PanTilt("0", "-90.01"), PanTilt("0", "90.01"),
        PanTilt("NaN", "0.5"),     PanTilt("0.5", "NaN"),   PanTilt("NaN", "NaN"),  PanTilt("INF", "0"),
        PanTilt("0", "-INF"),      Zoom("1000.5"),          Zoom("-1500"),          Zoom("NaN"),
        Zoom("INF"),
        // the pan part alone would be fine: nothing moves when the zoom is refused
        PanTilt("0.5", "0") + Zoom("1500"), PanTilt("0.5", "0") + Zoom("NaN"),
    };
    for (const std::string &velocity : cases) {
        for (const char *svc : {"tptz", "tptz10"}) {
            Commands sent;
            Reply r = Send(Move(svc, "ContinuousMove", velocity), &sent);
            EXPECT_TRUE(VelocityFault(r)) << svc << " " << velocity << "\n" << r.body;
            EXPECT_EQ(sent, Commands{}) << svc << " " << velocity;
        }
    }
}

// Only the sign counts here, not the size: 0.3 and 0.9 give RIGHT because pan is looked at first
// and tilt is used only when pan is at rest. Each part present is a nudge with its own STOP, pan
// and tilt before zoom. A zoom at rest sends nothing, while pan and tilt at rest still send NONE
// and STOP.
TEST_F(PtzMovesTest, AbsoluteAndRelativeMovesNudgeBySignAndStop) {
    const std::string band = Exact(1e-6f), tiny = Exact(nextafterf(1e-6f, 1.0f));
    struct Case {
        std::string vector;
        // One list serves both services, since zoom nudges carry parameter 0 in each, unlike the
        // 32 of the newer ContinuousMove.
        Commands sent;
        // The newer service bounds pan and tilt at 1 with a little slack: 1.0000005 passes, 5.0
        // does not. The older one has no such bound and takes even INF as a move to the right.
        bool ver20_too;  // false: the newer service refuses it with the position fault
    } cases[] = {
        {PanTilt("0.3", "0.9"), {On0(RIGHT), On0(STOP)}, true},  // pan wins whatever the magnitudes
        {PanTilt("-0.01", "0.9"), {On0(LEFT), On0(STOP)}, true},
        {PanTilt("0", "-0.4"), {On0(DOWN), On0(STOP)}, true},
        {PanTilt("0", "0.4"), {On0(UP), On0(STOP)}, true},
        {PanTilt("0", "0"), {On0(NONE), On0(STOP)}, true},
        {PanTilt(band, band), {On0(NONE), On0(STOP)}, true},
        {PanTilt(tiny, "0"), {On0(RIGHT), On0(STOP)}, true},
        {Zoom("-0.2"), {On0(ZOUT), On0(STOP)}, true},
        {Zoom("3"), {On0(ZIN), On0(STOP)}, true},  // zoom has no bound
        {Zoom("0"), {}, true},
        {PanTilt("0", "0") + Zoom("0.5"), {On0(NONE), On0(STOP), On0(ZIN), On0(STOP)}, true},
        {PanTilt("1.0000005", "-1.0000005"), {On0(RIGHT), On0(STOP)}, true},
        {PanTilt("5.0", "0"), {On0(RIGHT), On0(STOP)}, false},
        {PanTilt("INF", "0"), {On0(RIGHT), On0(STOP)}, false},
        {"", {}, true},
    };
    for (const Case &c : cases) {
        for (const char *op : {"AbsoluteMove", "RelativeMove"}) {
            for (const char *svc : {"tptz", "tptz10"}) {
                bool ver20 = std::string(svc) == "tptz";
                Commands sent;
                Reply r = Send(Move(svc, op, c.vector), &sent);
                std::string label = std::string(svc) + " " + op + " " + c.vector;
                if (ver20 && !c.ver20_too) {
                    EXPECT_TRUE(PositionFault(r)) << label << "\n" << r.body;
                    EXPECT_EQ(sent, Commands{}) << label;
                } else {
                    EXPECT_EQ(r.status, 200) << label << "\n" << r.body;
                    EXPECT_EQ(sent, c.sent) << label;
                }
            }
        }
    }
}

// The request holds a pan nudge and a zoom nudge, run one after the other, so the reply can come
// no sooner than 2 x 80 = 160 ms. Only a lower bound is checked, because a busy machine may take
// longer.
TEST_F(PtzMovesTest, NudgeHoldsItsDirectionForEightyMilliseconds) {
    for (const char *svc : {"tptz", "tptz10"}) {
        auto start = std::chrono::steady_clock::now();
        Commands sent;
        Send(Move(svc, "RelativeMove", PanTilt("0.1", "0") + Zoom("0.1")), &sent);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(sent, (Commands{On0(RIGHT), On0(STOP), On0(ZIN), On0(STOP)})) << svc;
        EXPECT_GE(ms.count(), 160) << svc;
    }
}

TEST_F(PtzMovesTest, AbsoluteAndRelativeMovesRefuseBadPositions) {
    struct Case {
        std::string vector;
        // False for values that only the newer service refuses for being out of bounds. NaN is
        // refused by both.
        bool ver10_too;
    } cases[] = {
        {PanTilt("1.01", "0"), false},  {PanTilt("-1.01", "0"), false}, {PanTilt("0", "1.01"), false},
        {PanTilt("0", "-1.01"), false}, {PanTilt("-INF", "0"), false},
        {PanTilt("NaN", "0"), true},    {PanTilt("0", "NaN"), true},    {Zoom("NaN"), true},
        {PanTilt("0.5", "0") + Zoom("NaN"), true},
    };
    for (const Case &c : cases) {
        for (const char *op : {"AbsoluteMove", "RelativeMove"}) {
            for (const char *svc : {"tptz", "tptz10"}) {
                if (std::string(svc) == "tptz10" && !c.ver10_too) continue;
                Commands sent;
                Reply r = Send(Move(svc, op, c.vector), &sent);
                std::string label = std::string(svc) + " " + op + " " + c.vector;
                EXPECT_TRUE(PositionFault(r)) << label << "\n" << r.body;
                // In the last row the pan of 0.5 is valid, yet nothing may be sent: zoom has to be
                // checked before the pan nudge starts.
                EXPECT_EQ(sent, Commands{}) << label;
            }
        }
    }
}

// The vector is valid throughout, so the token alone decides the outcome. "axxon1" gives channel
// 0: the digit after that prefix is not read as a channel.
TEST_F(PtzMovesTest, MovesCheckTheProfileTokenFirst) {
    SetChannels(2);
    struct Case {
        const char *token;
        int channel;  // -1: the profile fault
    } cases[] = {{nullptr, -1}, {"profile2_0", -1}, {"MyProfile", -1}, {"profile1_0", 1}, {"axxon1", 0}};
    for (const Case &c : cases) {
        for (const char *op : {"AbsoluteMove", "RelativeMove", "ContinuousMove"}) {
            for (const char *svc : {"tptz", "tptz10"}) {
                Commands sent;
                Reply r = Send(Move(svc, op, PanTilt("-0.5", "0"), c.token), &sent);
                std::string label = std::string(svc) + " " + op + " " + (c.token ? c.token : "(absent)");
                if (c.channel < 0) {
                    EXPECT_TRUE(ProfileFault(r)) << label << "\n" << r.body;
                    EXPECT_EQ(sent, Commands{}) << label;
                } else {
                    EXPECT_EQ(r.status, 200) << label;
                    // Must be an ASSERT, because the next line indexes the first element.
                    ASSERT_FALSE(sent.empty()) << label;
                    // Only the first command is compared, since absolute and relative moves add a
                    // STOP and a continuous move does not.
                    EXPECT_EQ(sent[0], (Sent{LEFT, 0, c.channel})) << label;
                }
            }
        }
    }
}

TEST_F(PtzMovesTest, GetStatusReportsChannelZeroIdle) {
    SetChannels(2);
    DMS_PTZ_POSITION pos;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_PTZ_POSITION, 0, &pos), 0);
    pos.pan = 0.25f;
    pos.tilt = -0.5f;
    pos.zoom = 3.0f;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_PTZ_POSITION, 0, pos), 0);
    struct Case {
        const char *svc, *pan_tilt_space, *zoom_space;
    } cases[] = {{"tptz", "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace",
                  "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"},
                 {"tptz10", "", ""}};
    for (const Case &c : cases) {
        for (const char *token : {"profile1_0", "MyProfile", ""}) {
            std::string s = c.svc;
            std::string body = "<" + s + ":GetStatus>" +
                               (*token ? "<" + s + ":ProfileToken>" + token + "</" + s + ":ProfileToken>" : "") +
                               "</" + s + ":GetStatus>";
            time_t before = time(nullptr);
            Commands sent;
            Reply r = Send(body, &sent);
            time_t after = time(nullptr);
            ASSERT_EQ(r.status, 200) << s << " " << token;
            EXPECT_NE(r.body.find("<tt:PanTilt x=\"0.25\" y=\"-0.5\" space=\"" + std::string(c.pan_tilt_space) + "\""),
                      std::string::npos)
                << r.body;
            EXPECT_NE(r.body.find("<tt:Zoom x=\"3\" space=\"" + std::string(c.zoom_space) + "\""), std::string::npos)
                << r.body;
            EXPECT_NE(r.body.find("<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt><tt:Zoom>IDLE</tt:Zoom></tt:MoveStatus>"),
                      std::string::npos)
                << r.body;
            EXPECT_FALSE(HasElement(r.body, "Error"));
            std::string utc = ElementText(r.body, "UtcTime");
            struct tm t;
            memset(&t, 0, sizeof t);
            ASSERT_NE(strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &t), nullptr) << utc;
            // the moment of the request, however long it took
            EXPECT_GE((long long)timegm(&t), (long long)before) << utc;
            EXPECT_LE((long long)timegm(&t), (long long)after) << utc;
            EXPECT_EQ(sent, Commands{});
        }
    }
}

// The pan of 0.75 is stored before the read is made to fail, so a zero in the reply cannot be the
// stored value. The failure is not passed on to the client as a fault: the status is still 200.
TEST_F(PtzMovesTest, GetStatusAfterAFailedReadReportsZeros) {
    DMS_PTZ_POSITION pos;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_PTZ_POSITION, 0, &pos), 0);
    pos.pan = 0.75f;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_PTZ_POSITION, 0, pos), 0);
    DmsStoreFailCommand(DMS_NET_GET_PTZ_POSITION, -1);
    Reply r = Call(AuthEnvelope("<tptz:GetStatus><tptz:ProfileToken>profile0_0</tptz:ProfileToken></tptz:GetStatus>"));
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<tt:PanTilt x=\"0\" y=\"0\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<tt:Zoom x=\"0\""), std::string::npos) << r.body;
}

}  // namespace
