// Main-port and event-port traffic at once on every table that requests
// share: subscriptions and pull points (the record's mutexes), users,
// presets and tours, the client's own profile (the library's own locks),
// with the host's duties running on the same tables meanwhile. Every
// request must get a whole answer and every table must be consistent
// afterwards; under ThreadSanitizer (make test-sanitize) this is the test
// that shows a missing lock.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/onvif_server.h"
#include "sim/host.h"
#include "tests/events/event_test_support.h"

namespace {

const int kWorkers = 4, kRounds = 50;
const char kWsa[] = "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"";

std::string Ptz(const std::string &op, const std::string &inner) {
    return "<tptz:" + op + "><tptz:ProfileToken>profile0_0</tptz:ProfileToken>" + inner + "</tptz:" + op + ">";
}

// An answer of the engine: a status line and a SOAP envelope after it.
bool Whole(int status, const std::string &raw) {
    return status != 0 && raw.find("Envelope>") != std::string::npos;
}

class SharedTablesTest : public EventPortFixture {
  protected:
    SharedTablesTest() : EventPortFixture("127.0.0.84") {}

    // A client of the event port only: the one server thread serves it.
    std::string EventRequest(const std::string &path, const std::string &body) {
        std::string request = Request(path, AuthEnvelope(body)), reply;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return reply;
        if (connect(fd, (sockaddr *)&addr, sizeof addr) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
            char buf[4096];
            for (pollfd p = {fd, POLLIN, 0}; poll(&p, 1, 10000) > 0;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                reply.append(buf, (size_t)n);
            }
        }
        close(fd);
        return reply;
    }

    // One round of every kind of table traffic from worker w; false at the
    // first request without a whole answer.
    bool Round(int w, std::string *failed) {
        auto main = [&](const std::string &body) {
            Reply r = Call(AuthEnvelope(body));
            if (!Whole(r.status, r.body)) *failed = body + " -> " + r.raw;
            return r;
        };
        auto event = [&](const std::string &path, const std::string &body) {
            // each names a live entry of the worker's own: answered in full
            std::string raw = EventRequest(path, body);
            if (raw.compare(0, 15, "HTTP/1.1 200 OK") != 0 || !Whole(200, raw)) *failed = path + " " + body + " -> " + raw;
            return raw;
        };
        const std::string user = "user" + std::to_string(w);
        main("<tds:CreateUsers><tds:User><tt:Username>" + user +
             "</tt:Username><tt:Password>pw</tt:Password><tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>");
        main("<tds:GetUsers/>");
        main("<tds:DeleteUsers><tds:Username>" + user + "</tds:Username></tds:DeleteUsers>");

        Reply preset = main(Ptz("SetPreset", "<tptz:PresetName>preset" + std::to_string(w) + "</tptz:PresetName>"));
        main(Ptz("GetPresets", ""));
        std::string token = ElementText(preset.body, "PresetToken");
        if (!token.empty()) main(Ptz("RemovePreset", "<tptz:PresetToken>" + token + "</tptz:PresetToken>"));

        Reply tour = main(Ptz("CreatePresetTour", ""));
        main(Ptz("GetPresetTours", ""));
        std::string tour_token = ElementText(tour.body, "PresetTourToken");
        if (!tour_token.empty())
            main(Ptz("RemovePresetTour", "<tptz:PresetTourToken>" + tour_token + "</tptz:PresetTourToken>"));

        main("<trt:CreateProfile><trt:Name>Mine</trt:Name><trt:Token>MyToken</trt:Token></trt:CreateProfile>");
        main("<trt:AddVideoEncoderConfiguration><trt:ProfileToken>MyToken</trt:ProfileToken>"
             "<trt:ConfigurationToken>VideoEncoderConfiguration0_0</trt:ConfigurationToken>"
             "</trt:AddVideoEncoderConfiguration>");
        main("<trt:GetProfiles/>");
        main("<trt:DeleteProfile><trt:ProfileToken>MyToken</trt:ProfileToken></trt:DeleteProfile>");

        Reply sub = main("<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address " + std::string(kWsa) +
                         ">http://127.0.0.9:8080/notify</wsa:Address></wsnt:ConsumerReference>"
                         "<wsnt:InitialTerminationTime>PT10S</wsnt:InitialTerminationTime></wsnt:Subscribe>");
        std::string sub_path = PathOf(ElementText(sub.body, "Address"));
        if (!sub_path.empty()) {
            event(sub_path, "<wsnt:Renew><wsnt:TerminationTime>PT20S</wsnt:TerminationTime></wsnt:Renew>");
            event(sub_path, "<wsnt:Unsubscribe/>");
        }
        Reply pull = main(CreatePullPointBody("", "PT10S"));
        std::string pull_path = PathOf(ElementText(pull.body, "Address"));
        if (!pull_path.empty()) {
            event(pull_path, PullBody(4));
            event(pull_path, "<tev:SetSynchronizationPoint/>");
            event(pull_path, PullBody(4));
            event(pull_path, "<wsnt:Unsubscribe/>");
        }
        return failed->empty();
    }
};

TEST_F(SharedTablesTest, BothPortsAndTheHostShareEveryTableSafely) {
    std::atomic<bool> done{false};
    std::thread event_port([&] {
        while (!done) ONVIF_EventServer(listen_fd, &dc);
    });
    // the host's own duties on the same tables
    std::thread host([&] {
        for (uint32_t flips = 0; !done; flips++) {
            HostExpireSubscriptions(&dc, time(nullptr));
            __atomic_store_n(&dc.motion_state, flips & 1u, __ATOMIC_RELEASE);
            __atomic_store_n(&dc.input_state, (flips >> 1) & 1u, __ATOMIC_RELEASE);
            usleep(2000);
        }
    });
    std::vector<std::string> failures(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++)
        workers.emplace_back([&, w] {
            for (int round = 0; round < kRounds && Round(w, &failures[w]); round++) {
            }
        });
    for (std::thread &t : workers) t.join();
    done = true;
    host.join();
    event_port.join();

    for (int w = 0; w < kWorkers; w++) EXPECT_EQ(failures[w], "") << "worker " << w;
    // every worker took back what it made
    Reply users = Call(AuthEnvelope("<tds:GetUsers/>"));
    for (int w = 0; w < kWorkers; w++) EXPECT_EQ(users.body.find("user" + std::to_string(w)), std::string::npos);
    Reply presets = Call(AuthEnvelope(Ptz("GetPresets", "")));
    EXPECT_FALSE(HasElement(presets.body, "Preset")) << presets.body;
    Reply profiles = Call(AuthEnvelope("<trt:GetProfiles/>"));
    EXPECT_EQ(profiles.body.find("MyToken"), std::string::npos);
    pthread_mutex_lock(&dc.pull_points_lock);
    for (const PullPointEntry &p : dc.pull_points) EXPECT_EQ(p.id, 0u);
    pthread_mutex_unlock(&dc.pull_points_lock);
    pthread_mutex_lock(&dc.subscriptions_lock);
    for (const SubscriptionEntry &s : dc.subscriptions) EXPECT_EQ(s.id, 0u);
    EXPECT_EQ(dc.subscription_count, 0);
    pthread_mutex_unlock(&dc.subscriptions_lock);
}

}  // namespace
