// The main-port dispatcher: open entries, the digest gate, the stop
// short-cut, namespace recognition and the envelope version.
#include <string>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

// Adds nothing to DeviceTest and just gives these tests their own group. Most of them send an
// envelope through Call and sort the reply by its text with the three helpers below.
class DispatchTest : public DeviceTest {};

bool NotAuthorized(const Reply &r) { return r.body.find("ter:NotAuthorized") != std::string::npos; }
// This fault means the request got past the digest gate but no operation matched its name and
// namespace.
bool NoMethod(const Reply &r) { return r.body.find("not implemented: method name or namespace") != std::string::npos; }
// an admitted operation answers (with its response, or that it is not built yet)
bool Admitted(const Reply &r) { return !NotAuthorized(r) && !NoMethod(r) && !r.raw.empty(); }

TEST_F(DispatchTest, OpenEntriesNeedNoHeader) {
    for (const char *op : {"GetServiceCapabilities", "GetServices", "GetCapabilities", "GetWsdlUrl", "GetHostname",
                           "GetSystemDateAndTime"}) {
        Reply r = Call(Envelope(std::string("<tds:") + op + "/>"));
        EXPECT_TRUE(Admitted(r)) << op << ": " << r.body;
    }
}

// Each element is sent twice. The refusal without a header must carry status 400, and the accepted
// second try proves that the missing token was the cause, not an unknown element.
TEST_F(DispatchTest, ProtectedEntriesNeedAValidToken) {
    for (const char *el : {"tds:GetDeviceInformation", "tev:GetEventProperties", "tev:CreatePullPointSubscription",
                           "wsnt:Subscribe", "trt:GetProfiles", "tptz:GetNodes"}) {
        std::string body = std::string("<") + el + "/>";
        Reply refused = Call(Envelope(body));
        EXPECT_TRUE(NotAuthorized(refused)) << el;
        EXPECT_EQ(refused.status, 400);
        Reply admitted = Call(AuthEnvelope(body));
        EXPECT_TRUE(Admitted(admitted)) << el << ": " << admitted.body;
    }
}

// The fault is compared as one unbroken string, so a change in element order, prefix or spacing
// fails the test. The 24 compared characters are exactly the length of the expected status line.
TEST_F(DispatchTest, NotAuthorizedFaultReadsExactly) {
    Reply r = Call(Envelope("<tds:GetDeviceInformation/>"));
    const std::string chain =
        "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode>"
        "<SOAP-ENV:Value>ter:NotAuthorized</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code>"
        "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">The action requested requires authorization and the "
        "sender is not authorized</SOAP-ENV:Text></SOAP-ENV:Reason>";
    EXPECT_NE(r.body.find(chain), std::string::npos) << r.body;
    EXPECT_EQ(r.raw.compare(0, 24, "HTTP/1.1 400 Bad Request"), 0);
}

// Each call turns off one of the two switches and leaves the other on, so either one being off is
// enough to admit a request without a token.
TEST_F(DispatchTest, SwitchedOffAuthenticationAdmitsEverything) {
    SetDeviceAuthentication(false, true);
    EXPECT_TRUE(Admitted(Call(Envelope("<tds:GetDeviceInformation/>"))));
    SetDeviceAuthentication(true, false);
    EXPECT_TRUE(Admitted(Call(Envelope("<tds:GetDeviceInformation/>"))));
}

// The namespace decides, not the prefix: both dev: and a default namespace reach the open entry.
// The unknown namespace gets NotAuthorized without a token and the no-method fault with one, so
// the gate comes before the final lookup.
TEST_F(DispatchTest, ClientPrefixIsRecognisedThroughItsNamespace) {
    std::string own =
        "<dev:GetServices xmlns:dev=\"http://www.onvif.org/ver10/device/wsdl\"/>";
    EXPECT_TRUE(Admitted(Call(Envelope(own))));
    std::string deflt = "<GetServices xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>";
    EXPECT_TRUE(Admitted(Call(Envelope(deflt))));

    // an unknown namespace or an undeclared prefix matches no open entry: the gate
    std::string unknown = "<x:GetServices xmlns:x=\"urn:example:not-onvif\"/>";
    EXPECT_TRUE(NotAuthorized(Call(Envelope(unknown))));
    EXPECT_TRUE(NoMethod(Call(AuthEnvelope(unknown))));
    Reply undeclared = Call(AuthEnvelope("<zz:GetServices/>"));
    EXPECT_TRUE(undeclared.raw.find("400 Bad Request") != std::string::npos) << undeclared.raw;
}

TEST_F(DispatchTest, SharedElementsGoToTheFirstService) {
    // trt:GetVideoSources is answered by the device I/O implementation
    Reply r = Call(AuthEnvelope("<trt:GetVideoSources/>"));
    EXPECT_TRUE(r.body.find("__tmd__GetVideoSources") != std::string::npos ||
                r.body.find("GetVideoSourcesResponse") != std::string::npos)
        << r.body;
}

// The request names no channel, so the stop goes to channel 0 with parameter 0. Success here is
// result 0 with an empty reply, which is why Admitted, which demands a non-empty one, is not used.
TEST_F(DispatchTest, StopRequestStopsChannelZeroAndSendsNothing) {
    DmsStoreClearActions();
    testing::internal::CaptureStdout();
    Reply r = Call(AuthEnvelope("<tptz10:StopRequest/>"));
    // Capture ends before the first check, because gtest prints its failure messages to stdout and
    // they would otherwise land in the captured text.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.raw.empty());
    EXPECT_FALSE(r.closed_by_library);
    EXPECT_NE(out.find("Onvif_StopRequest  ======PTZ stop======"), std::string::npos);
    auto actions = DmsStoreActions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].command, DMS_NET_CMD_PTZ_CONTROL);
    EXPECT_EQ(actions[0].channel, 0);
    DMS_PTZ_CONTROL sent;
    ASSERT_EQ(actions[0].sent.size(), sizeof sent);
    memcpy(&sent, actions[0].sent.data(), sizeof sent);
    EXPECT_EQ(sent.command, (uint32_t)DMS_PTZ_CMD_STOP);
    EXPECT_EQ(sent.parameter, 0);
}

// The gate also guards the stop short-cut: without a token the reply is the fault, and no action
// reaches the device.
TEST_F(DispatchTest, StopRequestWithoutCredentialsStopsNothing) {
    DmsStoreClearActions();
    Reply r = Call(Envelope("<tptz:StopRequest/>"));
    EXPECT_TRUE(NotAuthorized(r));
    EXPECT_TRUE(DmsStoreActions().empty());
}

// The three bodies are an open entry, a protected one and an unknown one, each sent with a good
// and a wrong password. The check for a non-empty reply comes first because an empty one would
// pass the search without proving anything.
TEST_F(DispatchTest, RepliesNeverEchoTheClientsSecurityHeader) {
    for (const char *body : {"<tds:GetServices/>", "<tds:GetDeviceInformation/>", "<tds:NoSuchOperation/>"}) {
        Reply ok = Call(AuthEnvelope(body));
        EXPECT_FALSE(ok.raw.empty());
        EXPECT_EQ(ok.body.find("UsernameToken"), std::string::npos) << body << ": " << ok.body;
        TokenOptions bad;
        bad.password = "wrong";
        Reply refused = Call(Envelope(body, SecurityHeader(bad)));
        EXPECT_EQ(refused.body.find("UsernameToken"), std::string::npos) << body;
    }
}

// The request carries no token, so the tag line must appear even for a request that the gate turns
// away. The tag is printed with its prefix.
TEST_F(DispatchTest, EveryRequestPrintsItsTagFirst) {
    testing::internal::CaptureStdout();
    Call(Envelope("<tds:GetDeviceInformation/>"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*********soap->tag:tds:GetDeviceInformation********"), std::string::npos);
}

// GetServices is an open entry, so the refusal cannot come from the missing token; it is caused by
// the SOAP 1.1 envelope namespace. The absent GetServicesResponse shows that no normal answer was
// sent along with the fault.
TEST_F(DispatchTest, Soap11EnvelopeIsRefusedWithVersionMismatch) {
    std::string v11 =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body><tds:GetServices/></s:Body></s:Envelope>";
    Reply r = Call(v11);
    EXPECT_NE(r.body.find("VersionMismatch"), std::string::npos) << r.raw;
    EXPECT_EQ(r.body.find("GetServicesResponse"), std::string::npos);
}

}  // namespace
