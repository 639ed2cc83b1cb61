// The event port: the persistent context, the 10 ms wait of a call, the
// dispatcher that admits only its four operations behind the digest check,
// and the loop's bounds: where a request ends, the largest one it reads and
// the most connections it serves at once.
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

    // its 10 ms: under the second that even the shortest wait counted in
    // seconds would take, however busy the machine
    EXPECT_GE(waited, 8);
    EXPECT_LT(waited, 1000);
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

// A request is whole at its Content-Length or its last chunk, whichever way
// its bytes come; the client's 100-continue is answered once, before the
// body; a request over the largest the port reads gets the too-large fault
// at once, unread. Each served request shows by the PullMessages fault for
// a path that names no pull point.
TEST_F(EventPortTest, RequestsAreWholeByLengthOrChunksAndLargeOnesAreRefusedUnread) {
    const std::string body = AuthEnvelope("<tev:PullMessages><tev:Timeout>PT0S</tev:Timeout>"
                                          "<tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>");
    const std::string head = "POST /onvif/Pull?Idx=99 HTTP/1.1\r\nHost: x\r\nContent-Type: application/soap+xml\r\n";
    auto chunked = [&](const std::string &b) {
        std::string s = head + "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < b.size(); at += 700) {
            std::string part = b.substr(at, 700);
            char size[16];
            snprintf(size, sizeof size, "%zx\r\n", part.size());
            s += size + part + "\r\n";
        }
        return s + "0\r\n\r\n";
    };
    const std::string with_length = head + "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string big(20000, 'x');
    const struct {
        const char *name;
        std::string first, rest;  // rest follows after a pause
        const char *expect;
    } cases[] = {
        {"by length, in two parts", with_length + "\r\n" + body.substr(0, 300), body.substr(300), "NoSubscribe"},
        {"in chunks", chunked(body), "", "NoSubscribe"},
        {"in chunks, in two parts", chunked(body).substr(0, 1000), chunked(body).substr(1000), "NoSubscribe"},
        {"100-continue", with_length + "Expect: 100-continue\r\n\r\n", body, "NoSubscribe"},
        {"body over the largest request", head + "Content-Length: 20000\r\n\r\n", big, "The request body is too large"},
        {"header over the largest request", head + "X-Big: " + big, "\r\n\r\n", "The request body is too large"},
        {"chunk over the largest request", head + "Transfer-Encoding: chunked\r\n\r\n5000\r\n", big,
         "The request body is too large"},
    };
    StartServing();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pending p = Begin(c.first);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string early;
        char buf[4096];
        ssize_t n;
        while ((n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) early.append(buf, (size_t)n);
        if (!c.rest.empty()) send(p.fd, c.rest.data(), c.rest.size(), MSG_NOSIGNAL);
        Answer a = Await(p);
        std::string reply = early + a.reply;
        EXPECT_NE(reply.find(c.expect), std::string::npos) << reply;
        EXPECT_LT(a.elapsed_ms, 2500);  // never the 3 s of a request that does not arrive whole
        bool continued = std::string(c.name) == "100-continue";
        EXPECT_EQ(early.compare(0, 25, "HTTP/1.1 100 Continue\r\n\r\n") == 0, continued) << early;
        EXPECT_EQ(reply.find("100 Continue", reply.find("100 Continue") + 1), std::string::npos) << reply;
    }
}

// The port serves 64 connections at once; one beyond them gets "busy" at
// once, and once the 64 silent ones have been cut at their 3 s, the port
// serves again.
TEST_F(EventPortTest, ConnectionsBeyondTheBoundGetBusyAndTheRestAreServed) {
    StartServing();
    std::vector<Pending> silent;
    for (int i = 0; i < 64; i++) silent.push_back(Begin(""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Pending beyond = Begin(Post(AuthEnvelope("<zz:PullMessages/>")));
    Answer busy = Await(beyond);
    EXPECT_EQ(busy.reply.compare(0, 32, "HTTP/1.1 503 Service Unavailable"), 0) << busy.reply;
    EXPECT_LT(busy.elapsed_ms, 2500);
    for (Pending &p : silent) {
        Answer a = Await(p);
        EXPECT_TRUE(a.reply.empty() && a.closed) << a.reply;
    }
    std::string again = Exchange(Post(Envelope("<zz:PullMessages/>")));
    EXPECT_NE(again.find("400 Bad Request"), std::string::npos) << again;
}

}  // namespace
