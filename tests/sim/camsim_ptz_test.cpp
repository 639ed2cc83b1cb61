// Through the simulated camera with two channels, as PTZ clients of either
// generation send their requests: the older service's stop, absolute target
// and configuration token members, its preset answers and removal, and
// presets and tours stored by several clients at once. The camera's log shows
// the PTZ commands the device took, with their channel.
#include <signal.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

// Drives the PTZ service over HTTP and checks both sides of each request: the SOAP reply and, for
// moves, the commands the camera printed. Member, Op and Profile nest to build a body, with the
// namespace prefix choosing the older service (tptz10) or the newer one (tptz). The fixture's Post
// adds the credentials, validates the reply and cuts out the log lines the request caused. Each
// test must call Start first, since there is no SetUp to do it.
const char kPtzCommandOnChannel1[] = "dms: DMS_NET_CMD_PTZ_CONTROL channel 1 result 0";

// The tests compare exact counts, so a command sent twice fails as well as one not sent.
size_t Count(const std::string &text, const std::string &part) { return Occurrences(text, part); }

// Each test runs a camera of its own, on its own address: ctest runs them at once.
class CamsimPtzTest : public ::testing::Test {
  protected:
    // A fatal assertion here returns from Start alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    void Start(const char *address) {
        // Only the pointer is kept, so the text must outlive the fixture; the tests pass string
        // literals.
        this->address = address;
        // Two channels let a test show that a request for one leaves the other alone. The thread
        // limit of 16 is twice the number of clients the concurrent test starts.
        ASSERT_TRUE(StartCamsimOn(sim, address, &port, {"--channels", "2", "--max-threads", "16"})) << ReadFile(sim.log);
    }
    // Also runs after a failed Start, when there may be no process to stop; hence the pid check.
    void TearDown() override {
        if (sim.pid > 0) EXPECT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
    }

    // The reply's HTTP message; *log gets what the camera printed meanwhile.
    std::string Post(const std::string &body, std::string *log = nullptr) {
        TokenOptions token;
        token.user = kCamsimUser;
        token.password = kCamsimPassword;
        // The log grows over the whole test, so its length is noted before the request and the
        // part after it is returned. With several clients posting at once that part would mix
        // their lines, which is why the concurrent test asks for no log.
        size_t before = ReadFile(sim.log).size();
        std::string reply =
            Exchange(address, port, SoapPost(address, "/onvif/PTZ", Envelope(body, SecurityHeader(token))));
        // Refusals pass through here too, so a fault reply must fit the schemas just as a success
        // must.
        EXPECT_TRUE(SchemaValid(reply)) << body;
        if (log) *log = ReadFile(sim.log).substr(before);
        return reply;
    }

    Camsim sim;
    const char *address = nullptr;
    int port = 0;
};

// The text goes in unescaped, so it can be markup: the move tests pass a whole tt:PanTilt element
// as the value of Velocity or Destination.
std::string Member(const std::string &ns, const std::string &name, const std::string &text) {
    return "<" + ns + ":" + name + ">" + text + "</" + ns + ":" + name + ">";
}

// Wraps members that are already built. Op("tptz10", "Stop", Profile("tptz10")) gives a Stop
// element holding just the profile token.
std::string Op(const std::string &ns, const std::string &op, const std::string &members) {
    return "<" + ns + ":" + op + ">" + members + "</" + ns + ":" + op + ">";
}

// The default profile1_0 leads to channel 1, the one the log text above names. A mix-up with
// channel 0 would show, as it would not if channel 0 were the default.
std::string Profile(const std::string &ns, const char *token = "profile1_0") {
    return Member(ns, "ProfileToken", token);
}

// The steps share one camera, and each Post overwrites log with its own part, so the counts start
// afresh at every request.
TEST_F(CamsimPtzTest, OlderServiceStopsMovesToDestinationAndReadsItsConfigurationToken) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.46"));
    std::string log;
    std::string reply = Post(Op("tptz10", "ContinuousMove",
                                Profile("tptz10") + Member("tptz10", "Velocity", "<tt:PanTilt x=\"0.5\" y=\"0\"/>")),
                             &log);
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_EQ(Count(log, kPtzCommandOnChannel1), 1u) << log;
    // A positive x of 0.5 must come out as a move to the right.
    EXPECT_NE(log.find("======PTZ right======"), std::string::npos) << log;

    // the camera keeps moving until this stop, answered like any operation
    reply = Post(Op("tptz10", "Stop", Profile("tptz10")), &log);
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("<tptz10:StopResponse"), std::string::npos) << reply;
    // One and not two: the command of the move before lies outside this request's part of the log.
    EXPECT_EQ(Count(log, kPtzCommandOnChannel1), 1u) << log;
    EXPECT_NE(log.find("00======PTZ stop======"), std::string::npos) << log;

    // a nudge: the direction command and its stop
    reply = Post(Op("tptz10", "AbsoluteMove",
                    Profile("tptz10") + Member("tptz10", "Destination", "<tt:PanTilt x=\"-0.5\" y=\"0\"/>")),
                 &log);
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_EQ(Count(log, kPtzCommandOnChannel1), 2u) << log;

    // The name "x" is not the token of the expected configuration, so the right answer has to come
    // from ConfigurationToken.
    reply = Post(Op("tptz10", "GetConfiguration",
                    Member("tptz10", "ConfigurationToken", "Qel_ptz_1") + Member("tptz10", "ConfigurationName", "x")));
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("token=\"Qel_ptz_1\""), std::string::npos) << reply;
}

// Stores through the older service, lists through both and removes through the older one, which
// shows that the two share the same presets.
TEST_F(CamsimPtzTest, OlderServiceAnswersTheStoredNumberAndRemovesThePreset) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.47"));
    std::string reply =
        Post(Op("tptz10", "SetPreset", Profile("tptz10") + Member("tptz10", "PresetName", "gate")));
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    // The request carries no token, so the camera picks the number; the first preset on a fresh
    // camera gets 1.
    EXPECT_EQ(ElementText(reply, "PresetToken"), "1") << reply;

    reply = Post(Op("tptz", "GetPresets", Profile("tptz")));
    EXPECT_NE(reply.find("token=\"1\"><tt:Name>gate</tt:Name>"), std::string::npos) << reply;
    // The preset was stored through profile1_0 and must not appear under a profile of the other
    // channel.
    reply = Post(Op("tptz", "GetPresets", Profile("tptz", "profile0_0")));
    EXPECT_FALSE(HasElement(reply, "tptz:Preset")) << "channel 0 has none\n" << reply;

    reply = Post(Op("tptz10", "RemovePreset", Profile("tptz10") + Member("tptz10", "PresetToken", "1")));
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    reply = Post(Op("tptz10", "GetPresets", Profile("tptz10")));
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_FALSE(HasElement(reply, "tptz10:Preset")) << reply;
}

// Two storing requests that both picked the same free number would overwrite each other. The test
// looks for that as a repeated token, a missing name or a wrong total.
TEST_F(CamsimPtzTest, ClientsStoringAtOnceEachKeepTheirPresetAndTour) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.48"));
    // Must stay above 5, the number of tours the camera accepts, or the refusal checks at the end
    // have nothing to see.
    const int kClients = 8;
    // Sized before the threads start, so each writes its own element without a lock and the vector
    // never reallocates under them.
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; i++)
        clients.emplace_back([this, &replies, i] {
            // Even clients use the newer service and odd ones the older, so both compete for
            // numbers in the same channel.
            std::string ns = i % 2 ? "tptz10" : "tptz";
            replies[i] = Post(Op(ns, "SetPreset", Profile(ns) + Member(ns, "PresetName", "client" + std::to_string(i))));
        });
    for (std::thread &t : clients) t.join();
    std::string list = Post(Op("tptz", "GetPresets", Profile("tptz")));
    std::set<std::string> tokens;
    for (int i = 0; i < kClients; i++) {
        ASSERT_TRUE(StartsWith(replies[i], "HTTP/1.1 200 OK")) << replies[i];
        std::string token = ElementText(replies[i], "PresetToken");
        EXPECT_TRUE(tokens.insert(token).second) << token << " answered twice";
        // Ties the token to its owner: if client 3 was answered 5, the list must show token 5
        // directly followed by the name client3.
        EXPECT_NE(list.find("token=\"" + token + "\"><tt:Name>client" + std::to_string(i) + "</tt:Name>"),
                  std::string::npos)
            << "client" << i << "'s preset " << token << " lost\n" << list;
    }
    // Eight names in all, so an entry that belongs to no client is caught too.
    EXPECT_EQ(Count(list, "<tt:Name>"), (size_t)kClients) << list;

    // The joined thread objects have to go first; joining them again in the loop below would
    // throw.
    clients.clear();
    for (int i = 0; i < kClients; i++)
        clients.emplace_back([this, &replies, i] { replies[i] = Post(Op("tptz", "CreatePresetTour", Profile("tptz"))); });
    for (std::thread &t : clients) t.join();
    std::set<std::string> tours;
    int refused = 0;
    // Which clients win is left open. Each reply is either a success with a token not seen before
    // or the TooManyPresetTours fault, and anything else fails.
    for (const std::string &r : replies) {
        if (StartsWith(r, "HTTP/1.1 200 OK"))
            EXPECT_TRUE(tours.insert(ElementText(r, "PresetTourToken")).second) << r;
        else if (r.find("ter:TooManyPresetTours") != std::string::npos)
            refused++;
        else
            ADD_FAILURE() << r;
    }
    EXPECT_EQ(tours, (std::set<std::string>{"tour0", "tour1", "tour2", "tour3", "tour4"}));
    // With eight clients and five tours, three must be refused.
    EXPECT_EQ(refused, kClients - 5);
}

}  // namespace
