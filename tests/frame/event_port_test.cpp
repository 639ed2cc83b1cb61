// The event port: the persistent context, the 10 ms accept wait, and the
// dispatcher that admits only its four operations behind the digest check.
#include <string.h>

#include <chrono>
#include <string>

#include "frame/onvif_server.h"
#include "tests/support/event_port.h"
#include "tests/support/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class EventPortTest : public EventPortListenerTest {
  protected:
    EventPortTest() : EventPortListenerTest("127.0.0.51") {}

    std::string Post(const std::string &body, const char *path = "/onvif/PullPoint?Idx=1") {
        return Request(path, body);
    }
};

bool NotAuthorized(const std::string &r) { return r.find("ter:NotAuthorized") != std::string::npos; }
bool NoMethod(const std::string &r) { return r.find("not implemented: method name or namespace") != std::string::npos; }

TEST_F(EventPortTest, ContextIsCreatedOnceAndFreedByUnInit) {
    testing::internal::CaptureStdout();
    ONVIF_EventServerUnInit();  // nothing to free yet
    auto start = Clock::now();
    EXPECT_EQ(ONVIF_EventServer(listen_fd, &dc), 0);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(ONVIF_EventServer(listen_fd, &dc), 0);
    ONVIF_EventServerUnInit();
    EXPECT_EQ(ONVIF_EventServer(listen_fd, &dc), 0);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_GE(waited, 8);
    EXPECT_LT(waited, 500);
    size_t first = out.find("malloc soap:");
    ASSERT_NE(first, std::string::npos) << out;
    size_t freed = out.find("free soap:");
    ASSERT_NE(freed, std::string::npos);
    EXPECT_LT(first, freed);
    EXPECT_NE(out.find("malloc soap:", freed), std::string::npos);  // created anew after UnInit
    EXPECT_EQ(out.find("malloc soap:", first + 1), out.find("malloc soap:", freed));
}

TEST_F(EventPortTest, ClientPrefixBoundToTheEventsNamespaceIsPullMessages) {
    std::string body = "<ev:PullMessages xmlns:ev=\"http://www.onvif.org/ver10/events/wsdl\"><ev:Timeout>PT5S</ev:Timeout>"
                       "<ev:MessageLimit>10</ev:MessageLimit></ev:PullMessages>";
    std::string refused = Exchange(Post(Envelope(body)));
    EXPECT_EQ(refused.compare(0, 24, "HTTP/1.1 400 Bad Request"), 0) << refused;
    EXPECT_TRUE(NotAuthorized(refused));
    std::string admitted = Exchange(Post(AuthEnvelope(body)));
    EXPECT_FALSE(NotAuthorized(admitted)) << admitted;
    EXPECT_FALSE(NoMethod(admitted)) << admitted;
    // served by PullMessages, which knows no pull point at this path
    EXPECT_NE(admitted.find("NoSubscribe"), std::string::npos) << admitted;
}

TEST_F(EventPortTest, OnlyTheFourOperationsAreServed) {
    // Renew in the events namespace instead of the base-notification one
    std::string renew = "<tev:Renew><tev:TerminationTime>PT60S</tev:TerminationTime></tev:Renew>";
    EXPECT_TRUE(NotAuthorized(Exchange(Post(Envelope(renew)))));
    EXPECT_TRUE(NoMethod(Exchange(Post(AuthEnvelope(renew)))));
    // a main-port operation
    EXPECT_TRUE(NoMethod(Exchange(Post(AuthEnvelope("<tds:GetDeviceInformation/>")))));
    // a local name far beyond the name buffer
    std::string long_name = "<tev:" + std::string(200, 'P') + "/>";
    EXPECT_TRUE(NoMethod(Exchange(Post(AuthEnvelope(long_name)))));
}

TEST_F(EventPortTest, UndeclaredPrefixIsRefusedBeforeAuthentication) {
    std::string r = Exchange(Post(Envelope("<zz:PullMessages/>")));
    EXPECT_FALSE(NotAuthorized(r)) << r;
    EXPECT_NE(r.find("400 Bad Request"), std::string::npos) << r;
}

TEST_F(EventPortTest, RepliesAreHttp11AfterAnHttp10Request) {
    std::string req = Post(Envelope("<zz:PullMessages/>"));
    req.replace(req.find("HTTP/1.1"), 8, "HTTP/1.0");
    std::string r = Exchange(req);
    EXPECT_EQ(r.compare(0, 9, "HTTP/1.1 "), 0) << r;
}

TEST_F(EventPortTest, SilentClientIsDroppedWithoutReply) {
    auto start = Clock::now();
    std::string r = Exchange("");
    auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() / 1000.0;
    EXPECT_TRUE(r.empty()) << r;
    EXPECT_GE(secs, 2.5);
    EXPECT_LT(secs, 6.0);
}

// The engine decodes percent escapes in header parameters: characters below
// '0' where hexadecimal digits belong once took it into undefined behaviour
// (a negative value shifted left; the sanitizer build stops there). Each is
// answered as the same request without them is.
TEST_F(EventPortTest, PercentSignsBeforeNonDigitsInHeaderParametersAreHarmless) {
    std::string body = "<tev:PullMessages><tev:Timeout>PT0S</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit>"
                       "</tev:PullMessages>";
    std::string plain = Exchange(Post(AuthEnvelope(body)));
    ASSERT_NE(plain.find("NoSubscribe"), std::string::npos) << plain;
    for (const char *parameter : {"charset=%\"x", "action=%!!", "charset=%/%", "action=\"%%%\"", "charset=%"}) {
        SCOPED_TRACE(parameter);
        std::string request = Post(AuthEnvelope(body));
        size_t at = request.find("application/soap+xml") + strlen("application/soap+xml");
        request.insert(at, std::string("; ") + parameter);
        std::string r = Exchange(request);
        EXPECT_EQ(r.substr(0, r.find("\r\n")), plain.substr(0, plain.find("\r\n")));
        EXPECT_NE(r.find("NoSubscribe"), std::string::npos) << r;
    }
}

}  // namespace
