// The main-port entry: body intake from the host buffer and the socket, the
// body as the client sent it, the size limit, refused methods, the send hook
// and the reply status line.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/dms.h"
#include "frame/onvif_server.h"
#include "tests/support/camsim.h"
#include "tests/support/fixture.h"

namespace {

// An open operation: served without credentials. Until it is built it
// answers the not-built-yet fault, which still proves the request was parsed.
const std::string kOpen = "<tds:GetSystemDateAndTime/>";

bool Parsed(const Reply &r) { return r.body.find("GetSystemDateAndTime") != std::string::npos; }

// While the socket has nothing yet, the intake waits for more of a body in
// pauses of 100 ms, 3 s at most: a request served at once is one answered
// well before that wait would end, however busy the machine.
const long kIntakeWaitMs = 3000, kAtOnceMs = kIntakeWaitMs * 2 / 3;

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
    EXPECT_LT(ms.count(), kAtOnceMs);
}

long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// Padding inside the request element: the whole body must reach the engine,
// whether the host read it or it is still on the socket.
TEST_F(IntakeTest, BodiesOfAnySizeUpToTheLimitAreAnsweredAtOnce) {
    const std::string bare = Envelope("<tds:GetSystemDateAndTime></tds:GetSystemDateAndTime>");
    for (size_t size : {(size_t)5119, (size_t)5120, (size_t)20000, (size_t)65536}) {
        std::string body = Envelope("<tds:GetSystemDateAndTime>" + std::string(size - bare.size(), ' ') +
                                    "</tds:GetSystemDateAndTime>");
        ASSERT_EQ(body.size(), size);
        for (long preload : {-1L, 1000L, 5119L, 0L}) {
            ServeOptions o;
            o.preload = preload;
            auto start = std::chrono::steady_clock::now();
            Reply r = Call(body, o);
            EXPECT_EQ(r.result, 0) << size << " bytes, " << preload << " pre-read";
            EXPECT_TRUE(r.body.find("GetSystemDateAndTimeResponse") != std::string::npos)
                << size << " bytes, " << preload << " pre-read: " << r.body.substr(0, 300);
            EXPECT_LT(ElapsedMs(start), kAtOnceMs) << size << " bytes, " << preload << " pre-read";
        }
    }
}

TEST_F(IntakeTest, BodyOverTheLimitGetsAPromptSenderFault) {
    const struct {
        const char *name;
        size_t size;   // bytes actually sent
        long announced;
        long preload;
    } cases[] = {
        {"all sent, most still on the socket", 70000, -1, 1000},
        {"all read by the host", 70000, -1, -1},
        {"small body announced as huge", 0, 100000000, -1},
    };
    for (const auto &c : cases) {
        std::string body = c.size ? Envelope("<tds:GetSystemDateAndTime>" + std::string(c.size, ' ') +
                                             "</tds:GetSystemDateAndTime>")
                                  : Envelope(kOpen);
        ServeOptions o;
        o.content_length = c.announced;
        o.preload = c.preload;
        auto start = std::chrono::steady_clock::now();
        Reply r = Call(body, o);
        EXPECT_LT(ElapsedMs(start), kAtOnceMs) << c.name;
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.raw.substr(0, 300);
        EXPECT_EQ(ElementText(r.body, "Value"), "SOAP-ENV:Sender") << c.name;
        EXPECT_FALSE(Parsed(r)) << c.name;
        EXPECT_TRUE(r.closed_by_library) << c.name;
    }
}

// Nothing of the body is decoded: '+' and %XX stay as written, and escaped
// markup stays text.
TEST_F(IntakeTest, BodyReachesTheEngineAsSent) {
    const char *texts[] = {"a+b", "100%25-A%41", "GMT+08:00", "%3Ctt:Name%3E"};
    for (const char *text : texts) {
        Reply r = Call(AuthEnvelope(std::string("<trt:CreateProfile><trt:Name>") + text + "</trt:Name><trt:Token>" +
                                    text + "</trt:Token></trt:CreateProfile>"));
        EXPECT_EQ(ElementText(r.body, "Name"), text) << r.body;
        Call(AuthEnvelope(std::string("<trt:DeleteProfile><trt:ProfileToken>") + text +
                          "</trt:ProfileToken></trt:DeleteProfile>"));
    }
    Reply markup = Call(Envelope("%3Ctds:GetSystemDateAndTime/%3E"));
    EXPECT_EQ(markup.body.find("GetSystemDateAndTimeResponse"), std::string::npos) << markup.body;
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
    EXPECT_EQ(ElementText(r.body, "Text"), "End of file or no input: Operation interrupted or timed out");
}

// The host's request limit (the simulated camera's default): a request still
// running then has its reading side shut, and only then meets the end of its
// input.
const int kHostRequestLimitMs = 10000;

// Runs the entry while a watchdog plays the host's request limit; *cut tells
// whether the limit was needed. The watchdog shuts the socket through a
// descriptor of its own, which the library's close leaves valid.
std::function<int(HttpdConnection *, DeviceContext *)> EntryUnderHostLimit(bool *cut) {
    return [cut](HttpdConnection *conn, DeviceContext *d) {
        int own = dup(conn->socket_fd);
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::milliseconds(kHostRequestLimitMs), [&] { return done; })) {
                *cut = true;
                shutdown(own, SHUT_RD);
            }
        });
        int result = Onvif_Server(conn, d);
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
        close(own);
        return result;
    };
}

// Bodies that arrive whole, with their exact Content-Length, but are no
// finished envelope. The client sends nothing more and keeps its connection
// open; the parse must meet the end of the body at once, not wait on the
// socket until the host gives up.
struct UnfinishedBody {
    const char *name;
    std::string body;
};

// security: the UsernameToken header of an account the device accepts.
std::vector<UnfinishedBody> UnfinishedBodies(const std::string &security) {
    const std::string element = "<tds:GetScopes/>";
    const std::string signed_request = Envelope(element, security);
    return {
        {"a word", "hello"},
        {"one bracket", "<"},
        {"a signed envelope cut after its body's element",
         signed_request.substr(0, signed_request.find(element) + element.size())},
        {"an element left open", Envelope("<tds:GetScopes><unclosed>", security)},
    };
}

const char kEndOfInput[] = "End of file or no input: Operation interrupted or timed out";

TEST_F(IntakeTest, UnfinishedBodyOfExactLengthIsAnsweredWithoutWaitingForTheHost) {
    const struct {
        const char *name;
        long preload;  // -1: all read by the host
    } splits[] = {{"read by the host", -1}, {"on the socket", 0}, {"split", 3}};
    for (const UnfinishedBody &b : UnfinishedBodies(SecurityHeader())) {
        for (const auto &split : splits) {
            SCOPED_TRACE(std::string(b.name) + ", " + split.name);
            bool cut = false;
            ServeOptions o;
            o.preload = split.preload;
            o.entry = EntryUnderHostLimit(&cut);
            Reply r = Call(b.body, o);
            EXPECT_EQ(r.status, 400) << r.raw.substr(0, 300);
            EXPECT_EQ(ElementText(r.body, "Text"), kEndOfInput);
            // one request held to the limit is enough to show the fault
            ASSERT_FALSE(cut) << "answered only once the host shut the connection";
        }
    }
}

// A body that stops short of its Content-Length still waits for the rest:
// once the intake's own waits (31 of 100 ms) are over, the parse reads it
// from the socket.
TEST_F(IntakeTest, BodyShortOfItsLengthWaitsForTheRest) {
    const std::string request = AuthEnvelope("<tds:GetScopes/>");
    ServeOptions o;
    o.preload = (long)request.size() / 2;
    o.write_delay_ms = 4000;
    Reply r = Call(request, o);
    EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_TRUE(HasElement(r.body, "GetScopesResponse")) << r.body.substr(0, 300);
}

// The same through the simulated camera, with as many such requests at once
// as it has workers: each is answered well before the camera's request limit,
// and the workers are free again for a well-formed request straight after.
TEST(IntakeOverTheWire, UnfinishedBodiesHoldNoWorkerOfTheCamera) {
    const char *address = "127.0.0.111";
    const int workers = 8;
    // far above what these requests take even emulated on a busy machine, so
    // that answered at once is told from answered at the limit with room to spare
    const int limit_ms = 2 * kHostRequestLimitMs;
    Camsim sim;
    int port = -1;
    ASSERT_TRUE(StartCamsimOn(sim, address, &port,
                              {"--max-threads", std::to_string(workers), "--request-limit",
                               std::to_string(limit_ms / 1000)}))
        << ReadFile(sim.log);
    auto post = [&](const std::string &body) {
        return "POST /onvif/device_service HTTP/1.1\r\nHost: " + std::string(address) +
               "\r\nContent-Type: application/soap+xml\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    TokenOptions account;
    account.user = kCamsimUser;
    account.password = kCamsimPassword;
    for (const UnfinishedBody &b : UnfinishedBodies(SecurityHeader(account))) {
        SCOPED_TRACE(b.name);
        std::vector<Exchanged> replies(workers);
        std::vector<std::thread> clients;
        ExchangeOptions o;
        o.timeout_ms = limit_ms + 5000;
        for (int i = 0; i < workers; i++)
            clients.emplace_back([&, i] { replies[i] = ExchangeWith(address, port, post(b.body), o); });
        for (std::thread &t : clients) t.join();
        for (const Exchanged &r : replies) {
            EXPECT_TRUE(StartsWith(r.reply, "HTTP/1.1 400 ")) << r.reply.substr(0, 300);
            EXPECT_NE(r.reply.find(kEndOfInput), std::string::npos) << r.reply.substr(0, 300);
            EXPECT_LT(r.elapsed_ms, limit_ms / 2);
        }
        std::string good = Exchange(address, port, post(Envelope("<tds:GetSystemDateAndTime/>")));
        EXPECT_TRUE(StartsWith(good, "HTTP/1.1 200 ")) << good.substr(0, 300);
    }
    EXPECT_TRUE(sim.Stop(SIGTERM, 10000));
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

// The host knows the socket is still its own exactly when the send hook never
// wrote 0 into reset_on_send: the library closes the socket on every path
// that sent something, and on no other. Observed here with nothing else
// opening descriptors meanwhile, so a closed number stays closed.
TEST_F(IntakeTest, SocketIsClosedExactlyWhenTheSendHookRan) {
    const std::string envelope = Envelope(kOpen);
    const struct {
        const char *name;
        std::string request;
        ServeOptions o;
        bool closed;
    } cases[] = {
        {"reply", envelope, {}, true},
        {"NotAuthorized fault", Envelope("<tds:GetDeviceInformation/>"), {}, true},
        {"no such operation", AuthEnvelope("<tds:NoSuchOperation/>"), {}, true},
        {"refused method", envelope, [] { ServeOptions o; o.method = 2; return o; }(), false},
        {"PTZ stop short-cut", AuthEnvelope("<tptz10:StopRequest/>"), {}, false},
        {"send refused by the host", envelope, [] { ServeOptions o; o.send_status_b = -1; return o; }(), true},
        {"client stopped reading", envelope, [] { ServeOptions o; o.client_stops_reading = true; return o; }(),
         true},
        {"body over the limit", envelope, [] { ServeOptions o; o.content_length = 100000000; return o; }(), true},
        {"end of input before the body", "",
         [] { ServeOptions o; o.preload = 0; o.content_length = 0; o.close_after_body = true; return o; }(), true},
        {"end of input in the body", envelope.substr(0, envelope.size() / 2),
         [] { ServeOptions o; o.preload = 0; o.close_after_body = true; return o; }(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServeOptions o = c.o;
        bool closed = false;
        o.entry = [&](HttpdConnection *conn, DeviceContext *d) {
            int result = Onvif_Server(conn, d);
            closed = fcntl(conn->socket_fd, F_GETFD) == -1 && errno == EBADF;
            return result;
        };
        Reply r = Call(c.request, o);
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(r.reset_on_send == 0, closed);
        EXPECT_EQ(r.closed_by_library, closed);
    }
}

}  // namespace
