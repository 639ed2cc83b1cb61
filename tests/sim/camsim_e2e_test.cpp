// End to end: starts the onvif-camsim binary on a loopback address of its own
// (127.0.0.41, a free main port, the event port 60987), speaks raw HTTP to
// both ports, checks its SOAP replies against the schemas, and stops it with
// SIGTERM. The binary comes from CamsimPath() (tests/support/camsim.h).
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/schema.h"

namespace {

// Two tests drive the camera binary over plain sockets. Both pick a free main port, start a
// Camsim, wait for that port and then send requests, because the process needs time to begin
// listening. Replies are judged as raw text: the status line first, then fragments of the body or
// the schema. The second test also runs a thread that keeps slow connections alive while the main
// thread measures normal ones. Both end with SIGTERM, and failure messages carry the reply or the
// camera's log, the view there is into the other process.
const char kAddress[] = "127.0.0.41";
const int kEventPort = 60987;

// The caller passes the xmlns declarations its body's prefixes need. Both strings go in verbatim,
// so text in the body must already be valid XML.
std::string Envelope(const std::string &namespaces, const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" " +
           namespaces + "><s:Body>" + body + "</s:Body></s:Envelope>";
}

TEST(CamsimEndToEnd, ServesBothPortsAndStopsCleanlyOnSigterm) {
    std::string path = CamsimPath();
    ASSERT_FALSE(path.empty()) << "set CAMSIM_PATH to the onvif-camsim binary";
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << path << " is not executable";
    int port = FreePort(kAddress);
    ASSERT_GT(port, 0);

    Camsim sim;
    ASSERT_TRUE(sim.Start(path, kAddress, port, kEventPort));
    ASSERT_TRUE(sim.WaitUntilServing()) << ReadFile(sim.log);

    std::string reply =
        Exchange(kAddress, port,
                 SoapPost(kAddress, "/onvif/device_service",
                          Envelope("xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"",
                                   "<tds:GetSystemDateAndTime/>")));
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("GetSystemDateAndTimeResponse"), std::string::npos) << reply;
    EXPECT_TRUE(SchemaValid(reply));

    reply = Exchange(kAddress, port, "GET / HTTP/1.1\r\nHost: camsim\r\n\r\n");
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    reply = Exchange(kAddress, port, "PUT / HTTP/1.1\r\nHost: camsim\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 405")) << reply;
    reply = Exchange(kAddress, port, "GET / HTTP/1.1\r\nX-Filler: " + std::string(9000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 431")) << reply;

    // Every event-port operation needs credentials: refused before it runs.
    reply = Exchange(
        kAddress, kEventPort,
        SoapPost(kAddress, "/onvif/PullPoint?Idx=1",
                 Envelope("xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"",
                          "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout>"
                          "<tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>")));
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 400")) << reply;
    EXPECT_NE(reply.find("Fault>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("NotAuthorized"), std::string::npos) << reply;
    EXPECT_TRUE(SchemaValid(reply));

    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << "no exit within 10 s\n" << ReadFile(sim.log);
    EXPECT_TRUE(WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 0)
        << "status " << sim.status << "\n" << ReadFile(sim.log);
    std::string log = ReadFile(sim.log);
    EXPECT_EQ(log.find(kCamsimPassword), std::string::npos) << "the password reached the log";
}

// A request has --request-limit seconds from its connection to arrive whole,
// and the host reads it whole before a worker takes it. Forty clients that
// dribble header lines and six that dribble a body (more than the camera's
// four workers) hold no worker meanwhile: well-formed requests in between
// are answered at once, and every dribbler gets 408 at its deadline.
TEST(CamsimEndToEnd, SlowClientsStarveNoOneAndAreCutOffAtTheDeadline) {
    const char kSlowAddress[] = "127.0.0.49";
    const int kHeaderDribblers = 40, kBodyDribblers = 6, kLimitSec = 3;
    std::string path = CamsimPath();
    ASSERT_FALSE(path.empty()) << "set CAMSIM_PATH to the onvif-camsim binary";
    int port = FreePort(kSlowAddress);
    ASSERT_GT(port, 0);
    Camsim sim;
    ASSERT_TRUE(sim.Start(path, kSlowAddress, port, kEventPort, {"--request-limit", std::to_string(kLimitSec)}));
    ASSERT_TRUE(sim.WaitUntilServing()) << ReadFile(sim.log);
    const std::string date = SoapPost(kSlowAddress, "/onvif/device_service",
                                      Envelope("xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"",
                                               "<tds:GetSystemDateAndTime/>"));

    struct Slow {
        int fd;
        bool body;
        long connected_ms, closed_ms = -1;
        std::string reply;
    };
    std::vector<Slow> slow;
    for (int i = 0; i < kHeaderDribblers + kBodyDribblers; i++) {
        int fd = Connect(kSlowAddress, port);
        ASSERT_GE(fd, 0);
        bool body = i >= kHeaderDribblers;
        std::string start = body ? date.substr(0, date.find("\r\n\r\n") + 4) : "POST /onvif/device_service HTTP/1.1\r\n";
        ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), (ssize_t)start.size());
        slow.push_back({fd, body, MonotonicMs()});
    }
    // a header line or a body byte from each every 250 ms, for twice the limit
    std::thread dribble([&] {
        for (int round = 0; round < kLimitSec * 8; round++) {
            for (Slow &c : slow) {
                if (c.closed_ms >= 0) continue;
                std::string bit = c.body ? " " : "X-Slow: " + std::to_string(round) + "\r\n";
                send(c.fd, bit.data(), bit.size(), MSG_NOSIGNAL);
                char buf[4096];
                for (;;) {
                    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 0) {
                        c.reply.append(buf, (size_t)n);
                        continue;
                    }
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.closed_ms = MonotonicMs();
                    break;
                }
            }
            usleep(250 * 1000);
        }
    });
    for (int i = 0; i < 5; i++) {
        usleep(500 * 1000);
        long before = MonotonicMs();
        std::string reply = Exchange(kSlowAddress, port, date);
        EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << i << ": " << reply;
        EXPECT_LT(MonotonicMs() - before, 1000) << i;
    }
    dribble.join();

    for (size_t i = 0; i < slow.size(); i++) {
        const Slow &c = slow[i];
        SCOPED_TRACE(std::string(c.body ? "body" : "header") + " dribbler " + std::to_string(i));
        EXPECT_TRUE(StartsWith(c.reply, "HTTP/1.1 408")) << c.reply;
        ASSERT_GE(c.closed_ms, 0) << "still open";
        EXPECT_GE(c.closed_ms - c.connected_ms, kLimitSec * 1000 - 300);
        EXPECT_LT(c.closed_ms - c.connected_ms, kLimitSec * 1000 + 1500);
        close(c.fd);
    }
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

}  // namespace
