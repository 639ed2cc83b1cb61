// End to end: starts the onvif-camsim binary on a loopback address of its own
// (127.0.0.41, a free main port, the event port 60987), speaks raw HTTP to
// both ports, checks its SOAP replies against the schemas, and stops it with
// SIGTERM. The binary comes from CamsimPath() (tests/support/camsim.h).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/schema.h"

namespace {

const char kAddress[] = "127.0.0.41";
const int kEventPort = 60987;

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
    ASSERT_TRUE(sim.WaitForPort(kAddress, port)) << ReadFile(sim.log);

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

}  // namespace
