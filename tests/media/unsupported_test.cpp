// The unsupported media and replay operations over the wire: each succeeds
// at once with its empty (or nil) answer and no device call; and the fixed
// answers of the media capabilities and the encoder instance count.
#include <string.h>

#include <string>
#include <vector>

#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/request.h"
#include "soapH.h"
#include "tests/support/fixture.h"

namespace {

// The leading space lets Request append the declaration straight after the element name. Only the
// trp operations get it.
const char kReplayNs[] = " xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\"";

// NIL: the engine writes the response's one required member, left NULL, as
// an element without content.
enum Answer { EMPTY, NIL };

// One row per operation. The service prefix is used both in the request and in the expected
// response element, so it must agree with the prefixes written inside content.
struct Unsupported {
    const char *service;  // trt or trp
    const char *operation;
    const char *content;  // the request's members
    Answer answer;
    const char *member;   // the nil member, for NIL
};

const char kSetup[] =
    "<trp:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
    "</tt:Transport></trp:StreamSetup><trp:RecordingToken>rec0</trp:RecordingToken>";
// The configuration token x has none of the known token prefixes, yet the operations taking it are
// expected to succeed, so it cannot have been looked up.
const char kProfileAndConfig[] =
    "<trt:ProfileToken>profile0_0</trt:ProfileToken><trt:ConfigurationToken>x</trt:ConfigurationToken>";
const char kProfile[] = "<trt:ProfileToken>profile0_0</trt:ProfileToken>";
const char kConfig[] = "<trt:ConfigurationToken>x</trt:ConfigurationToken>";

// Both table-driven tests run over these rows, so a new unsupported operation needs only a row
// here. An EMPTY row has no member name; a NIL row must have one, because it is joined into the
// expected text.
const Unsupported kUnsupported[] = {
    {"trp", "GetReplayUri", kSetup, NIL, "Uri"},
    {"trp", "GetServiceCapabilities", "", NIL, "Capabilities"},
    {"trp", "GetReplayConfiguration", "", NIL, "Configuration"},
    {"trp", "SetReplayConfiguration",
     "<trp:Configuration><tt:SessionTimeout>PT1M</tt:SessionTimeout></trp:Configuration>", EMPTY, nullptr},
    {"trt", "AddPTZConfiguration", kProfileAndConfig, EMPTY, nullptr},
    {"trt", "AddAudioOutputConfiguration", kProfileAndConfig, EMPTY, nullptr},
    {"trt", "AddAudioDecoderConfiguration", kProfileAndConfig, EMPTY, nullptr},
    {"trt", "RemovePTZConfiguration", kProfile, EMPTY, nullptr},
    {"trt", "RemoveVideoAnalyticsConfiguration", kProfile, EMPTY, nullptr},
    {"trt", "RemoveMetadataConfiguration", kProfile, EMPTY, nullptr},
    {"trt", "RemoveAudioOutputConfiguration", kProfile, EMPTY, nullptr},
    {"trt", "RemoveAudioDecoderConfiguration", kProfile, EMPTY, nullptr},
    {"trt", "GetVideoAnalyticsConfigurations", "", EMPTY, nullptr},
    {"trt", "GetMetadataConfigurations", "", EMPTY, nullptr},
    {"trt", "GetVideoAnalyticsConfiguration", kConfig, NIL, "Configuration"},
    {"trt", "GetMetadataConfiguration", kConfig, NIL, "Configuration"},
    {"trt", "GetCompatibleVideoAnalyticsConfigurations", kProfile, EMPTY, nullptr},
    {"trt", "GetCompatibleAudioOutputConfigurations", kProfile, EMPTY, nullptr},
    {"trt", "GetCompatibleAudioDecoderConfigurations", kProfile, EMPTY, nullptr},
    {"trt", "SetVideoAnalyticsConfiguration",
     "<trt:Configuration token=\"VideoAnalyticsToken0\"><tt:Name>a</tt:Name><tt:UseCount>1</tt:UseCount>"
     "<tt:AnalyticsEngineConfiguration/><tt:RuleEngineConfiguration/></trt:Configuration>"
     "<trt:ForcePersistence>true</trt:ForcePersistence>",
     EMPTY, nullptr},
    {"trt", "SetAudioDecoderConfiguration",
     "<trt:Configuration token=\"G711\"><tt:Name>G711</tt:Name><tt:UseCount>1</tt:UseCount></trt:Configuration>"
     "<trt:ForcePersistence>true</trt:ForcePersistence>",
     EMPTY, nullptr},
    {"trt", "GetMetadataConfigurationOptions", "", NIL, "Options"},
    {"trt", "GetAudioDecoderConfigurationOptions", "", NIL, "Options"},
};

// Joins the parts into one operation element: trt and GetProfileX with the content c would give
// <trt:GetProfileX>c</trt:GetProfileX>. The envelope is signed, so the request passes the digest
// check.
std::string Request(const Unsupported &u) {
    std::string el = std::string(u.service) + ":" + u.operation;
    std::string ns = strcmp(u.service, "trp") == 0 ? kReplayNs : "";
    return AuthEnvelope("<" + el + ns + ">" + u.content + "</" + el + ">");
}

// The response element's content, "" for <x/> and <x></x>.
std::string ResponseContent(const std::string &body, const std::string &element) {
    // Searches for the start of the tag, so attributes after the name do no harm. The Response
    // suffix in the caller's name keeps GetMetadataConfigurationResponse from matching the plural
    // GetMetadataConfigurationsResponse.
    size_t open = body.find("<" + element);
    // A marker in place of "", since an empty string is the expected content of an EMPTY answer
    // and would hide a missing element.
    if (open == std::string::npos) return "<missing>";
    size_t end = body.find('>', open);
    if (end == std::string::npos) return "<missing>";
    // A self-closed tag has no closing tag to look for.
    if (body[end - 1] == '/') return "";
    size_t close = body.find("</" + element + ">", end);
    // For <a>xy</a> the opening tag ends at 2 and the closing one starts at 5, so 5 - 2 - 1 = 2
    // characters are taken from position 3.
    return close == std::string::npos ? "<missing>" : body.substr(end + 1, close - end - 1);
}

// The digest check reads the two authentication records on every request.
std::vector<DmsStoreCall> DeviceCallsBeyondTheDigestCheck() {
    std::vector<DmsStoreCall> out;
    for (const DmsStoreCall &c : DmsStoreCalls())
        if (c.command != DMS_NET_GET_ONVIF_CFG && c.command != DMS_NET_GET_USER_CFG) out.push_back(c);
    return out;
}

class UnsupportedTest : public DeviceTest {};

TEST_F(UnsupportedTest, EveryUnsupportedOperationAnswersEmptyOrNilWithoutTouchingTheDevice) {
    for (const Unsupported &u : kUnsupported) {
        SCOPED_TRACE(u.operation);
        // Cleared for each row, so that a device call is reported under the operation that made
        // it.
        DmsStoreClearCalls();
        Reply r = Call(Request(u));
        ASSERT_EQ(r.status, 200) << r.body;
        std::string content = ResponseContent(r.body, std::string(u.service) + ":" + u.operation + "Response");
        // A NIL answer is the bare member element: GetMetadataConfiguration gives
        // <trt:Configuration/>.
        if (u.answer == EMPTY)
            EXPECT_EQ(content, "");
        else
            EXPECT_EQ(content, std::string("<") + u.service + ":" + u.member + "/>");
        EXPECT_TRUE(DeviceCallsBeyondTheDigestCheck().empty());
    }
}

TEST_F(UnsupportedTest, UnsupportedSettersChangeNothingAndStandBehindTheDigestGate) {
    // This operation is not in the table. Its answer is taken before and after all the unsupported
    // ones have run, as a probe for a change they might have made.
    Reply before = Call(AuthEnvelope("<trt:GetCompatibleMetadataConfigurations/>"));
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(ResponseContent(Call(AuthEnvelope("<trt:GetMetadataConfigurations/>")).body,
                              "trt:GetMetadataConfigurationsResponse"),
              "");
    for (const Unsupported &u : kUnsupported) ASSERT_EQ(Call(Request(u)).status, 200) << u.operation;
    // Compares the whole body, which works only as long as the answer holds nothing that varies
    // from one request to the next.
    EXPECT_EQ(Call(AuthEnvelope("<trt:GetCompatibleMetadataConfigurations/>")).body, before.body);

    // Neither envelope has a security header. Operations that do nothing are refused all the same,
    // and AddPTZConfiguration without its members gets NotAuthorized, not a complaint about the
    // missing tokens.
    std::string anonymous = Envelope(std::string("<trp:GetServiceCapabilities") + kReplayNs + "/>");
    EXPECT_EQ(Call(anonymous).status, 400);
    EXPECT_NE(Call(Envelope("<trt:AddPTZConfiguration/>")).body.find("ter:NotAuthorized"), std::string::npos);
}

// Every profile GetProfiles can list: two fixed ones per channel and the client's own.
TEST_F(UnsupportedTest, MediaCapabilitiesCountEveryProfileTheListCanHold) {
    // The fixture starts with one channel, so the limit is 2 * 1 + 1 = 3.
    Reply r = Call(AuthEnvelope("<trt:GetServiceCapabilities/>"));
    ASSERT_EQ(r.status, 200) << r.body;
    for (const char *attr : {"MaximumNumberOfProfiles=\"3\"", "RTPMulticast=\"false\"", "RTP_TCP=\"true\"",
                             "RTP_RTSP_TCP=\"true\"", "NonAggregateControl=\"false\"", "SnapshotUri=\"true\"",
                             "Rotation=\"false\""})
        EXPECT_NE(r.body.find(attr), std::string::npos) << attr << "\n" << r.body;
    // The optional attribute is expected to be left out altogether, not written as false.
    EXPECT_EQ(r.body.find("VideoSourceMode"), std::string::npos);

    // The count is worked out from the device record on each request: 0, 3 and 16 channels give 1,
    // 7 and 33. Even without channels the client's own profile is counted.
    for (int n : {0, 3, 16}) {
        dc.channel_count = n;
        const std::string want = "MaximumNumberOfProfiles=\"" + std::to_string(2 * n + 1) + "\"";
        EXPECT_NE(Call(AuthEnvelope("<trt:GetServiceCapabilities/>")).body.find(want), std::string::npos) << n;
    }

    // The token "any" names no configuration; the answer is fixed and does not depend on it.
    Reply n = Call(AuthEnvelope("<trt:GetGuaranteedNumberOfVideoEncoderInstances><trt:ConfigurationToken>any"
                                "</trt:ConfigurationToken></trt:GetGuaranteedNumberOfVideoEncoderInstances>"));
    EXPECT_EQ(ElementText(n.body, "TotalNumber"), "2");
    EXPECT_FALSE(HasElement(n.body, "JPEG"));
}

// The dispatcher hands trt:GetAudioOutputs to the device I/O operation, so
// the media one is called directly.
TEST(UnsupportedDirectTest, MediaAudioOutputsIsAnEmptyList) {
    struct soap *soap = soap_new();
    _trt__GetAudioOutputs req;
    _trt__GetAudioOutputsResponse resp;
    // Zeroed first, so the response already reads as an empty list and any entry found below would
    // have been put there by the operation.
    memset(&resp, 0, sizeof resp);
    EXPECT_EQ(__trt__GetAudioOutputs(soap, &req, &resp), 0);
    EXPECT_EQ(resp.__sizeAudioOutputs, 0);
    EXPECT_EQ(resp.AudioOutputs, nullptr);
    soap_free(soap);
}

}  // namespace
