// The example host as a firmware team builds it: compiled from the installed
// tree alone (the installed_tree test builds it), run on an address of its
// own, and driven over both ports as a client drives a camera. Its account
// is the tests' one, given as the example takes it, from the environment.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/soap_request.h"

namespace {

const char kDevicePath[] = "/onvif/device_service";
// The example cuts a request off this long after its connection.
const long kRequestLimitMs = 10000;

int UtcYear() {
    time_t now = time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    return parts.tm_year + 1900;
}

// Each test starts the host on a loopback address of its own, since every
// host's event port is the same.
class ExampleHost : public ::testing::Test {
  protected:
    void Start(const char *address) {
        address_ = address;
        setenv("ONVIF_USER", kTestUser, 1);
        setenv("ONVIF_PASSWORD", kTestPassword, 1);
        port_ = FreePort(address_);
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(host_.Run({EXAMPLE_HOST, address_, std::to_string(port_)}));
        ASSERT_TRUE(host_.WaitForPort(address_, port_)) << ReadFile(host_.log);
    }
    std::string EventPrefix() const {
        return std::string("http://") + address_ + ":" + std::to_string(kCamsimEventPort);
    }
    std::string Post(const std::string &envelope) {
        return Exchange(address_, port_, SoapPost(address_, kDevicePath, envelope));
    }
    std::string PostEvent(const std::string &address, const std::string &envelope) {
        if (!StartsWith(address, EventPrefix())) return "(not an event-port address: " + address + ")";
        return Exchange(address_, kCamsimEventPort,
                        SoapPost(address_, address.substr(EventPrefix().size()), envelope));
    }
    Camsim host_;
    const char *address_ = "";
    int port_ = -1;
};

// The clock callback, the firmware's clock and its zone agree: an open
// request shows today's date, and a date set by a client comes back from
// the firmware and from the device clock that event replies use.
TEST_F(ExampleHost, AnswersFromTheFirmwareAndTheDeviceClock) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.22.1"));
    const int year = UtcYear();
    std::string date = Post(Envelope("<tds:GetSystemDateAndTime/>"));
    ASSERT_TRUE(StartsWith(date, "HTTP/1.1 200 OK")) << date;
    EXPECT_EQ(ElementText(date, "TZ"), "GMT0");
    int shown = atoi(ElementText(date.substr(date.find("UTCDateTime")), "Year").c_str());
    EXPECT_TRUE(shown == year || shown == UtcYear()) << date;

    std::string set = Post(AuthEnvelope(
        "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType>"
        "<tds:DaylightSavings>false</tds:DaylightSavings><tds:UTCDateTime>"
        "<tt:Date><tt:Year>2030</tt:Year><tt:Month>5</tt:Month><tt:Day>6</tt:Day></tt:Date>"
        "<tt:Time><tt:Hour>7</tt:Hour><tt:Minute>8</tt:Minute><tt:Second>9</tt:Second></tt:Time>"
        "</tds:UTCDateTime></tds:SetSystemDateAndTime>"));
    ASSERT_TRUE(StartsWith(set, "HTTP/1.1 200 OK")) << set;
    date = Post(Envelope("<tds:GetSystemDateAndTime/>"));
    const std::string utc = date.substr(date.find("UTCDateTime"));
    EXPECT_EQ(ElementText(utc, "Year"), "2030") << date;
    EXPECT_EQ(ElementText(utc, "Month"), "5");
    EXPECT_EQ(ElementText(utc, "Day"), "6");
    std::string pull = Post(AuthEnvelope("<tev:CreatePullPointSubscription/>"));
    EXPECT_TRUE(StartsWith(ElementText(pull, "CurrentTime"), "2030-05-06T07:")) << pull;
}

// The firmware stand-in has both authentication switches on.
TEST_F(ExampleHost, ServesAProtectedRequestOnlyWithAValidToken) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.22.2"));
    std::string refused = Post(Envelope("<tds:GetDeviceInformation/>"));
    EXPECT_TRUE(StartsWith(refused, "HTTP/1.1 400 ")) << refused;
    EXPECT_NE(refused.find("ter:NotAuthorized"), std::string::npos) << refused;
    TokenOptions wrong;
    wrong.password = "not-the-password";
    refused = Post(Envelope("<tds:GetDeviceInformation/>", SecurityHeader(wrong)));
    EXPECT_NE(refused.find("ter:NotAuthorized"), std::string::npos) << refused;

    std::string served = Post(AuthEnvelope("<tds:GetDeviceInformation/>"));
    ASSERT_TRUE(StartsWith(served, "HTTP/1.1 200 OK")) << served;
    EXPECT_EQ(ElementText(served, "FirmwareVersion").substr(0, 1), "1") << served;
}

// Both address builders name the event port, where the example's loop
// serves the pull, the change a detector makes and the unsubscription.
TEST_F(ExampleHost, ServesPullPointsAndSubscriptionsOnTheEventPort) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.22.3"));
    const std::string event_prefix = EventPrefix();
    std::string created = Post(AuthEnvelope("<tev:CreatePullPointSubscription>"
                                            "<tev:InitialTerminationTime>PT60S</tev:InitialTerminationTime>"
                                            "</tev:CreatePullPointSubscription>"));
    ASSERT_TRUE(StartsWith(created, "HTTP/1.1 200 OK")) << created;
    const std::string pull_point = ElementText(created, "Address");
    EXPECT_EQ(pull_point, event_prefix + "/onvif/Pull?Idx=1");

    const std::string pull = AuthEnvelope("<tev:PullMessages><tev:Timeout>PT10S</tev:Timeout>"
                                          "<tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>");
    std::string first = PostEvent(pull_point, pull);
    ASSERT_TRUE(StartsWith(first, "HTTP/1.1 200 OK")) << first;
    EXPECT_NE(first.find("PropertyOperation=\"Initialized\""), std::string::npos) << first;
    EXPECT_EQ(ItemValue(first, "IsMotion"), "false") << first;
    ASSERT_EQ(kill(host_.pid, SIGUSR1), 0);  // the detector sees motion on channel 0
    std::string changed = PostEvent(pull_point, pull);
    EXPECT_NE(changed.find("PropertyOperation=\"Changed\""), std::string::npos) << changed;
    EXPECT_EQ(ItemValue(changed, "IsMotion"), "true") << changed;

    std::string subscribed = Post(AuthEnvelope(
        "<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">"
        "http://127.0.22.9:9/notify</wsa:Address>"
        "</wsnt:ConsumerReference></wsnt:Subscribe>"));
    ASSERT_TRUE(StartsWith(subscribed, "HTTP/1.1 200 OK")) << subscribed;
    const std::string manager = ElementText(subscribed, "Address");
    EXPECT_EQ(manager, event_prefix + "/onvif/Subscription?Idx=1");
    const std::string unsubscribe = AuthEnvelope("<wsnt:Unsubscribe/>");
    std::string ended = PostEvent(manager, unsubscribe);
    EXPECT_TRUE(StartsWith(ended, "HTTP/1.1 200 OK")) << ended;
    std::string again = PostEvent(manager, unsubscribe);
    EXPECT_FALSE(StartsWith(again, "HTTP/1.1 200 OK")) << again;
}

// Ten clients at once, beside one that stops in the middle of its body: the
// ten are answered, and the stalled one is cut off at the example's request
// limit with the library's fault, well before its client would give up.
TEST_F(ExampleHost, AnswersTenClientsAtOnceBesideAStalledOne) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.22.4"));
    const std::string request = SoapPost(address_, kDevicePath, AuthEnvelope("<tds:GetDeviceInformation/>"));
    int stalled = Connect(address_, port_);
    ASSERT_GE(stalled, 0);
    const size_t part = request.find("\r\n\r\n") + 4 + 40;
    ASSERT_EQ(send(stalled, request.data(), part, MSG_NOSIGNAL), (ssize_t)part);
    const long stalled_at = MonotonicMs();

    std::vector<std::string> replies(10);
    std::vector<std::thread> clients;
    for (std::string &reply : replies) clients.emplace_back([&] { reply = Exchange(address_, port_, request); });
    for (std::thread &c : clients) c.join();
    for (const std::string &reply : replies) EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;

    std::string cut;
    bool closed = false;
    for (long end = stalled_at + 4 * kRequestLimitMs; !closed && MonotonicMs() < end;) {
        struct pollfd p = {stalled, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(stalled, buf, sizeof buf, 0);
        if (n > 0) cut.append(buf, (size_t)n);
        closed = n <= 0;
    }
    const long waited = MonotonicMs() - stalled_at;
    close(stalled);
    ASSERT_TRUE(closed) << "the stalled request was never cut off";
    EXPECT_LT(waited, 3 * kRequestLimitMs);
    EXPECT_TRUE(StartsWith(cut, "HTTP/1.1 400 ")) << cut;
}

// After each call the host takes host_action, and closes a socket the
// library left to it (the PTZ stop short-cut sends nothing); at SIGTERM it
// stops cleanly.
TEST_F(ExampleHost, ActsAfterEachRequestAndStopsCleanly) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.22.5"));
    std::string reply = Post(AuthEnvelope("<tds:SystemReboot/>"));
    ASSERT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_TRUE(host_.WaitForLog("host: reboot requested", 10000)) << ReadFile(host_.log);
    ExchangeOptions quick;
    quick.timeout_ms = 5000;
    Exchanged stop = ExchangeWith(address_, port_, SoapPost(address_, kDevicePath, AuthEnvelope("<tptz10:StopRequest/>")),
                                  quick);
    EXPECT_FALSE(stop.timed_out) << "the socket left to the host stayed open";
    EXPECT_EQ(stop.reply, "");
    ASSERT_TRUE(host_.Stop(SIGTERM, 30000)) << ReadFile(host_.log);
    EXPECT_TRUE(WIFEXITED(host_.status) && WEXITSTATUS(host_.status) == 0) << ReadFile(host_.log);
    EXPECT_NE(ReadFile(host_.log).find("example-host: stopped"), std::string::npos);
    EXPECT_EQ(ReadFile(host_.log).find(kTestPassword), std::string::npos) << "the password reached the log";
}

}  // namespace
