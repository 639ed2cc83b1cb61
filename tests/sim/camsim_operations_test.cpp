// Through the simulated camera, as a raw SOAP client sees it: every built
// operation of the device core and the media main road answers its own
// response element to an authenticated request, and the replies pass the
// schemas. One camera runs the whole sequence, reboot and factory default last.
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

// Sends a fixed table of SOAP bodies, one at a time, to a camera process started for the test and
// judges each reply by its status line, its response element and its schema. The row order
// matters: later rows use the account and the profile that earlier rows create, and both are
// deleted again before the end. The checks inside the loop are non-fatal, so one failing operation
// does not hide the results of those after it.
const char kAddress[] = "127.0.0.42";

// The body is an owned string because many rows are joined at run time from shared fragments,
// while the response name is a literal.
struct Step {
    const char *response;  // the qualified response element expected
    std::string body;
};

// Builds a request on the profile "mine". A null config_token leaves that element out, which is
// the shape the Remove operations and DeleteProfile use: ProfileOp("DeleteProfile", nullptr) holds
// nothing but the ProfileToken.
std::string ProfileOp(const char *op, const char *config_token) {
    std::string s = std::string("<trt:") + op + "><trt:ProfileToken>mine</trt:ProfileToken>";
    if (config_token) s += std::string("<trt:ConfigurationToken>") + config_token + "</trt:ConfigurationToken>";
    return s + "</trt:" + op + ">";
}

TEST(CamsimOperations, BuiltOperationsAnswerThroughTheCamera) {
    std::string path = CamsimPath();
    ASSERT_FALSE(path.empty());
    int port = FreePort(kAddress);
    ASSERT_GT(port, 0);
    Camsim sim;
    ASSERT_TRUE(sim.Start(path, kAddress, port, 60987));
    ASSERT_TRUE(sim.WaitUntilServing()) << ReadFile(sim.log);

    const std::string date =
        "<tds:UTCDateTime><tt:Time><tt:Hour>10</tt:Hour><tt:Minute>30</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
        "<tt:Date><tt:Year>2026</tt:Year><tt:Month>12</tt:Month><tt:Day>27</tt:Day></tt:Date></tds:UTCDateTime>";
    const std::string user = "<tt:Username>operator1</tt:Username><tt:Password>pw-1</tt:Password>"
                             "<tt:UserLevel>Operator</tt:UserLevel>";
    const Step steps[] = {
        {"tds:GetSystemDateAndTimeResponse", "<tds:GetSystemDateAndTime/>"},
        {"tds:GetServicesResponse", "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"},
        {"tds:GetServiceCapabilitiesResponse", "<tds:GetServiceCapabilities/>"},
        {"tds:GetCapabilitiesResponse", "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"},
        {"tds:GetWsdlUrlResponse", "<tds:GetWsdlUrl/>"},
        {"tds:GetDeviceInformationResponse", "<tds:GetDeviceInformation/>"},
        {"tds:SetSystemDateAndTimeResponse",
         "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
         "</tds:DaylightSavings><tds:TimeZone><tt:TZ>CST-8</tt:TZ></tds:TimeZone>" + date + "</tds:SetSystemDateAndTime>"},
        {"tds:GetUsersResponse", "<tds:GetUsers/>"},
        {"tds:CreateUsersResponse", "<tds:CreateUsers><tds:User>" + user + "</tds:User></tds:CreateUsers>"},
        {"tds:SetUserResponse", "<tds:SetUser><tds:User>" + user + "</tds:User></tds:SetUser>"},
        {"tds:DeleteUsersResponse", "<tds:DeleteUsers><tds:Username>operator1</tds:Username></tds:DeleteUsers>"},
        {"tds:GetSystemLogResponse", "<tds:GetSystemLog><tds:LogType>System</tds:LogType></tds:GetSystemLog>"},
        {"trt:GetProfilesResponse", "<trt:GetProfiles/>"},
        {"trt:GetProfileResponse", "<trt:GetProfile><trt:ProfileToken>profile0_1</trt:ProfileToken></trt:GetProfile>"},
        {"trt:CreateProfileResponse", "<trt:CreateProfile><trt:Name>mine</trt:Name><trt:Token>mine</trt:Token></trt:CreateProfile>"},
        {"trt:AddVideoSourceConfigurationResponse", ProfileOp("AddVideoSourceConfiguration", "VideoSourceConfiguration0")},
        {"trt:AddVideoEncoderConfigurationResponse", ProfileOp("AddVideoEncoderConfiguration", "VideoEncoderConfiguration0_1")},
        {"trt:AddAudioSourceConfigurationResponse", ProfileOp("AddAudioSourceConfiguration", "AudioSourceConfiguration0")},
        {"trt:AddAudioEncoderConfigurationResponse", ProfileOp("AddAudioEncoderConfiguration", "AudioEncoderConfiguration0")},
        {"trt:GetStreamUriResponse",
         "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
         "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>mine</trt:ProfileToken></trt:GetStreamUri>"},
        {"trt:RemoveAudioEncoderConfigurationResponse", ProfileOp("RemoveAudioEncoderConfiguration", nullptr)},
        {"trt:RemoveAudioSourceConfigurationResponse", ProfileOp("RemoveAudioSourceConfiguration", nullptr)},
        {"trt:RemoveVideoEncoderConfigurationResponse", ProfileOp("RemoveVideoEncoderConfiguration", nullptr)},
        {"trt:RemoveVideoSourceConfigurationResponse", ProfileOp("RemoveVideoSourceConfiguration", nullptr)},
        {"trt:DeleteProfileResponse", ProfileOp("DeleteProfile", nullptr)},
        {"trt:GetSnapshotUriResponse", "<trt:GetSnapshotUri><trt:ProfileToken>profile0_0</trt:ProfileToken></trt:GetSnapshotUri>"},
        {"trt:SetSynchronizationPointResponse",
         "<trt:SetSynchronizationPoint><trt:ProfileToken>profile0_0</trt:ProfileToken></trt:SetSynchronizationPoint>"},
        {"tds:SystemRebootResponse", "<tds:SystemReboot/>"},
        {"tds:SetSystemFactoryDefaultResponse",
         "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Soft</tds:FactoryDefault></tds:SetSystemFactoryDefault>"},
    };
    TokenOptions token;
    token.user = kCamsimUser;
    token.password = kCamsimPassword;
    for (const Step &s : steps) {
        std::string reply =
            Exchange(kAddress, port, SoapPost(kAddress, "/onvif/device_service", Envelope(s.body, SecurityHeader(token))));
        EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << s.response << "\n" << reply;
        EXPECT_NE(reply.find(std::string("<") + s.response), std::string::npos) << reply;
        EXPECT_TRUE(SchemaValid(reply)) << s.response;
    }
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << ReadFile(sim.log);
}

}  // namespace
