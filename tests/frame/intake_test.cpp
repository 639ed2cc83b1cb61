// The main-port entry: body intake from the host buffer and the socket, the
// 5119-byte bound, refused methods, the send hook and the reply status line.
#include <string>

#include "frame/dms.h"
#include "tests/support/fixture.h"

namespace {

// An open operation: served without credentials. Until it is built it
// answers the not-built-yet fault, which still proves the request was parsed.
const std::string kOpen = "<tds:GetSystemDateAndTime/>";

bool Parsed(const Reply &r) { return r.body.find("GetSystemDateAndTime") != std::string::npos; }

class IntakeTest : public DeviceTest {};

TEST_F(IntakeTest, WholeBodyInHostBufferIsParsedWithoutReadingTheSocket) {
    // nothing will ever arrive on the socket: a read would block the intake loop
    Reply r = Call(Envelope(kOpen));
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(Parsed(r)) << r.raw;
    EXPECT_TRUE(r.closed_by_library);
    EXPECT_EQ(r.raw.compare(0, 9, "HTTP/1.1 "), 0) << r.raw;
}

TEST_F(IntakeTest, BodySplitBetweenHostBufferAndSocketIsJoined) {
    ServeOptions o;
    o.preload = 60;
    o.write_delay_ms = 150;  // the intake waits for it
    Reply r = Call(Envelope(kOpen), o);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(Parsed(r)) << r.raw;
}

TEST_F(IntakeTest, CompleteEnvelopeWithLongerContentLengthIsServedAtOnce) {
    ServeOptions o;
    o.content_length = 4000;
    auto start = std::chrono::steady_clock::now();
    Reply r = Call(Envelope(kOpen), o);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(Parsed(r)) << r.raw;
    EXPECT_LT(ms.count(), 1000);
}

TEST_F(IntakeTest, BodyBeyondTheBoundIsReadRawFromTheSocket) {
    // the first 5119 bytes come decoded from the intake, the rest the engine reads itself
    std::string pad(6000, ' ');
    std::string req = Envelope(kOpen + pad);
    ServeOptions o;
    o.preload = 5200;
    o.close_after_body = true;
    Reply r = Call(req, o);
    EXPECT_TRUE(Parsed(r)) << r.raw.substr(0, 400);
}

TEST_F(IntakeTest, RefusedMethodWritesNothingAndClearsTheSendWords) {
    ServeOptions o;
    o.method = 2;
    testing::internal::CaptureStdout();
    Reply r = Call(Envelope(kOpen), o);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.raw.empty());
    EXPECT_FALSE(r.closed_by_library);
    EXPECT_EQ(r.send_status_a, 0);
    EXPECT_EQ(r.send_status_b, 0);
    EXPECT_NE(out.find("Onvif_Server, Invalid method type :2"), std::string::npos);
}

TEST_F(IntakeTest, RefusedSendFailsTheRequest) {
    ServeOptions o;
    o.send_status_b = -1;
    Reply r = Call(Envelope(kOpen), o);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.raw.empty());
    EXPECT_EQ(r.send_status_a, 0);
    EXPECT_EQ(r.send_status_b, 0);
    EXPECT_EQ(r.reset_on_send, 0);  // the hook ran
}

TEST_F(IntakeTest, EmptyBodyLeavesTheEngineToReadTheSocket) {
    ServeOptions o;
    o.preload = 0;
    o.content_length = 0;
    o.write_delay_ms = 50;
    o.close_after_body = true;
    testing::internal::CaptureStdout();
    Reply r = Call(Envelope(kOpen), o);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("have not the string in content"), std::string::npos);
    EXPECT_TRUE(Parsed(r)) << r.raw;
}

TEST_F(IntakeTest, TruncatedBodyFromAClosedClientGetsAFault) {
    ServeOptions o;
    o.preload = 0;
    o.close_after_body = true;
    std::string req = Envelope(kOpen);
    Reply r = Call(req.substr(0, req.size() / 2), o);
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_TRUE(HasElement(r.body, "Fault"));
}

// Status lines by the error the operation or the dispatcher ended with.
TEST_F(IntakeTest, StatusLinesFollowTheErrorValue) {
    // 13: no operation for the element
    Reply none = Call(AuthEnvelope("<tds:NoSuchOperation/>"));
    EXPECT_EQ(none.status, 400);
    EXPECT_NE(none.body.find("Method 'tds:NoSuchOperation' not implemented: method name or namespace not recognized"),
              std::string::npos)
        << none.body;
    EXPECT_EQ(none.result, 0);
    // 400: NotAuthorized
    Reply refused = Call(Envelope("<tds:GetDeviceInformation/>"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.raw.compare(0, 24, "HTTP/1.1 400 Bad Request"), 0);
    EXPECT_EQ(refused.result, 0);
}

}  // namespace
