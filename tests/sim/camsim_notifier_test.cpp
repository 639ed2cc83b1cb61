// The host's notifier through the simulated camera, against a small HTTP
// consumer of the test's own on the camera's loopback address: a subscriber
// gets Initialized for what it asked for, then each change once, in the
// messages a pull point gets; topic wishes, Renew, Unsubscribe and expiry
// decide what is sent; a failed consumer is tried again at the next change
// only; a consumer that never answers holds up neither port; consumers off
// loopback, or not plain http with an IPv4 address, are not notified.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

// A Notify as the consumer received it.
struct Received {
    std::string path, request;
    long at_ms;
};

// One thread serving one connection at a time: reads the request whole,
// then answers with the status, or, while silent, never answers and notes
// when the camera gave up.
class Consumer {
  public:
    explicit Consumer(const char *address) : address_(address) {
        fd_ = ListenTcp(address);
        port_ = fd_ >= 0 ? PortOf(fd_) : -1;
        if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~Consumer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    std::string Address(const std::string &path) const {
        return "http://" + std::string(address_) + ":" + std::to_string(port_) + path;
    }
    void Answer(int status) { status_ = status; }
    void Silent(bool silent) { silent_ = silent; }
    // Waits until count requests have come (or within_ms pass); all of them so far.
    std::vector<Received> WaitFor(size_t count, int within_ms) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(within_ms), [&] { return got_.size() >= count; });
        return got_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock_);
        return got_.size();
    }
    long given_up_ms() const { return given_up_ms_; }

  private:
    void Run() {
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string request = ReadRequest(c);
            if (!request.empty()) {
                std::lock_guard<std::mutex> hold(lock_);
                size_t space = request.find(' ');
                got_.push_back({request.substr(space + 1, request.find(' ', space + 1) - space - 1), request,
                                MonotonicMs()});
                changed_.notify_all();
            }
            if (silent_) {
                char byte;
                struct pollfd q = {c, POLLIN, 0};
                while (!stop_ && poll(&q, 1, 50) == 0) {
                }
                if (!stop_ && recv(c, &byte, 1, 0) <= 0) given_up_ms_ = MonotonicMs();
            } else {
                std::string reply = "HTTP/1.1 " + std::to_string(status_.load()) +
                                    " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            close(c);
        }
    }
    static std::string ReadRequest(int c) {
        std::string text;
        char buf[4096];
        for (long end = MonotonicMs() + 5000; MonotonicMs() < end;) {
            size_t header = text.find("\r\n\r\n");
            if (header != std::string::npos) {
                size_t length = text.find("Content-Length: ");
                size_t want = length == std::string::npos ? 0 : std::stoul(text.substr(length + 16));
                if (text.size() >= header + 4 + want) return text;
            }
            struct pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            text.append(buf, (size_t)n);
        }
        return text;
    }

    const char *address_;
    int fd_ = -1, port_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, silent_{false};
    std::atomic<int> status_{200};
    std::atomic<long> given_up_ms_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Received> got_;
};

// One NotificationMessage as the test reads it.
struct Message {
    std::string topic, operation, source, state, text;  // text: the tt:Message, UtcTime left out
};

std::string WithoutUtcTime(std::string message) {
    size_t at = message.find(" UtcTime=\"");
    if (at != std::string::npos) message.erase(at, message.find('"', at + 10) + 1 - at);
    return message;
}

std::vector<Message> Messages(const std::string &xml) {
    std::vector<Message> out;
    for (size_t at = xml.find("<tt:Message "); at != std::string::npos; at = xml.find("<tt:Message ", at + 1)) {
        size_t end = xml.find("</tt:Message>", at);
        Message m;
        m.text = WithoutUtcTime(xml.substr(at, end + 13 - at));
        size_t topic_end = xml.rfind("</", at);
        size_t topic_start = xml.rfind('>', topic_end);
        m.topic = xml.substr(topic_start + 1, topic_end - topic_start - 1);
        size_t op = m.text.find("PropertyOperation=\"") + 19;
        m.operation = m.text.substr(op, m.text.find('"', op) - op);
        bool motion = m.text.find("IsMotion") != std::string::npos;
        m.source = ItemValue(m.text, motion ? "VideoAnalyticsConfigurationToken" : "InputToken");
        m.state = ItemValue(m.text, motion ? "IsMotion" : "LogicalState");
        out.push_back(m);
    }
    return out;
}

const char kMotion[] = "tns1:RuleEngine/CellMotionDetector/Motion";
const char kInput[] = "tns1:Device/Trigger/DigitalInput";

std::string MotionFilter() {
    return "<wsnt:Filter><wsnt:TopicExpression Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
           "tns1:RuleEngine/CellMotionDetector/Motion</wsnt:TopicExpression></wsnt:Filter>";
}

std::string InputFilter() {
    return "<wsnt:Filter><wsnt:TopicExpression Dialect=\"http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete\">"
           "tns1:Device/Trigger/DigitalInput</wsnt:TopicExpression></wsnt:Filter>";
}

class CamsimNotifierTest : public ::testing::Test {
  protected:
    void Start(const char *address, const std::vector<std::string> &extra = {}) {
        address_ = address;
        ASSERT_TRUE(StartCamsimOn(sim_, address, &port_, extra)) << ReadFile(sim_.log);
        ASSERT_TRUE(sim_.WaitUntilServing()) << ReadFile(sim_.log);
        token_.user = kCamsimUser;
        token_.password = kCamsimPassword;
    }
    void TearDown() override {
        if (sim_.pid > 0) EXPECT_TRUE(sim_.Stop(SIGTERM, 10000)) << ReadFile(sim_.log);
    }
    Exchanged Main(const std::string &path, const std::string &body) {
        return ExchangeWith(address_, port_, SoapPost(address_, path, Envelope(body, SecurityHeader(token_))),
                            ExchangeOptions());
    }
    Exchanged Event(const std::string &path, const std::string &body) {
        return ExchangeWith(address_, kCamsimEventPort, SoapPost(address_, path, Envelope(body, SecurityHeader(token_))),
                            ExchangeOptions());
    }
    // The subscription manager's request path.
    std::string Subscribe(const std::string &consumer, const std::string &filter, const char *termination = "PT60S") {
        std::string reply =
            Main("/onvif/Events", "<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address "
                                  "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">" +
                                      consumer + "</wsa:Address></wsnt:ConsumerReference>" + filter +
                                      "<wsnt:InitialTerminationTime>" + termination +
                                      "</wsnt:InitialTerminationTime></wsnt:Subscribe>")
                .reply;
        EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
        std::string address = ElementText(reply, "Address");
        size_t path = address.find(":60987/");
        return path == std::string::npos ? "" : address.substr(path + 6);
    }
    std::string Log() { return ReadFile(sim_.log); }

    Camsim sim_;
    const char *address_ = "";
    int port_ = -1;
    TokenOptions token_;
};

// Generous for a camera under an emulator on a busy machine; each wait ends
// as soon as what it waits for has come.
const int kArrivalMs = 15000;
// Long enough for a Notify that would come to have come, when none must.
const int kQuietMs = 1500;

TEST_F(CamsimNotifierTest, InitializedThenEachChangeOnceInThePullPointsMessages) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.63", {"--channels", "2"}));
    Consumer consumer("127.0.0.63");
    std::string manager = Subscribe(consumer.Address("/notify"), "");
    ASSERT_FALSE(manager.empty());

    std::vector<Received> got = consumer.WaitFor(1, kArrivalMs);
    ASSERT_EQ(got.size(), 1u) << Log();
    const std::string &first = got[0].request;
    EXPECT_EQ(got[0].path, "/notify");
    EXPECT_NE(first.find("Content-Type: application/soap+xml; charset=utf-8; action=\"http://docs.oasis-open.org/"
                         "wsn/bw-2/NotificationConsumer/Notify\"\r\n"),
              std::string::npos)
        << first;
    EXPECT_EQ(ElementText(first, "Action"), "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify");
    EXPECT_EQ(ElementText(first, "To"), consumer.Address("/notify"));
    EXPECT_EQ(ElementText(first, "Address"), std::string("http://") + address_ + ":60987" + manager);
    EXPECT_TRUE(SchemaValid(first.substr(first.find("\r\n\r\n") + 4)));
    std::vector<Message> initial = Messages(first);
    ASSERT_EQ(initial.size(), 4u) << first;
    for (size_t i = 0; i < initial.size(); i++) {
        EXPECT_EQ(initial[i].topic, i % 2 == 0 ? kMotion : kInput) << i;
        EXPECT_EQ(initial[i].operation, "Initialized") << i;
        EXPECT_EQ(initial[i].state, "false") << i;
    }

    // the same messages as a pull point's first pull, in the same order
    std::string created = Main("/onvif/Events", "<tev:CreatePullPointSubscription/>").reply;
    std::string pull_path = ElementText(created, "Address");
    pull_path = pull_path.substr(pull_path.find(":60987/") + 6);
    std::string pulled = Event(pull_path, "<tev:PullMessages><tev:Timeout>PT0S</tev:Timeout><tev:MessageLimit>10"
                                          "</tev:MessageLimit></tev:PullMessages>")
                             .reply;
    std::vector<Message> pull = Messages(pulled);
    ASSERT_EQ(pull.size(), 4u) << pulled;
    for (size_t i = 0; i < pull.size(); i++) {
        EXPECT_EQ(initial[i].topic, pull[i].topic) << i;
        EXPECT_EQ(initial[i].text, pull[i].text) << i;
    }

    ASSERT_TRUE(sim_.Send("motion 2"));
    got = consumer.WaitFor(2, kArrivalMs);
    ASSERT_EQ(got.size(), 2u) << Log();
    std::vector<Message> changed = Messages(got[1].request);
    ASSERT_EQ(changed.size(), 1u) << got[1].request;
    EXPECT_EQ(changed[0].topic, kMotion);
    EXPECT_EQ(changed[0].operation, "Changed");
    EXPECT_EQ(changed[0].source, "VideoAnalyticsToken1");
    EXPECT_EQ(changed[0].state, "true");
    EXPECT_TRUE(SchemaValid(got[1].request.substr(got[1].request.find("\r\n\r\n") + 4)));

    ASSERT_TRUE(sim_.Send("input 1"));
    got = consumer.WaitFor(3, kArrivalMs);
    ASSERT_EQ(got.size(), 3u) << Log();
    changed = Messages(got[2].request);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].topic, kInput);
    EXPECT_EQ(changed[0].source, "VideoSourceConfiguration0");
    EXPECT_EQ(changed[0].state, "true");
    // the same state again is no change
    ASSERT_TRUE(sim_.Send("input 1"));
    EXPECT_EQ(consumer.WaitFor(4, kQuietMs).size(), 3u);

    // ended: nothing more
    std::string ended = Event(manager, "<wsnt:Unsubscribe/>").reply;
    ASSERT_TRUE(StartsWith(ended, "HTTP/1.1 200 OK")) << ended;
    ASSERT_TRUE(sim_.Send("motion 0"));
    EXPECT_EQ(consumer.WaitFor(4, kQuietMs).size(), 3u);
}

TEST_F(CamsimNotifierTest, TopicWishesRenewAndExpiryDecideWhatIsSent) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.64"));
    Consumer consumer("127.0.0.64");
    Subscribe(consumer.Address("/motion"), MotionFilter());
    // the renewal has to come within the first lifetime: 5 s leave a busy
    // machine room for the three first notifications before it
    std::string renewed = Subscribe(consumer.Address("/input"), InputFilter(), "PT5S");
    Subscribe(consumer.Address("/short"), "", "PT2S");
    std::vector<Received> got = consumer.WaitFor(3, kArrivalMs);
    ASSERT_EQ(got.size(), 3u) << Log();
    for (const Received &r : got) {
        std::vector<Message> m = Messages(r.request);
        if (r.path == "/motion") EXPECT_TRUE(m.size() == 1 && m[0].topic == kMotion) << r.request;
        else if (r.path == "/input") EXPECT_TRUE(m.size() == 1 && m[0].topic == kInput) << r.request;
        else EXPECT_EQ(m.size(), 2u) << r.request;
    }
    std::string reply = Event(renewed, "<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>")
                            .reply;
    ASSERT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    // past the two short lifetimes and the host's sweep each second: the
    // renewed one lives on, the other is gone
    sleep(6);
    ASSERT_TRUE(sim_.Send("input 1"));
    got = consumer.WaitFor(4, kArrivalMs);
    ASSERT_EQ(got.size(), 4u) << Log();
    EXPECT_EQ(got[3].path, "/input");
    ASSERT_TRUE(sim_.Send("motion 1"));
    got = consumer.WaitFor(5, kArrivalMs);
    ASSERT_EQ(got.size(), 5u) << Log();
    EXPECT_EQ(got[4].path, "/motion");
    EXPECT_EQ(consumer.WaitFor(6, kQuietMs).size(), 5u) << "the expired subscription was notified";
}

TEST_F(CamsimNotifierTest, AFailedConsumerIsTriedAgainAtTheNextChangeOnly) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.65"));
    Consumer consumer("127.0.0.65");
    consumer.Answer(404);
    Subscribe(consumer.Address("/hook"), "");
    ASSERT_EQ(consumer.WaitFor(1, kArrivalMs).size(), 1u) << Log();
    ASSERT_TRUE(sim_.WaitForLog("answered 404", kArrivalMs)) << Log();
    consumer.Answer(200);
    EXPECT_EQ(consumer.WaitFor(2, kQuietMs).size(), 1u) << "tried again without a change";
    // a change: what it never received comes whole, as at first
    ASSERT_TRUE(sim_.Send("motion 1"));
    std::vector<Received> got = consumer.WaitFor(2, kArrivalMs);
    ASSERT_EQ(got.size(), 2u) << Log();
    std::vector<Message> m = Messages(got[1].request);
    ASSERT_EQ(m.size(), 2u) << got[1].request;
    EXPECT_EQ(m[0].operation, "Initialized");
    EXPECT_EQ(m[0].state, "true");
    EXPECT_EQ(m[1].operation, "Initialized");
    ASSERT_TRUE(sim_.Send("motion 0"));
    got = consumer.WaitFor(3, kArrivalMs);
    ASSERT_EQ(got.size(), 3u) << Log();
    m = Messages(got[2].request);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].operation, "Changed");
}

// While the notifier waits on a consumer that never answers, both ports
// answer: before the notifier has given that consumer up.
TEST_F(CamsimNotifierTest, AConsumerThatNeverAnswersHoldsUpNeitherPort) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.66"));
    std::string created = Main("/onvif/Events", "<tev:CreatePullPointSubscription/>").reply;
    std::string pull_path = ElementText(created, "Address");
    ASSERT_NE(pull_path.find(":60987/"), std::string::npos) << created;
    pull_path = pull_path.substr(pull_path.find(":60987/") + 6);
    Consumer consumer("127.0.0.66");
    consumer.Silent(true);
    Subscribe(consumer.Address("/silent"), "");
    ASSERT_EQ(consumer.WaitFor(1, kArrivalMs).size(), 1u) << Log();

    Exchanged date = Main("/onvif/device_service", "<tds:GetSystemDateAndTime/>");
    long main_ms = MonotonicMs();
    Exchanged pulled = Event(pull_path, "<tev:PullMessages><tev:Timeout>PT0S</tev:Timeout><tev:MessageLimit>10"
                                        "</tev:MessageLimit></tev:PullMessages>");
    long event_ms = MonotonicMs();
    EXPECT_TRUE(StartsWith(date.reply, "HTTP/1.1 200 OK")) << date.reply;
    EXPECT_TRUE(StartsWith(pulled.reply, "HTTP/1.1 200 OK")) << pulled.reply;
    ASSERT_TRUE(sim_.WaitForLog("host: subscription 1: notifying " + std::string("127.0.0.66:"), kArrivalMs))
        << Log();
    EXPECT_NE(Log().find("failed: timed out"), std::string::npos) << Log();
    long given_up = consumer.given_up_ms();
    ASSERT_GT(given_up, 0);
    EXPECT_LT(main_ms, given_up);
    EXPECT_LT(event_ms, given_up);
}

TEST_F(CamsimNotifierTest, ConsumersOffLoopbackOrNotPlainHttpAreNotNotified) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.67"));
    const struct {
        const char *address, *logged;
    } cases[] = {
        {"http://10.9.8.7:8123/api/webhook/x", "consumer 10.9.8.7:8123 is not on a loopback address; not notified"},
        {"http://camera.local/hook", "consumer address not an http:// address with an IPv4 address; not notified"},
        {"https://127.0.0.67/hook", "consumer address not an http:// address with an IPv4 address; not notified"},
        {"http://127.0.0.67:70000/hook", "consumer address not an http:// address with an IPv4 address; not notified"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        std::string manager = Subscribe(c.address, "");
        std::string id = manager.substr(manager.find("Idx=") + 4);
        EXPECT_TRUE(sim_.WaitForLog("host: subscription " + id + ": " + c.logged, kArrivalMs)) << Log();
    }
    // and no word of the webhook's path
    EXPECT_EQ(Log().find("host: subscription 1: consumer 10.9.8.7:8123/api"), std::string::npos);
}

}  // namespace
