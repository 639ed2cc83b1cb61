// The simulated camera's intake and console, end to end: a request whose
// body is still on its way holds no worker; connections beyond the bound
// get 503 at once while those within it are still served; and the console
// shows only the camera's own lines, one a request, while the library's go
// to the log file.
#include <errno.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"

namespace {

std::string DateRequest(const char *address) {
    return SoapPost(address, "/onvif/device_service", Envelope("<tds:GetSystemDateAndTime/>"));
}

bool SendText(int fd, const std::string &text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size();
}

// What fd receives until the peer closes or within_ms pass.
std::string ReadUntilClosed(int fd, int within_ms) {
    std::string text;
    char buf[4096];
    for (long end = MonotonicMs() + within_ms;;) {
        long left = end - MonotonicMs();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        text.append(buf, (size_t)n);
    }
    return text;
}

// One worker, and a client that has sent its header and half its body:
// the worker serves others meanwhile, and the client is answered once the
// rest arrives. A worker held by the slow request would leave the others
// waiting for the request limit, far beyond their exchange time.
TEST(CamsimIntake, ABodyStillArrivingHoldsNoWorker) {
    const char kAddress[] = "127.0.0.122";
    Camsim sim;
    int port = 0;
    ASSERT_TRUE(StartCamsimOn(sim, kAddress, &port, {"--max-threads", "1", "--request-limit", "60"}))
        << ReadFile(sim.log);
    const std::string request = DateRequest(kAddress);
    const size_t half = request.find("\r\n\r\n") + 4 + (request.size() - request.find("\r\n\r\n") - 4) / 2;
    int slow = Connect(kAddress, port);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(SendText(slow, request.substr(0, half)));
    for (int i = 0; i < 5; i++) {
        ExchangeOptions o;
        o.timeout_ms = 20000;
        Exchanged r = ExchangeWith(kAddress, port, request, o);
        EXPECT_TRUE(StartsWith(r.reply, "HTTP/1.1 200 OK")) << i << ": " << r.reply;
    }
    ASSERT_TRUE(SendText(slow, request.substr(half)));
    std::string reply = ReadUntilClosed(slow, 20000);
    close(slow);
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("GetSystemDateAndTimeResponse"), std::string::npos);
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

// A low descriptor limit lowers the bound, which the start line states.
// Of bound + 1 idle connections exactly one is refused at once with 503;
// the others are held, and answered when they send a request.
TEST(CamsimIntake, ConnectionsBeyondTheBoundGet503AtOnce) {
    const char kAddress[] = "127.0.0.123";
    Camsim sim;
    sim.fd_limit = 320;
    int port = 0;
    ASSERT_TRUE(StartCamsimOn(sim, kAddress, &port, {"--request-limit", "60"})) << ReadFile(sim.log);
    ASSERT_TRUE(sim.WaitForLog(" connections at once", 10000));
    std::smatch m;
    std::string log = ReadFile(sim.log);
    ASSERT_TRUE(std::regex_search(log, m, std::regex("up to ([0-9]+) connections at once"))) << log;
    const int bound = std::stoi(m[1]);
    ASSERT_GE(bound, 16);
    ASSERT_LT(bound, 320);

    std::vector<int> held;
    for (int i = 0; i <= bound; i++) {
        int fd = Connect(kAddress, port);
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    std::vector<struct pollfd> ready;
    for (int fd : held) ready.push_back({fd, POLLIN, 0});
    // the refused one has its answer at once; give it ample time, then look at all
    for (long end = MonotonicMs() + 5000; MonotonicMs() < end;)
        if (poll(ready.data(), ready.size(), 100) > 0) break;
    usleep(200 * 1000);
    poll(ready.data(), ready.size(), 0);
    int refused = -1, refusals = 0;
    for (size_t i = 0; i < ready.size(); i++)
        if (ready[i].revents != 0) {
            refused = (int)i;
            refusals++;
        }
    ASSERT_EQ(refusals, 1);
    std::string busy = ReadUntilClosed(held[refused], 5000);
    EXPECT_TRUE(StartsWith(busy, "HTTP/1.1 503 Service Unavailable\r\n")) << busy;
    EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy;
    close(held[refused]);
    held.erase(held.begin() + refused);

    // a held connection is served; once they are gone, new ones are too
    ASSERT_TRUE(SendText(held.back(), DateRequest(kAddress)));
    std::string reply = ReadUntilClosed(held.back(), 10000);
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    for (int fd : held) close(fd);
    std::string fresh;
    for (long end = MonotonicMs() + 10000; MonotonicMs() < end; usleep(50 * 1000)) {
        fresh = Exchange(kAddress, port, DateRequest(kAddress));
        if (!StartsWith(fresh, "HTTP/1.1 503")) break;
    }
    EXPECT_TRUE(StartsWith(fresh, "HTTP/1.1 200 OK")) << fresh;
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

// Without --verbose the console holds the start line, one line a request
// and errors; the library's lines (the engine's accept and close lines
// among them, which come every few milliseconds) and the host's go to --log.
TEST(CamsimIntake, TheConsoleShowsOneLineARequestAndTheLibraryGoesToItsLog) {
    const char kAddress[] = "127.0.0.56";
    Camsim sim;
    sim.verbose = false;
    ASSERT_TRUE(sim.MakeDir());
    const std::string library_log = sim.dir + "/library.log";
    int port = 0;
    ASSERT_TRUE(StartCamsimOn(sim, kAddress, &port, {"--log", library_log})) << ReadFile(sim.log);
    EXPECT_TRUE(StartsWith(Exchange(kAddress, port, DateRequest(kAddress)), "HTTP/1.1 200 OK"));
    EXPECT_TRUE(StartsWith(Exchange(kAddress, port, "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK"));
    EXPECT_TRUE(StartsWith(Exchange(kAddress, port, "HELLO\r\n\r\n"), "HTTP/1.1 400"));
    ASSERT_TRUE(sim.Send("motion 1"));
    ASSERT_TRUE(sim.Send("motoin 1"));
    ASSERT_TRUE(sim.WaitForLog("commands are", 10000)) << ReadFile(sim.log);
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000));

    std::vector<std::string> lines;
    std::string console = ReadFile(sim.log);
    for (size_t at = 0, end; (end = console.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(console.substr(at, end - at));
    ASSERT_EQ(lines.size(), 6u) << console;
    EXPECT_TRUE(StartsWith(lines[0], "onvif-camsim: serving ")) << lines[0];
    EXPECT_NE(lines[0].find("; library log " + library_log), std::string::npos) << lines[0];
    // a request's line comes once it is served, so two may come in either order
    const std::string when = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} 127\\.[0-9.]+:[0-9]+ ";
    const std::string took = " [0-9]+\\.[0-9] ms";
    for (const std::string &line : {when + "POST /onvif/device_service GetSystemDateAndTime 200" + took,
                                    when + "GET / - 200" + took, when + "- - - 400" + took,
                                    std::string("onvif-camsim: commands are \"motion MASK\", \"input MASK\" "
                                                "\\(decimal or 0x hex\\) and \"quit\"")}) {
        int matched = 0;
        for (size_t i = 1; i + 1 < lines.size(); i++) matched += std::regex_match(lines[i], std::regex(line));
        EXPECT_EQ(matched, 1) << line << "\n" << console;
    }
    EXPECT_EQ(lines[5], "onvif-camsim: stopped");

    std::string library = ReadFile(library_log);
    EXPECT_NE(library.find("GetSystemDateAndTime"), std::string::npos);
    EXPECT_NE(library.find("soap_closesock"), std::string::npos);
    EXPECT_NE(library.find("host: motion_state 0x00000001"), std::string::npos);
    EXPECT_EQ(library.find("onvif-camsim: serving"), std::string::npos);
    EXPECT_EQ(library.find(kCamsimPassword), std::string::npos);
}

}  // namespace
