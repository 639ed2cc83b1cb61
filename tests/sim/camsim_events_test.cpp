// Events through the simulated camera, as a raw SOAP client sees them: a
// pull point created on the main port hands out an address on the event
// port of the same interface, which pulls, renews and ends it.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

const char kAddress[] = "127.0.0.43";
const int kEventPort = 60987;

TEST(CamsimEvents, PullPointCreatedOnTheMainPortIsPulledOnTheEventPort) {
    std::string path = CamsimPath();
    ASSERT_FALSE(path.empty());
    int port = FreePort(kAddress);
    ASSERT_GT(port, 0);
    Camsim sim;
    ASSERT_TRUE(sim.Start(path, kAddress, port, kEventPort));
    ASSERT_TRUE(sim.WaitForPort(kAddress, port)) << ReadFile(sim.log);
    ASSERT_TRUE(sim.WaitForPort(kAddress, kEventPort)) << ReadFile(sim.log);

    TokenOptions token;
    token.user = kCamsimUser;
    token.password = kCamsimPassword;
    std::string created = Exchange(
        kAddress, port,
        SoapPost(kAddress, "/onvif/Events",
                 Envelope("<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT60S"
                          "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>",
                          SecurityHeader(token))));
    ASSERT_TRUE(StartsWith(created, "HTTP/1.1 200 OK")) << created;
    EXPECT_TRUE(SchemaValid(created));
    std::string address = ElementText(created, "Address");
    const std::string prefix = std::string("http://") + kAddress + ":60987";
    ASSERT_EQ(address.compare(0, prefix.size(), prefix), 0) << address;
    std::string pull_path = address.substr(prefix.size());
    EXPECT_EQ(pull_path.compare(0, 16, "/onvif/Pull?Idx="), 0) << pull_path;

    const std::string pull = "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>10"
                             "</tev:MessageLimit></tev:PullMessages>";
    std::string first = Exchange(kAddress, kEventPort, SoapPost(kAddress, pull_path, Envelope(pull, SecurityHeader(token))));
    ASSERT_TRUE(StartsWith(first, "HTTP/1.1 200 OK")) << first;
    EXPECT_TRUE(SchemaValid(first));
    EXPECT_NE(first.find("Name=\"IsMotion\" Value=\"false\""), std::string::npos) << first;
    EXPECT_NE(first.find("Name=\"LogicalState\" Value=\"false\""), std::string::npos) << first;
    EXPECT_NE(first.find("PropertyOperation=\"Initialized\""), std::string::npos);
    std::string second = Exchange(kAddress, kEventPort, SoapPost(kAddress, pull_path, Envelope(pull, SecurityHeader(token))));
    EXPECT_NE(second.find("PropertyOperation=\"Changed\""), std::string::npos) << second;

    std::string renewed = Exchange(
        kAddress, kEventPort,
        SoapPost(kAddress, pull_path,
                 Envelope("<wsnt:Renew><wsnt:TerminationTime>PT120S</wsnt:TerminationTime></wsnt:Renew>",
                          SecurityHeader(token))));
    EXPECT_TRUE(StartsWith(renewed, "HTTP/1.1 200 OK")) << renewed;
    EXPECT_TRUE(SchemaValid(renewed));
    std::string ended = Exchange(kAddress, kEventPort,
                                 SoapPost(kAddress, pull_path, Envelope("<wsnt:Unsubscribe/>", SecurityHeader(token))));
    EXPECT_TRUE(StartsWith(ended, "HTTP/1.1 200 OK")) << ended;
    EXPECT_TRUE(SchemaValid(ended));
    std::string gone = Exchange(kAddress, kEventPort, SoapPost(kAddress, pull_path, Envelope(pull, SecurityHeader(token))));
    EXPECT_TRUE(StartsWith(gone, "HTTP/1.1 200 OK")) << gone;
    EXPECT_EQ(gone.find("<tt:Message"), std::string::npos) << gone;

    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

}  // namespace
