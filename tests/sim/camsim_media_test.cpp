// The media service through the simulated camera with one to sixteen
// channels: every channel listed, the client's own profile streaming what it
// holds, settings that read back as written, and the motion rule of a grid
// drawn in single cells (a state file made by the stand-in store in this
// process, handed to the camera). Each test runs cameras on an address of its own.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

// Shared by the cameras of all these tests, unlike the main port, which FreePort picks for each
// camera's address.
const int kEventPort = 60987;
const char kTan[] = "http://www.onvif.org/ver20/analytics/wsdl";

// Counts plain text, not parsed elements. Callers end the text with a space, so "<trt:Profiles "
// matches only opening tags that carry attributes, never a closing tag or a longer name.
size_t Count(const std::string &xml, const std::string &open) {
    size_t n = 0;
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) n++;
    return n;
}

// The text goes in as it is, without escaping, so it may itself be markup, but a literal & or <
// must already be escaped.
std::string Tag(const std::string &name, const std::string &text) {
    return "<trt:" + name + ">" + text + "</trt:" + name + ">";
}

// One camera, started with the extra arguments, spoken to as its account.
class Camera {
  public:
    // A constructor can't use ASSERT, so a failed start is only recorded: a test must check
    // started() before its first call. With a directory given, the configuration file has to be
    // written before Start, and the log is kept beside it.
    Camera(const char *address, const std::vector<std::string> &extra, const std::string &dir = "")
        : address_(address) {
        sim_.dir = dir;
        if (!dir.empty()) {
            sim_.config = dir + "/camsim.conf";
            sim_.log = dir + "/camsim.log";
            FILE *f = fopen(sim_.config.c_str(), "w");
            if (f) {
                fprintf(f, "user=%s\npassword=%s\n", kCamsimUser, kCamsimPassword);
                fclose(f);
            }
        }
        port_ = FreePort(address);
        // The chain stops at the first failure: no process is started without a port, and the wait
        // begins only after a successful Start.
        started_ = port_ > 0 && sim_.Start(CamsimPath(), address, port_, kEventPort, extra) &&
                   sim_.WaitUntilServing();
    }
    bool started() const { return started_; }
    std::string log() const { return ReadFile(sim_.log); }
    // Returns the whole HTTP reply, status line included, which is what Ok() and the 400 check
    // look at. A security header is built anew for each call from the same account that the
    // constructor writes to the configuration file.
    std::string Call(const std::string &body, const char *path = "/onvif/Media") {
        TokenOptions token;
        token.user = kCamsimUser;
        token.password = kCamsimPassword;
        return Exchange(address_, port_, SoapPost(address_, path, Envelope(body, SecurityHeader(token))));
    }
    std::string Media(const std::string &op, const std::string &inner = "") {
        return Call("<trt:" + op + ">" + inner + "</trt:" + op + ">");
    }
    // The tan prefix is declared on the operation element, so the inner text may use it without
    // declaring it again. These calls go to a path of their own, not to the media service's
    // default.
    std::string Analytics(const std::string &op, const std::string &inner) {
        return Call("<tan:" + op + " xmlns:tan=\"" + kTan + "\">" + inner + "</tan:" + op + ">", "/onvif/Analytics");
    }
    bool Stop() { return sim_.Stop(SIGTERM, 10000); }

  private:
    // Kept as a bare pointer, so the caller's text must outlive the camera; the tests pass
    // literals or local arrays declared before it.
    const char *address_;
    Camsim sim_;
    int port_ = -1;
    bool started_ = false;
};

bool Ok(const std::string &reply) { return StartsWith(reply, "HTTP/1.1 200 OK"); }

// The reply's status is not checked here, so a refusal shows up only when the caller looks for the
// path in the result.
std::string StreamUri(Camera &cam, const std::string &profile) {
    return ElementText(cam.Media("GetStreamUri", "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                                                 "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>" +
                                                     Tag("ProfileToken", profile)),
                       "Uri");
}

TEST(CamsimMedia, EveryChannelIsServedAndTheClientProfileStreamsWhatItHolds) {
    const char address[] = "127.0.0.91";
    // The four runs share one address one after another, so each camera is stopped at the end of
    // its pass, before the next starts. Sixteen also covers channel numbers of two digits.
    for (int n : {1, 2, 3, 16}) {
        SCOPED_TRACE(std::to_string(n) + " channels");
        Camera cam(address, {"--channels", std::to_string(n)});
        ASSERT_TRUE(cam.started());
        // Tokens count channels from 0, so with 16 channels the last is 15 and its second profile
        // is profile15_1.
        const std::string last = std::to_string(n - 1);

        std::string r = cam.Media("GetProfiles");
        ASSERT_TRUE(Ok(r)) << r.substr(0, 600);
        EXPECT_TRUE(SchemaValid(r));
        // Two fixed profiles a channel, one for each stream: 3 channels give 6.
        EXPECT_EQ(Count(r, "<trt:Profiles "), 2u * n);
        EXPECT_NE(r.find("token=\"profile" + last + "_1\""), std::string::npos);
        EXPECT_NE(r.find("token=\"VideoAnalyticsToken" + last + "\""), std::string::npos);
        r = cam.Media("GetVideoSources");
        EXPECT_TRUE(Ok(r) && SchemaValid(r));
        EXPECT_EQ(Count(r, "<trt:VideoSources "), (size_t)n);
        r = cam.Media("GetVideoSourceConfigurations");
        EXPECT_TRUE(Ok(r) && SchemaValid(r));
        EXPECT_EQ(Count(r, "<trt:Configurations "), (size_t)n);
        r = cam.Media("GetVideoEncoderConfigurations");
        EXPECT_TRUE(Ok(r) && SchemaValid(r));
        EXPECT_EQ(Count(r, "<trt:Configurations "), 2u * n);
        EXPECT_NE(r.find("token=\"VideoEncoderConfiguration" + last + "_1\""), std::string::npos);
        r = cam.Media("GetServiceCapabilities");
        // The fixed profiles plus one for the client: 16 channels give 33. The profile created
        // below takes that last place.
        const std::string most = std::to_string(2 * n + 1);
        EXPECT_NE(r.find("MaximumNumberOfProfiles=\"" + most + "\""), std::string::npos) << r;

        // the client's profile on the last channel's sub stream
        ASSERT_TRUE(Ok(cam.Media("CreateProfile", Tag("Name", "Mine") + Tag("Token", "mine"))));
        // Only the encoder is taken from the last channel; the video source stays channel 0's.
        // With more than one channel the two differ, so the addresses below show that the encoder
        // decides.
        r = cam.Media("AddVideoEncoderConfiguration",
                      Tag("ProfileToken", "mine") + Tag("ConfigurationToken", "VideoEncoderConfiguration" + last + "_1"));
        ASSERT_TRUE(Ok(r)) << r;
        // The stream path counts from 1, channel first and then stream: the sub stream of the last
        // of 16 channels is "162".
        const std::string digits = std::to_string(n) + "2";
        EXPECT_NE(StreamUri(cam, "mine").find("/ucast/" + digits), std::string::npos) << StreamUri(cam, "mine");
        r = cam.Media("GetSnapshotUri", Tag("ProfileToken", "mine"));
        EXPECT_TRUE(Ok(r)) << r;
        // Here the channel counts from 0, unlike in the stream path. The closing & keeps channel 1
        // from matching channel 15.
        EXPECT_NE(ElementText(r, "Uri").find("?channel=" + last + "&"), std::string::npos) << r;
        // what its video source (channel 0's, from CreateProfile) feeds: both streams
        r = cam.Media("GetCompatibleVideoEncoderConfigurations", Tag("ProfileToken", "mine"));
        EXPECT_NE(r.find("token=\"VideoEncoderConfiguration0_0\""), std::string::npos) << r;
        EXPECT_NE(r.find("token=\"VideoEncoderConfiguration0_1\""), std::string::npos) << r;
        r = cam.Media("GetProfiles");
        EXPECT_EQ(Count(r, "<trt:Profiles "), 2u * n + 1) << "up to MaximumNumberOfProfiles " << most;

        // without an encoder, the channel of its video source, main stream
        ASSERT_TRUE(Ok(cam.Media("RemoveVideoEncoderConfiguration", Tag("ProfileToken", "mine"))));
        // The encoder has to go first, as the stream follows it while the profile holds one. Then
        // the source moves from channel 0 to the last, and the path ends in 1 for the main stream,
        // such as "161" for 16 channels.
        ASSERT_TRUE(Ok(cam.Media("AddVideoSourceConfiguration",
                                 Tag("ProfileToken", "mine") +
                                     Tag("ConfigurationToken", "VideoSourceConfiguration" + last))));
        EXPECT_NE(StreamUri(cam, "mine").find("/ucast/" + std::to_string(n) + "1"), std::string::npos);
        EXPECT_TRUE(cam.Stop()) << cam.log();
    }
}

TEST(CamsimMedia, CreateProfileRefusesTokensThatReadAsAnotherProfile) {
    Camera cam("127.0.0.92", {"--channels", "1"});
    ASSERT_TRUE(cam.started());
    // A token can be refused without any such profile existing: this camera has one channel, so
    // profile1_0 names none of its own, and profile_mine has no numbers at all.
    for (const char *token : {"profile_mine", "profile1_0", "profile0_0", "axxonCam"}) {
        std::string r = cam.Media("CreateProfile", Tag("Name", "Mine") + Tag("Token", token));
        EXPECT_EQ(r.find("HTTP/1.1 400"), 0u) << token;
        EXPECT_NE(r.find("ter:ProfileExists"), std::string::npos) << token << r;
    }
    ASSERT_TRUE(Ok(cam.Media("CreateProfile", Tag("Name", "Mine") + Tag("Token", "mine"))));
    std::string r = cam.Media("GetProfile", Tag("ProfileToken", "mine"));
    EXPECT_NE(r.find("fixed=\"false\""), std::string::npos) << r;
    // Nothing was added to the profile, so this is what CreateProfile gives it by itself: channel
    // 0, main stream.
    EXPECT_NE(StreamUri(cam, "mine").find("/ucast/11"), std::string::npos);
    EXPECT_TRUE(cam.Stop()) << cam.log();
}

// The encoder write follows the reply, so the first read may still see the old record.
std::string EncoderOnceWritten(Camera &cam, const std::string &token, const std::string &until) {
    // Reads every 20 ms for up to 10 seconds and returns the last reply even if the text never
    // came, so the caller must still check it. The text must be missing from the old record, or
    // the first read ends the wait too early.
    std::string r;
    for (long end = MonotonicMs() + 10000; MonotonicMs() < end; usleep(20 * 1000)) {
        r = cam.Media("GetVideoEncoderConfiguration", Tag("ConfigurationToken", token));
        if (r.find(until) != std::string::npos) break;
    }
    return r;
}

TEST(CamsimMedia, SettingsReadBackAsWritten) {
    Camera cam("127.0.0.93", {"--channels", "2"});  // the camera's chip is a 3516: at most 25 fps
    ASSERT_TRUE(cam.started());
    const std::string set =
        "<trt:Configuration token=\"VideoEncoderConfiguration1_0\"><tt:Name>VideoEncoderConfiguration1_0</tt:Name>"
        "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1280</tt:Width>"
        "<tt:Height>720</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:RateControl><tt:FrameRateLimit>12"
        "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>2048</tt:BitrateLimit>"
        "</tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
        "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.1.2.3</tt:IPv4Address></tt:Address>"
        "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
        "<tt:SessionTimeout>PT30M</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>true"
        "</trt:ForcePersistence>";
    std::string r = cam.Media("SetVideoEncoderConfiguration", set);
    ASSERT_TRUE(Ok(r)) << r;
    // Matched as one literal, so the reply must have these elements in this order with no white
    // space between them.
    const std::string size = "<tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution>";
    r = EncoderOnceWritten(cam, "VideoEncoderConfiguration1_0", size);
    EXPECT_NE(r.find(size), std::string::npos) << r;
    EXPECT_EQ(ElementText(r, "FrameRateLimit"), "12");
    EXPECT_EQ(ElementText(r, "BitrateLimit"), "2048");
    // No second wait is needed: the read above has already seen the new record.
    r = cam.Media("GetProfile", Tag("ProfileToken", "profile1_0"));
    EXPECT_NE(r.find(size), std::string::npos);
    EXPECT_EQ(ElementText(r, "FrameRateLimit"), "12");
    r = cam.Media("GetProfile", Tag("ProfileToken", "profile0_0"));
    EXPECT_EQ(ElementText(r, "Width"), "1920") << "only channel 1 changed";

    // the metadata configurations' time-out is a duration a client can send back
    r = cam.Media("GetCompatibleMetadataConfigurations", Tag("ProfileToken", "profile0_0"));
    EXPECT_TRUE(SchemaValid(r));
    EXPECT_EQ(ElementText(r, "SessionTimeout"), "P1Y");
    EXPECT_TRUE(cam.Stop()) << cam.log();
}

// Cells run row by row, 44 to a row, lowest bit first. Cell (1, 0) is bit 1 of byte 0; cell (43,
// 35) is number 1583, bit 7 of byte 197. Nothing checks the range: an x of 44 would mark the first
// cell of the next row.
void SetDeviceCell(DMS_MOTION_CFG &m, int x, int y) {
    m.cells[(44 * y + x) / 8] |= (uint8_t)(1 << ((44 * y + x) % 8));
}

// The device's grid is written by this process's stand-in store into a state
// file, which the camera then starts from.
TEST(CamsimMedia, MotionAreasDrawnInSingleCellsSurviveAWriteBack) {
    const char address[] = "127.0.0.94";
    // A writable array, because mkdtemp replaces the X's in place.
    char templ[] = "/tmp/camsim_media_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ, state = dir + "/state.bin";
    DmsStoreConfig config;
    // Channel count, address and account match those the camera is started with below.
    config.channel_count = 3;
    config.wired_address = address;
    config.account_name = kCamsimUser;
    config.account_password = kCamsimPassword;
    config.state_path = state;
    DmsStoreInit(config);
    DMS_MOTION_CFG m;
    // The whole record is read, changed and put back, so only the cells differ from the store's
    // defaults.
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_MOTION_CFG, 2, &m), 0);
    memset(m.cells, 0, sizeof m.cells);
    SetDeviceCell(m, 1, 0);    // block (0, 0), its top-right cell
    // The client's map has one cell for each 2 by 2 block, 22 across and 18 down. This cell falls
    // in block (21, 17), which is 17 * 22 + 21 = 395, the last of 396.
    SetDeviceCell(m, 43, 35);  // the last block, its bottom-right cell
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_MOTION_CFG, 2, m), 0);
    // Saved after the poke and while the state path is still set, so the file holds the drawn
    // cells before the camera opens it.
    ASSERT_EQ(dms_sysnetapi_ioctrl(DMS_CALL_TYPE, DMS_NET_CMD_SAVE_PARAM, 0, nullptr, 0), 0);
    config.state_path.clear();
    DmsStoreInit(config);  // this process lets go of the file

    Camera cam(address, {"--channels", "3", "--state", state}, dir);
    ASSERT_TRUE(cam.started()) << cam.log();
    const std::string token = "<tan:ConfigurationToken>VideoAnalyticsToken2</tan:ConfigurationToken>";
    std::string r = cam.Analytics("GetRules", token);
    ASSERT_TRUE(Ok(r)) << r;
    // In the packed form 00 80 copies one byte, D1 (-47) repeats the next byte 48 times, and 00 10
    // copies the last one. Those six bytes make eight Base64 characters without padding.
    const std::string read = ItemValue(r, "ActiveCells");
    // map cells 0 and 395: bytes 0x80, 48 zeros and 0x10, packed 00 80 D1 00 00 10
    EXPECT_EQ(read, "AIDRAAAQ");
    // Profile tokens end in the stream number, yet the sub stream's profile shows the same map:
    // both belong to channel 2.
    EXPECT_EQ(ItemValue(cam.Media("GetProfile", Tag("ProfileToken", "profile2_1")), "ActiveCells"), read);

    // Sends back exactly what was read, as a client does when it saves a rule unchanged. Comparing
    // the maps afterwards shows that the same blocks stay marked, not which cells inside them.
    r = cam.Analytics("ModifyRules", token + "<tan:Rule Name=\"MyMotionDetectorRule\" Type=\"tt:CellMotionDetector\">"
                                             "<tt:Parameters><tt:SimpleItem Name=\"ActiveCells\" Value=\"" +
                                             read + "\"/></tt:Parameters></tan:Rule>");
    ASSERT_TRUE(Ok(r)) << r;
    EXPECT_EQ(ItemValue(cam.Analytics("GetRules", token), "ActiveCells"), read);
    // The write named channel 2's token only, so another channel is read to see that its map was
    // left alone.
    const std::string other = "<tan:ConfigurationToken>VideoAnalyticsToken0</tan:ConfigurationToken>";
    EXPECT_EQ(ItemValue(cam.Analytics("GetRules", other), "ActiveCells"), "0P8A8A==") << "channel 0 as it was";
    EXPECT_TRUE(cam.Stop()) << cam.log();
}

}  // namespace
