// Focus moves of both imaging services against the stand-in store: speed
// steps and their bounds (NaN and infinities included), the stop, the fixed
// status and options, the video source rule, and the older service's empty
// answers.
#include <string>

#include "tests/ptz/preset_fixture.h"

namespace {

// Both prefixes are declared on every request, so one helper serves either service. The leading
// space matters, because the text is added directly behind the operation name.
const char kImagingNs[] =
    " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" xmlns:timg10=\"http://www.onvif.org/ver10/imaging/wsdl\"";
const char kNoSource[] = "The requested VideoSource does not exist.";
const char kNoImaging[] = "The requested VideoSource does not support imaging settings.";

// Requests are built as text here, and the tests then look at the reply and at the PTZ controls
// that reached the store.
class FocusTest : public PtzTest {
  protected:
    // A null source leaves the token element out altogether, which the newer service reads as
    // channel 0. The extra text follows the token inside the operation element.
    Reply Op(const std::string &ns, const std::string &op, const char *source, const std::string &extra = "") {
        std::string token = source ? "<" + ns + ":VideoSourceToken>" + source + "</" + ns + ":VideoSourceToken>" : "";
        return Call(AuthEnvelope("<" + ns + ":" + op + kImagingNs + ">" + token + extra + "</" + ns + ":" + op + ">"));
    }
    Reply Move(const char *source, const std::string &focus, const std::string &ns = "timg") {
        return Op(ns, "Move", source, focus);
    }
    // The Focus element carries the newer service's prefix, so a request to the older one has to
    // spell out its own.
    static std::string Continuous(const std::string &speed) {
        return "<timg:Focus><tt:Continuous><tt:Speed>" + speed + "</tt:Speed></tt:Continuous></timg:Focus>";
    }
};

// The speed is cut toward zero and its sign picks the command: 64.9 becomes step 64 with
// FOCUS_POS, -64.5 becomes -64 with FOCUS_NEG. A result of 0, as from 0.5, succeeds without
// sending anything. Steps beyond 64 either way, NaN and the infinities are refused.
TEST_F(FocusTest, ContinuousSpeedBecomesASignedStep) {
    static const struct {
        const char *speed;
        uint32_t command;  // 0: nothing sent
        int step;
        bool refused;
    } cases[] = {
        {"1", DMS_PTZ_CMD_FOCUS_POS, 1, false},
        {"64.9", DMS_PTZ_CMD_FOCUS_POS, 64, false},
        {"-1", DMS_PTZ_CMD_FOCUS_NEG, -1, false},
        {"-64.5", DMS_PTZ_CMD_FOCUS_NEG, -64, false},
        {"0.5", 0, 0, false},
        {"-0.9", 0, 0, false},
        {"0", 0, 0, false},
        {"65", 0, 0, true},
        {"-65", 0, 0, true},
        {"NaN", 0, 0, true},
        {"INF", 0, 0, true},
        {"-INF", 0, 0, true},
        {"3e38", 0, 0, true},
    };
    for (const auto &c : cases) {
        // The logs are emptied per row, so a control left over from the row before cannot count as
        // this row's.
        ClearLogs();
        Reply r = Move("VideoSource0", Continuous(c.speed));
        if (c.refused) {
            EXPECT_TRUE(HasFault(r, "SOAP-ENV:Sender", "ter:NoImagingForSource", kNoImaging)) << c.speed;
        } else {
            EXPECT_EQ(r.status, 200) << c.speed << r.body;
        }
        auto sent = SentPtzControls();
        if (c.command == 0) {
            EXPECT_TRUE(sent.empty()) << c.speed;
            continue;
        }
        // The size is asserted before the first element is read, since indexing an empty list
        // would be undefined.
        ASSERT_EQ(sent.size(), 1u) << c.speed;
        EXPECT_EQ(sent[0].channel, 0);
        EXPECT_EQ(sent[0].rec.command, c.command) << c.speed;
        // The step keeps its sign although the command already tells the direction.
        EXPECT_EQ(sent[0].rec.parameter, c.step) << c.speed;
    }
}

// A missing Focus is accepted as nothing to do, but a Focus that lacks a Continuous part is
// refused, whether it is empty or asks for an absolute position.
TEST_F(FocusTest, MoveWithoutContinuousFocus) {
    ClearLogs();
    EXPECT_EQ(Move("VideoSource0", "").status, 200) << "no Focus: nothing to do";
    EXPECT_TRUE(HasFault(Move("VideoSource0", "<timg:Focus><tt:Absolute><tt:Position>0.5</tt:Position></tt:Absolute></timg:Focus>"),
                         "SOAP-ENV:Sender", "ter:NoImagingForSource", kNoImaging));
    EXPECT_TRUE(HasFault(Move("VideoSource0", "<timg:Focus/>"), "SOAP-ENV:Sender", "ter:NoImagingForSource", kNoImaging));
    EXPECT_FALSE(TouchedPtz());
}

TEST_F(FocusTest, StopSendsTheStopCommandAndAlwaysSucceeds) {
    // A second channel makes VideoSource1 valid, so the test can tell a stop on the named channel
    // from one on channel 0.
    UseChannels(2);
    ClearLogs();
    EXPECT_EQ(Op("timg", "Stop", "VideoSource1").status, 200);
    auto sent = SentPtzControls(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 1);
    EXPECT_EQ(sent[0].rec.command, (uint32_t)DMS_PTZ_CMD_STOP);
    EXPECT_EQ(sent[0].rec.parameter, 0);

    // The store refuses the control for both calls below, and the client still gets 200 for each.
    DmsStoreFailCommand(DMS_NET_CMD_PTZ_CONTROL, -1);
    EXPECT_EQ(Op("timg", "Stop", nullptr).status, 200) << "a refused stop is only printed";
    EXPECT_EQ(Move(nullptr, Continuous("10")).status, 200) << "so is a refused move";
    DmsStoreClearFailures();
}

// The four operations share one token rule. With two channels VideoSource2 is the first number out
// of range. The other bad tokens are a negative number, a wrong prefix and a number too long for
// 32 bits.
TEST_F(FocusTest, VideoSourceRuleAndFixedAnswers) {
    UseChannels(2);
    for (const char *op : {"Move", "Stop", "GetStatus", "GetMoveOptions"}) {
        for (const char *bad : {"VideoSource2", "VideoSource-1", "Source0", "VideoSource99999999999"}) {
            ClearLogs();
            // Move gets a valid speed of 5, so the token is the one thing left to refuse.
            EXPECT_TRUE(HasFault(Op("timg", op, bad, std::string(op) == "Move" ? Continuous("5") : ""),
                                 "SOAP-ENV:Sender", "ter:NoSource", kNoSource))
                << op << " " << bad;
            EXPECT_FALSE(TouchedPtz());
        }
    }
    ClearLogs();
    ASSERT_EQ(Move(nullptr, Continuous("5")).status, 200);
    ASSERT_EQ(SentPtzControls().size(), 1u);
    EXPECT_EQ(SentPtzControls()[0].channel, 0) << "no token: channel 0";

    // The cast gives both list entries the type const char *, without which the loop's list type
    // could not be deduced.
    for (const char *source : {(const char *)nullptr, "VideoSource1"}) {
        Reply r = Op("timg", "GetMoveOptions", source);
        EXPECT_NE(r.body.find("<timg:MoveOptions><tt:Continuous><tt:Speed><tt:Min>-64</tt:Min><tt:Max>64</tt:Max>"
                              "</tt:Speed></tt:Continuous></timg:MoveOptions>"),
                  std::string::npos) << r.body;
        // The status is a constant: it reads position 1 and MOVING although this test step started
        // no move on VideoSource1.
        r = Op("timg", "GetStatus", source);
        EXPECT_NE(r.body.find("<timg:Status><tt:FocusStatus20><tt:Position>1</tt:Position><tt:MoveStatus>MOVING"
                              "</tt:MoveStatus></tt:FocusStatus20></timg:Status>"),
                  std::string::npos) << r.body;
    }
}

// The older service accepts the four operations but answers with an empty response. A speed of 5,
// which the newer service turns into a step, sends nothing here.
TEST_F(FocusTest, OlderServiceAnswersEmptyAndSendsNothing) {
    ClearLogs();
    const std::string focus = "<timg10:Focus><tt:Continuous><tt:Speed>5</tt:Speed></tt:Continuous></timg10:Focus>";
    for (const char *op : {"Move", "Stop", "GetStatus", "GetMoveOptions"}) {
        Reply r = Op("timg10", op, "VideoSource7", std::string(op) == "Move" ? focus : "");
        EXPECT_EQ(r.status, 200) << op << r.body;
        // The search text leaves the tag open after "Response", so attributes on the element do
        // not disturb the match.
        EXPECT_NE(r.body.find("<timg10:" + std::string(op) + "Response"), std::string::npos) << op;
        EXPECT_FALSE(HasElement(r.body, "FocusStatus20"));
        EXPECT_FALSE(HasElement(r.body, "Continuous"));
    }
    EXPECT_FALSE(TouchedPtz());
}

}  // namespace
