// Events through the simulated camera, as a raw SOAP client sees them: a
// pull point created on the main port hands out an address on the event
// port of the same interface, which pulls, renews and ends it. The camera's
// standard input changes the motion and input states that pulls report.
// The port serves every client at once: long-pollers wait without a busy
// loop, and hostile clients delay no one.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"
#include "tests/support/utc.h"

namespace {

const int kEventPort = kCamsimEventPort;

struct Messages {
    size_t total = 0, initialized = 0, changed = 0;
};

Messages Count(const std::string &raw) {
    Messages m;
    for (size_t at = raw.find("<tt:Message "); at != std::string::npos; at = raw.find("<tt:Message ", at + 1)) {
        size_t end = raw.find('>', at);
        std::string open = raw.substr(at, end - at);
        m.total++;
        if (open.find("PropertyOperation=\"Initialized\"") != std::string::npos) m.initialized++;
        if (open.find("PropertyOperation=\"Changed\"") != std::string::npos) m.changed++;
    }
    return m;
}

bool NoSubscribe(const std::string &reply) {
    return StartsWith(reply, "HTTP/1.1 400") && reply.find("ter:ResourceUnknownFaultType") != std::string::npos &&
           ElementText(reply, "Text") == "NoSubscribe";
}

// A camera on an address of the test's own, with the test account.
class CamsimEventsTest : public ::testing::Test {
  protected:
    explicit CamsimEventsTest(const char *address) : address(address) {}

    void StartCamera(const std::vector<std::string> &extra = {}) {
        ASSERT_TRUE(StartCamsimOn(sim, address, &port, extra)) << ReadFile(sim.log);
        ASSERT_TRUE(sim.WaitUntilServing()) << ReadFile(sim.log);
        token.user = kCamsimUser;
        token.password = kCamsimPassword;
    }
    std::string Main(const std::string &service, const std::string &body) {
        return Exchange(address, port, SoapPost(address, service, Envelope(body, SecurityHeader(token))));
    }
    Exchanged Event(const std::string &path, const std::string &body, int timeout_ms = 10000) {
        ExchangeOptions o;
        o.timeout_ms = timeout_ms;
        return ExchangeWith(address, kEventPort, SoapPost(address, path, Envelope(body, SecurityHeader(token))), o);
    }
    // The request path of a pull point created with the given InitialTerminationTime.
    std::string CreatePullPoint(const std::string &itt, std::string *reply = nullptr) {
        std::string r = Main("/onvif/Events", "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>" + itt +
                                                  "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>");
        if (reply) *reply = r;
        EXPECT_TRUE(StartsWith(r, "HTTP/1.1 200 OK")) << r;
        EXPECT_TRUE(SchemaValid(r));
        std::string a = ElementText(r, "Address");
        const std::string prefix = std::string("http://") + address + ":60987";
        EXPECT_EQ(a.compare(0, prefix.size(), prefix), 0) << a;
        return a.size() > prefix.size() ? a.substr(prefix.size()) : "";
    }

    const char *address;
    int port = 0;
    Camsim sim;
    TokenOptions token;
};

std::string Pull(const char *timeout, int limit = 10) {
    return std::string("<tev:PullMessages><tev:Timeout>") + timeout + "</tev:Timeout><tev:MessageLimit>" +
           std::to_string(limit) + "</tev:MessageLimit></tev:PullMessages>";
}

class CamsimPullTest : public CamsimEventsTest {
  protected:
    CamsimPullTest() : CamsimEventsTest("127.0.0.43") {}
};

class CamsimChangesTest : public CamsimEventsTest {
  protected:
    CamsimChangesTest() : CamsimEventsTest("127.0.0.45") {}
};

TEST_F(CamsimPullTest, PullPointCreatedOnTheMainPortIsPulledRenewedAndEnded) {
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    std::string pull_path = CreatePullPoint("PT60S");
    EXPECT_EQ(pull_path.compare(0, 16, "/onvif/Pull?Idx="), 0) << pull_path;

    Exchanged first = Event(pull_path, Pull("PT1S"));
    ASSERT_TRUE(StartsWith(first.reply, "HTTP/1.1 200 OK")) << first.reply;
    EXPECT_TRUE(SchemaValid(first.reply));
    EXPECT_NE(first.reply.find("Name=\"IsMotion\" Value=\"false\""), std::string::npos) << first.reply;
    EXPECT_NE(first.reply.find("Name=\"LogicalState\" Value=\"false\""), std::string::npos) << first.reply;
    EXPECT_EQ(Count(first.reply).initialized, 2u);
    // an idle camera: the next pull waits out its second and reports nothing
    Exchanged idle = Event(pull_path, Pull("PT1S"));
    EXPECT_TRUE(StartsWith(idle.reply, "HTTP/1.1 200 OK")) << idle.reply;
    EXPECT_EQ(Count(idle.reply).total, 0u) << idle.reply;
    EXPECT_GE(idle.elapsed_ms, 900);
    // a fraction of a second, to the millisecond: never the 5 s of its digits
    Exchanged half = Event(pull_path, Pull("PT0.5S"));
    EXPECT_TRUE(StartsWith(half.reply, "HTTP/1.1 200 OK")) << half.reply;
    EXPECT_GE(half.elapsed_ms, 450);
    EXPECT_LT(half.elapsed_ms, 4000);

    std::string renewed = Event(pull_path, "<wsnt:Renew><wsnt:TerminationTime>PT120S</wsnt:TerminationTime>"
                                           "</wsnt:Renew>").reply;
    EXPECT_TRUE(StartsWith(renewed, "HTTP/1.1 200 OK")) << renewed;
    EXPECT_TRUE(SchemaValid(renewed));
    std::string ended = Event(pull_path, "<wsnt:Unsubscribe/>").reply;
    EXPECT_TRUE(StartsWith(ended, "HTTP/1.1 200 OK")) << ended;
    EXPECT_TRUE(SchemaValid(ended));
    // gone: the fault that makes a client create a new pull point
    std::string gone = Event(pull_path, Pull("PT1S")).reply;
    EXPECT_TRUE(NoSubscribe(gone)) << gone;
    EXPECT_TRUE(SchemaValid(gone));

    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

// The camera's standard input changes the states; a pull reports each
// change once, waiting for it when there is none yet.
TEST_F(CamsimChangesTest, PullsReportEachChangeOnceAndWaitForIt) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--channels", "2"}));
    std::string pull_path = CreatePullPoint("PT60S");
    EXPECT_EQ(Count(Event(pull_path, Pull("PT5S")).reply).initialized, 4u);

    // a waiting pull answers as soon as the state changes
    auto waiting = std::async(std::launch::async, [&] { return Event(pull_path, Pull("PT5S")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(sim.Send("motion 2"));
    Exchanged changed = waiting.get();
    ASSERT_TRUE(StartsWith(changed.reply, "HTTP/1.1 200 OK")) << changed.reply;
    EXPECT_TRUE(SchemaValid(changed.reply));
    Messages m = Count(changed.reply);
    EXPECT_EQ(m.total, 1u) << changed.reply;
    EXPECT_EQ(m.changed, 1u);
    EXPECT_NE(changed.reply.find("Value=\"VideoAnalyticsToken1\""), std::string::npos);
    EXPECT_NE(changed.reply.find("Name=\"IsMotion\" Value=\"true\""), std::string::npos);
    EXPECT_GE(changed.elapsed_ms, 100);  // it waited for the change
    EXPECT_LT(changed.elapsed_ms, 4000);

    // a change made before the pull is answered at once
    ASSERT_TRUE(sim.Send("input 0x1"));
    ASSERT_TRUE(sim.WaitForLog("host: input_state 0x00000001", 5000));
    Exchanged input = Event(pull_path, Pull("PT5S"));
    EXPECT_EQ(Count(input.reply).changed, 1u) << input.reply;
    EXPECT_NE(input.reply.find("Name=\"LogicalState\" Value=\"true\""), std::string::npos) << input.reply;
    EXPECT_LT(input.elapsed_ms, 2500);

    // another client's request does not end the wait; a second pull of the
    // same pull point answers the first at once, with nothing, and waits on
    auto first = std::async(std::launch::async, [&] { return Event(pull_path, Pull("PT8S")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Exchanged renew = Event(pull_path, "<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>");
    EXPECT_TRUE(StartsWith(renew.reply, "HTTP/1.1 200 OK")) << renew.reply;
    EXPECT_LT(renew.elapsed_ms, 2500);
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "the renewal ended the wait";
    auto second = std::async(std::launch::async, [&] { return Event(pull_path, Pull("PT8S")); });
    Exchanged cut = first.get();
    EXPECT_TRUE(StartsWith(cut.reply, "HTTP/1.1 200 OK")) << cut.reply;
    EXPECT_EQ(Count(cut.reply).total, 0u) << cut.reply;
    EXPECT_LT(cut.elapsed_ms, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(sim.Send("motion 0"));
    Exchanged news = second.get();
    EXPECT_EQ(Count(news.reply).changed, 1u) << news.reply;
    EXPECT_LT(news.elapsed_ms, 5000);

    // a synchronisation point answers a waiting pull with every channel, as it stands
    waiting = std::async(std::launch::async, [&] { return Event(pull_path, Pull("PT8S")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(StartsWith(Event(pull_path, "<tev:SetSynchronizationPoint/>").reply, "HTTP/1.1 200 OK"));
    Exchanged sync = waiting.get();
    EXPECT_EQ(Count(sync.reply).initialized, 4u) << sync.reply;
    EXPECT_EQ(Count(sync.reply).total, 4u);
    EXPECT_NE(sync.reply.find("Name=\"LogicalState\" Value=\"true\""), std::string::npos);
    EXPECT_LT(sync.elapsed_ms, 5000);

    // a wait of a minute asked, the library's ceiling of 10 s given
    Exchanged minute = Event(pull_path, Pull("PT1M"), 20000);
    EXPECT_TRUE(StartsWith(minute.reply, "HTTP/1.1 200 OK")) << minute.reply;
    EXPECT_EQ(Count(minute.reply).total, 0u);
    EXPECT_GE(minute.elapsed_ms, 9500);
    EXPECT_LT(minute.elapsed_ms, 14000);

    // renewed to a second while a pull waits: the camera's sweep frees the
    // expired pull point, and the waiting pull is answered at once with the
    // fault of a pull point that is gone
    waiting = std::async(std::launch::async, [&] { return Event(pull_path, Pull("PT8S")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(StartsWith(
        Event(pull_path, "<wsnt:Renew><wsnt:TerminationTime>PT1S</wsnt:TerminationTime></wsnt:Renew>").reply,
        "HTTP/1.1 200 OK"));
    Exchanged swept = waiting.get();
    EXPECT_TRUE(NoSubscribe(swept.reply)) << swept.reply;
    EXPECT_LT(swept.elapsed_ms, 6000);

    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

// A client's own long-poll loop: PullMessages with PT5S, again and again.
struct LongPoller {
    std::string path;
    std::thread thread;
    std::mutex lock;
    std::vector<long> replies;  // when each reply came, after the first
    size_t changed = 0, total = 0;
    bool failed = false;
};

class CamsimLongPollTest : public CamsimEventsTest {
  protected:
    CamsimLongPollTest() : CamsimEventsTest("127.0.0.54") {}
};

// Two and ten clients long-poll their own pull points on an idle camera: no
// reply comes before a wait's end (at most one each in 6 s of waits of 5 s,
// where a busy loop gave thousands); one change then reaches every client
// once, at once.
TEST_F(CamsimLongPollTest, LongPollersStayQuietAndEachGetsItsChangeOnce) {
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    uint32_t motion = 0;
    for (int clients : {2, 10}) {
        SCOPED_TRACE(std::to_string(clients) + " clients");
        std::vector<LongPoller> pollers(clients);
        for (LongPoller &p : pollers) {
            p.path = CreatePullPoint("PT60S");
            ASSERT_EQ(Count(Event(p.path, Pull("PT0S")).reply).initialized, 2u);
        }
        std::atomic<bool> stop{false};
        for (LongPoller &p : pollers)
            p.thread = std::thread([&, pp = &p] {
                while (!stop) {
                    Exchanged r = Event(pp->path, Pull("PT5S"), 15000);
                    if (stop) break;
                    std::lock_guard<std::mutex> hold(pp->lock);
                    if (!StartsWith(r.reply, "HTTP/1.1 200 OK")) {
                        pp->failed = true;
                        break;
                    }
                    pp->replies.push_back(MonotonicMs());
                    Messages m = Count(r.reply);
                    pp->changed += m.changed;
                    pp->total += m.total;
                }
            });
        const long idle_from = MonotonicMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(6000));
        const long changed_at = MonotonicMs();
        motion ^= 1;
        ASSERT_TRUE(sim.Send("motion " + std::to_string(motion)));
        for (long until = changed_at + 8000; MonotonicMs() < until;) {
            size_t told = 0;
            for (LongPoller &p : pollers) {
                std::lock_guard<std::mutex> hold(p.lock);
                told += p.changed > 0 || p.failed;
            }
            if (told == pollers.size()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nothing more comes
        stop = true;
        for (LongPoller &p : pollers) Event(p.path, "<wsnt:Unsubscribe/>");  // ends each waiting pull
        for (LongPoller &p : pollers) p.thread.join();
        for (LongPoller &p : pollers) {
            EXPECT_FALSE(p.failed) << p.path;
            size_t idle = 0;
            long told_at = -1;
            for (long t : p.replies) {
                if (t < changed_at) idle++;
                else if (told_at < 0) told_at = t;
            }
            EXPECT_LE(idle, 2u) << p.path << ": replies while idle";
            EXPECT_EQ(p.changed, 1u) << p.path;
            EXPECT_EQ(p.total, 1u) << p.path;
            EXPECT_GE(told_at, changed_at) << p.path;
            EXPECT_LT(told_at - changed_at, 3000) << p.path;
            (void)idle_from;
        }
    }
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

class CamsimHostileTest : public CamsimEventsTest {
  protected:
    CamsimHostileTest() : CamsimEventsTest("127.0.0.55") {}
};

// Beside 8 clients that dribble header bytes and 8 that connect and close
// in a loop, a waiting pull gets its change and a fresh authenticated pull
// its answer at once: well before the 3 s that each dribbler held the port
// for when connections queued.
TEST_F(CamsimHostileTest, DribblersAndConnectCloseLoopsDelayNoPull) {
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    std::string waiting_path = CreatePullPoint("PT60S"), fresh_path = CreatePullPoint("PT60S");
    ASSERT_EQ(Count(Event(waiting_path, Pull("PT0S")).reply).initialized, 2u);

    std::atomic<bool> stop{false};
    std::atomic<long> dribbled{0}, cycled{0};
    std::vector<std::thread> hostile;
    for (int i = 0; i < 8; i++)
        hostile.emplace_back([&] {
            while (!stop) {
                int fd = Connect(address, kEventPort);
                if (fd < 0) continue;
                const std::string line = "POST " + waiting_path + " HTTP/1.1\r\nX-Slow: ";
                bool open = send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0;
                while (open && !stop) {
                    pollfd p = {fd, POLLIN, 0};
                    char c;
                    if (poll(&p, 1, 500) > 0 && recv(fd, &c, 1, 0) <= 0) break;  // cut
                    open = send(fd, "x", 1, MSG_NOSIGNAL) > 0;
                    dribbled++;
                }
                close(fd);
            }
        });
    for (int i = 0; i < 8; i++)
        hostile.emplace_back([&] {
            while (!stop) {
                int fd = Connect(address, kEventPort);
                if (fd >= 0) close(fd);
                cycled++;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    auto waiting = std::async(std::launch::async, [&] { return Event(waiting_path, Pull("PT8S")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long changed_at = MonotonicMs();
    ASSERT_TRUE(sim.Send("motion 1"));
    Exchanged news = waiting.get();
    const long told_ms = MonotonicMs() - changed_at;
    Exchanged fresh = Event(fresh_path, Pull("PT8S"));
    stop = true;
    for (std::thread &t : hostile) t.join();

    EXPECT_EQ(Count(news.reply).changed, 1u) << news.reply;
    EXPECT_LT(told_ms, 2500);
    EXPECT_EQ(Count(fresh.reply).initialized, 2u) << fresh.reply;
    EXPECT_LT(fresh.elapsed_ms, 2500);
    EXPECT_GT(dribbled.load(), 8);
    EXPECT_GT(cycled.load(), 100);
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

class CamsimTerminationTest : public CamsimEventsTest {
  protected:
    CamsimTerminationTest() : CamsimEventsTest("127.0.0.44") {}
    void SetUp() override {
        setenv("TZ", "CST-8", 1);  // the camera's process zone: 8 h east, which times must not follow
    }
    void TearDown() override { unsetenv("TZ"); }
};

TEST_F(CamsimTerminationTest, AbsoluteTimesAreTheInstantsTheyNameAndOutliveTheHostsSweep) {
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    std::string created;
    std::string pull_path = CreatePullPoint("2030-01-01T00:00:00+00:00", &created);
    EXPECT_EQ(ElementText(created, "TerminationTime"), "2030-01-01T00:00:00Z") << created;
    const std::string subscribe =
        "<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">"
        "http://127.0.0.9:9/never</wsa:Address>"
        "</wsnt:ConsumerReference><wsnt:InitialTerminationTime>2030-01-01T08:00:00+08:00"
        "</wsnt:InitialTerminationTime></wsnt:Subscribe>";
    std::string subscribed = Main("/onvif/Events", subscribe);
    ASSERT_TRUE(StartsWith(subscribed, "HTTP/1.1 200 OK")) << subscribed << ReadFile(sim.log);
    EXPECT_EQ(ElementText(subscribed, "TerminationTime"), "2030-01-01T00:00:00Z") << subscribed;
    std::string sub_path = ElementText(subscribed, "Address");
    sub_path = sub_path.substr(sub_path.find(":60987/") + 6);

    // the host sweeps expired entries every second: both are still there
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(Count(Event(pull_path, Pull("PT0S")).reply).initialized, 2u);
    std::string renewed = Event(sub_path, "<wsnt:Renew><wsnt:TerminationTime>2031-01-01T00:00:00-05:00"
                                          "</wsnt:TerminationTime></wsnt:Renew>").reply;
    ASSERT_TRUE(StartsWith(renewed, "HTTP/1.1 200 OK")) << renewed;
    EXPECT_EQ(ElementText(renewed, "TerminationTime"), "2031-01-01T05:00:00Z");

    // the device clock set to 2040: sent times go on past 2038; a camera whose
    // clock is a 32-bit time_t keeps its time instead
    const std::string date = "<tds:UTCDateTime><tt:Time><tt:Hour>0</tt:Hour><tt:Minute>0</tt:Minute>"
                             "<tt:Second>0</tt:Second></tt:Time><tt:Date><tt:Year>2040</tt:Year><tt:Month>6"
                             "</tt:Month><tt:Day>1</tt:Day></tt:Date></tds:UTCDateTime>";
    std::string set = Main("/onvif/device_service",
                           "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType>"
                           "<tds:DaylightSavings>false</tds:DaylightSavings>" + date + "</tds:SetSystemDateAndTime>");
    ASSERT_TRUE(StartsWith(set, "HTTP/1.1 200 OK")) << set;
    std::string later;
    std::string late_path = CreatePullPoint("PT1H", &later);
    long long current = XsdTime(ElementText(later, "CurrentTime"));
    const long long clock = sizeof(time_t) == 8 ? XsdTime("2040-06-01T00:00:00Z") : (long long)time(nullptr);
    EXPECT_NEAR(current, clock, 30) << later;
    EXPECT_EQ(XsdTime(ElementText(later, "TerminationTime")), current + 3600) << later;
    std::string pulled = Event(late_path, Pull("PT0S")).reply;
    EXPECT_EQ(Count(pulled).initialized, 2u) << pulled;
    long long pulled_now = XsdTime(ElementText(pulled, "CurrentTime"));
    EXPECT_NEAR(XsdTime(ElementText(pulled, "TerminationTime")), pulled_now + 3600 + 10, 3) << pulled;

    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

}  // namespace
