// Video encoder configurations through the simulated camera: the readers'
// token rules, the options built from the encoder support record with the
// frame-rate caps, and SetVideoEncoderConfiguration: which fields it takes,
// what it refuses, that the device sees the write only once the whole reply
// has gone out, and that a refused or failed Set writes nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "media/video_encoder_config.h"
#include "sim/dms_store.h"
#include "sim/host.h"
#include "tests/support/fixture.h"
#include "tests/support/media_support.h"

// Watches the device call: when the encoder record is written, how many
// reply bytes wait for the client and whether the library's end is closed.
namespace watch {
// Both are -1 while no request is watched; ServeHoldingReply sets them around its one call.
int client_fd = -1, library_fd = -1;
// Stays -1 when no encoder write came by or the byte count could not be read, so neither can pass
// for a real count.
int pending_at_write = -1;
bool closed_at_write = false;
// Counts every call that passes, watched or not. A test compares it before and after to prove that
// this wrapper is really in the path.
int calls = 0;
}  // namespace watch

// Takes the place of the device call of the same name, notes the state of the sockets and hands
// the call on, so the simulated store still answers it. The lookup with RTLD_NEXT finds the
// definition behind this one; a direct call by name would only recurse.
extern "C" int dms_sysnetapi_ioctrl(int type, unsigned int command, int channel, void *record, int length) {
    typedef int (*Fn)(int, unsigned int, int, void *, int);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dms_sysnetapi_ioctrl"));
    watch::calls++;
    if (command == DMS_NET_SET_ENCODER_CFG && watch::client_fd >= 0) {
        int n = -1;
        // Asks how many bytes wait unread at the client's end. As nobody reads during the call,
        // this is all the library has sent so far.
        if (ioctl(watch::client_fd, FIONREAD, &n) != 0) n = -1;
        watch::pending_at_write = n;
        // The query fails on a descriptor that is no longer open, so -1 means the library's end
        // was closed before the write.
        watch::closed_at_write = fcntl(watch::library_fd, F_GETFD) == -1;
    }
    return next(type, command, channel, record, length);
}

namespace {

size_t Count(const std::string &xml, const std::string &open) {
    size_t n = 0;
    // The search goes on one character after each hit, so the text is matched literally and
    // overlapping hits would count too.
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) n++;
    return n;
}

// Zero could not serve as the marker, because a GovLength of 0 is itself a case that must be sent
// and refused.
const int kNoH264 = -1000;  // a GovLength that leaves the H264 block out

// The defaults address the main stream of channel 0 and send only encoding and quality. A test
// adds a size, rate control or H264 block as it needs, so a case shows just what it is about.
struct SetRequest {
    std::string token = "VideoEncoderConfiguration0_0";
    // The name matters beyond display: when the token lacks the prefix, the channel and stream are
    // taken from a name that has it.
    std::string name = "VideoEncoderConfiguration0_0";
    std::string encoding = "H264";
    std::string quality = "3";
    int width = 0, height = 0;  // 0: no Resolution
    // A flag of its own rather than a test of the numbers, so that a frame rate of 0 can be sent.
    bool rate = false;
    int fps = 0, kbps = 0;
    int gov = kNoH264;
    std::string profile = "Main";
};

std::string SetBody(const SetRequest &q) {
    // Assembles the request in the order the elements have in the ONVIF schema. Encoding, quality,
    // multicast and timeout are present in each request; the size depends on the width, the rate
    // control on its flag and the H264 block on the GovLength marker.
    std::string s = "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"" + q.token + "\"><tt:Name>" +
                    q.name + "</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>" + q.encoding + "</tt:Encoding>";
    if (q.width)
        s += "<tt:Resolution><tt:Width>" + std::to_string(q.width) + "</tt:Width><tt:Height>" +
             std::to_string(q.height) + "</tt:Height></tt:Resolution>";
    s += "<tt:Quality>" + q.quality + "</tt:Quality>";
    if (q.rate)
        s += "<tt:RateControl><tt:FrameRateLimit>" + std::to_string(q.fps) +
             "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>" +
             std::to_string(q.kbps) + "</tt:BitrateLimit></tt:RateControl>";
    if (q.gov != kNoH264)
        s += "<tt:H264><tt:GovLength>" + std::to_string(q.gov) + "</tt:GovLength><tt:H264Profile>" + q.profile +
             "</tt:H264Profile></tt:H264>";
    s += "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.1.2.3</tt:IPv4Address></tt:Address>"
         "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
         "<tt:SessionTimeout>PT30M</tt:SessionTimeout></trt:Configuration>"
         "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>";
    return s;
}

class VideoEncodersTest : public MediaTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dc.chip_type = 0;  // no frame-rate cap unless a test sets one
    }
    Reply Set(const SetRequest &q) { return Call(AuthEnvelope(SetBody(q))); }
    // Reads the record straight from the store and not through the library, so a test sees what
    // the device holds. The record is zeroed first because whole records are compared byte by
    // byte, and leftovers from the stack would upset that.
    DMS_ENCODER_CFG Encoder(int channel = 0) {
        DMS_ENCODER_CFG enc;
        memset(&enc, 0, sizeof enc);
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_ENCODER_CFG, channel, &enc), 0);
        return enc;
    }
    // Reads channel 0's support record, lets the caller alter it and puts it back, so whatever the
    // change does not mention keeps its stored value. The store files the record under the command
    // that reads it, hence the GET in the poke.
    template <class Fn> void ChangeSupport(Fn change) {
        DMS_ENCODER_SUPPORT sup;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ENCODER_SUPPORT, 0, &sup), 0);
        change(sup);
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ENCODER_SUPPORT, 0, sup), 0);
    }
    // Device calls that write: the encoder record and the save command.
    std::vector<DmsStoreCall> Writes() {
        // Reads are dropped and the order is kept, so an empty result means that the request
        // changed nothing on the device.
        std::vector<DmsStoreCall> out;
        for (const DmsStoreCall &c : DmsStoreCalls())
            if (c.command == DMS_NET_SET_ENCODER_CFG || c.command == DMS_NET_CMD_SAVE_PARAM) out.push_back(c);
        return out;
    }
};

// ---- readers ----

TEST_F(VideoEncodersTest, ListShowsMainBeforeSubForEveryChannel) {
    SetChannels(2);
    Reply r = Op("GetVideoEncoderConfigurations");
    ASSERT_EQ(r.status, 200) << r.body;
    size_t a = r.body.find("token=\"VideoEncoderConfiguration0_0\""), b = r.body.find("token=\"VideoEncoderConfiguration0_1\"");
    size_t c = r.body.find("token=\"VideoEncoderConfiguration1_0\""), d = r.body.find("token=\"VideoEncoderConfiguration1_1\"");
    // Checking only the last position is enough: npos is the largest value, so if one of the
    // others were missing, the chain of comparisons below would fail.
    ASSERT_NE(d, std::string::npos) << r.body;
    EXPECT_TRUE(a < b && b < c && c < d);
    // Two channels with two streams each give four configurations.
    EXPECT_EQ(Count(r.body, "<tt:UseCount>1</tt:UseCount>"), 4u);
    // the store's main stream: 1920x1080, 4096 kbit/s, level 1, GOP 50, 25 fps
    EXPECT_NE(r.body.find("<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080"
                          "</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:RateControl><tt:FrameRateLimit>25"
                          "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile>"),
              std::string::npos);

    // Tries an odd count and a large one; the last token must carry n - 1, as channels count from
    // 0.
    for (int n : {3, 16}) {
        SetChannels(n);
        r = Op("GetVideoEncoderConfigurations");
        ASSERT_EQ(r.status, 200) << n;
        EXPECT_EQ(Count(r.body, "<trt:Configurations "), 2u * n);
        EXPECT_NE(r.body.find("token=\"VideoEncoderConfiguration" + std::to_string(n - 1) + "_1\""),
                  std::string::npos);
    }
    SetChannels(0);
    r = Op("GetVideoEncoderConfigurations");
    EXPECT_EQ(r.status, 200);
    // Having no channels is no error: the reply succeeds with an empty list.
    EXPECT_FALSE(HasElement(r.body, "Configurations"));
}

struct SingleCase {
    const char *token;  // nullptr: absent
    int channels;
    const char *answer;  // nullptr: bare error
};

// An absent token, or one without the prefix, gets the main stream of channel 0. Once the prefix
// is there, both numbers must be present and in range, or the answer is the bare error and not the
// default.
TEST_F(VideoEncodersTest, SingleReadTakesBothNumbersOfItsOwnFamily) {
    const SingleCase cases[] = {
        {nullptr, 1, "VideoEncoderConfiguration0_0"},
        {"MyEncoder", 1, "VideoEncoderConfiguration0_0"},
        {"VideoEncoderConfiguration0_1", 1, "VideoEncoderConfiguration0_1"},
        {"VideoEncoderConfiguration1_1", 2, "VideoEncoderConfiguration1_1"},
        {"VideoEncoderConfiguration0", 1, nullptr},
        {"VideoEncoderConfiguration0_2", 1, nullptr},
        {"VideoEncoderConfiguration0_-1", 1, nullptr},
        {"VideoEncoderConfiguration1_0", 1, nullptr},
        {"VideoEncoderConfiguration2_0", 3, "VideoEncoderConfiguration2_0"},
        {"VideoEncoderConfiguration15_1", 16, "VideoEncoderConfiguration15_1"},
        {"VideoEncoderConfiguration3_0", 3, nullptr},
        {"VideoEncoderConfiguration99999999999_0", 1, nullptr},
    };
    for (const SingleCase &c : cases) {
        SetChannels(c.channels);
        Reply r = Op("GetVideoEncoderConfiguration", c.token ? Tagged("ConfigurationToken", c.token) : "");
        if (!c.answer) {
            EXPECT_TRUE(BareError(r)) << c.token;
            continue;
        }
        ASSERT_EQ(r.status, 200) << (c.token ? c.token : "(none)");
        EXPECT_NE(r.body.find(std::string("token=\"") + c.answer + "\""), std::string::npos) << r.body;
        EXPECT_EQ(ElementText(r.body, "UseCount"), "1");
    }
}

// The count starts at 1 and rises to 2 when the client's profile exists and its encoder slot names
// this configuration.
TEST_F(VideoEncodersTest, SingleReadCountsTheClientProfileWhoseSlotHoldsTheSameText) {
    CustomProfile &c = dc.custom_profile;
    c.exists = 1;
    strcpy(c.token, "mine");
    strcpy(c.video_encoder_token, "VideoEncoderConfiguration0_1");
    testing::internal::CaptureStdout();
    Reply r = Op("GetVideoEncoderConfiguration", Tagged("ConfigurationToken", "VideoEncoderConfiguration0_1"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ElementText(r.body, "UseCount"), "2");
    EXPECT_NE(out.find("get video encodertype is 96"), std::string::npos);
    // Without a token the main stream is read. The client's slot names the sub stream, so the
    // count stays at 1.
    EXPECT_EQ(ElementText(Op("GetVideoEncoderConfiguration").body, "UseCount"), "1");
    // The slot text is left in place, which shows that the exists flag decides whether the profile
    // counts.
    c.exists = 0;
    r = Op("GetVideoEncoderConfiguration", Tagged("ConfigurationToken", "VideoEncoderConfiguration0_1"));
    EXPECT_EQ(ElementText(r.body, "UseCount"), "1");
}

// A fixed profile (or an alias) lists the one encoder it streams. The client's
// own profile lists both streams of the channel its video source shows (else
// of its encoder, else channel 0): a client building it may add either.
TEST_F(VideoEncodersTest, CompatibleListFollowsTheProfileToken) {
    SetChannels(2);
    CustomProfile &c = dc.custom_profile;
    strcpy(c.token, "mine");
    typedef std::vector<std::string> Tokens;
    const Tokens channel0 = {"VideoEncoderConfiguration0_0", "VideoEncoderConfiguration0_1"};
    const Tokens channel1 = {"VideoEncoderConfiguration1_0", "VideoEncoderConfiguration1_1"};
    // A refused case gets the bare error, which is not the same as an accepted one with an empty
    // answer: the client's token with the exists flag clear succeeds and lists nothing.
    struct Case {
        const char *profile;
        bool exists;
        const char *source_slot, *encoder_slot;
        bool refused;  // the bare error
        Tokens answer;
    } cases[] = {
        {"profile1_1", false, "", "", false, {"VideoEncoderConfiguration1_1"}},
        {"profile0_0", true, "VideoSourceConfiguration1", "", false, {"VideoEncoderConfiguration0_0"}},
        {"axxon", false, "", "", false, {"VideoEncoderConfiguration0_0"}},
        {"mine", false, "VideoSourceConfiguration1", "VideoEncoderConfiguration1_1", false, {}},
        {"mine", true, "VideoSourceConfiguration1", "VideoEncoderConfiguration0_1", false, channel1},
        {"mine", true, "VideoSourceConfiguration0", "VideoEncoderConfiguration1_1", false, channel0},
        {"mine", true, "", "VideoEncoderConfiguration1_1", false, channel1},
        // slots restored from memory that name no channel of the device count as empty
        {"mine", true, "VideoSourceConfiguration5", "VideoEncoderConfiguration1_0", false, channel1},
        {"mine", true, "", "", false, channel0},
        {"profile1", false, "", "", true, {}},
        {"profile2_0", false, "", "", true, {}},
        {"other", false, "", "", true, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.profile) + (k.exists ? ", existing" : "") + ", slots " + k.source_slot + " " +
                     k.encoder_slot);
        // Flag and slots are written directly into the record, so combinations that
        // AddVideoSourceConfiguration would refuse, such as channel 5 of two, can be tried too.
        c.exists = k.exists;
        strcpy(c.video_source_token, k.source_slot);
        strcpy(c.video_encoder_token, k.encoder_slot);
        Reply r = Op("GetCompatibleVideoEncoderConfigurations", Tagged("ProfileToken", k.profile));
        if (k.refused) {
            EXPECT_TRUE(BareError(r));
            continue;
        }
        ASSERT_EQ(r.status, 200);
        Tokens listed;
        // Collects the tokens in the order of the reply, so the comparison with the expected list
        // covers order, number and content at once.
        std::regex re("<trt:Configurations token=\"([^\"]*)\"");
        for (std::sregex_iterator it(r.body.begin(), r.body.end(), re), end; it != end; ++it) listed.push_back((*it)[1]);
        EXPECT_EQ(listed, k.answer);
        // The count is 1 here even for VideoEncoderConfiguration1_1 while the client's slot holds
        // it; the single read would give 2.
        EXPECT_EQ(Count(r.body, "<tt:UseCount>1</tt:UseCount>"), k.answer.size());
    }

    Reply r = Op("GetCompatibleVideoEncoderConfigurations");
    // A missing token gets a fault with a message, a token that names nothing the bare error.
    EXPECT_NE(r.body.find("The ConfigurationToken is NULL. "), std::string::npos);
}

// ---- options ----

std::string Range(const std::string &name, int min, int max) {
    // Builds the element up to its closing tag, so a search for a maximum of 25 cannot be
    // satisfied by 250.
    return "<tt:" + name + "><tt:Min>" + std::to_string(min) + "</tt:Min><tt:Max>" + std::to_string(max) +
           "</tt:Max></tt:" + name + ">";
}

TEST_F(VideoEncodersTest, OptionsOfferTheSupportRecordOfTheStream) {
    Reply r = Op("GetVideoEncoderConfigurationOptions", Tagged("ConfigurationToken", "VideoEncoderConfiguration0_0"));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string &b = r.body;
    EXPECT_NE(b.find(Range("QualityRange", 1, 5)), std::string::npos);
    // main stream: H264 96 / 1003 / 1005 and JPEG 1002; five sizes; 256 to 8192 kbit/s
    EXPECT_EQ(Count(b, "<tt:ResolutionsAvailable>"), 4u * 5u);
    EXPECT_NE(b.find("<tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"),
              std::string::npos);
    EXPECT_NE(b.find("<tt:H264ProfilesSupported>High</tt:H264ProfilesSupported><tt:H264ProfilesSupported>Baseline"
                     "</tt:H264ProfilesSupported><tt:H264ProfilesSupported>Main</tt:H264ProfilesSupported></tt:H264>"),
              std::string::npos)
        << b;
    // The bound that a Set enforces: a GovLength of 101 is refused there.
    EXPECT_NE(b.find(Range("GovLengthRange", 1, 100)), std::string::npos);
    EXPECT_NE(b.find(Range("EncodingIntervalRange", 1, 1)), std::string::npos);
    // The bit rate appears only in the Extension, once for each codec, so the count is 2 and not
    // 4.
    EXPECT_EQ(Count(b, Range("BitrateRange", 256, 8192)), 2u);  // the Extension's H264 and JPEG
    EXPECT_TRUE(HasElement(b, "JPEG"));
    EXPECT_FALSE(HasElement(b, "MPEG4"));

    // sub stream by its profile token: four sizes, 64 to 2048 kbit/s, no High
    r = Op("GetVideoEncoderConfigurationOptions", Tagged("ProfileToken", "profile0_1"));
    // Again four listings, now with the sub stream's four sizes, so 16.
    EXPECT_EQ(Count(r.body, "<tt:ResolutionsAvailable>"), 4u * 4u);
    EXPECT_NE(r.body.find(Range("BitrateRange", 64, 2048)), std::string::npos);
    EXPECT_EQ(r.body.find(">High<"), std::string::npos);
}

TEST_F(VideoEncodersTest, OptionsMarkCodecsAndSkipSizesThatAreNot) {
    ChangeSupport([](DMS_ENCODER_SUPPORT &s) {
        // The old JPEG code still counts as JPEG, while 0 and 7 add no codec.
        const uint32_t codes[4] = {DMS_CODEC_JPEG_OLD, DMS_CODEC_H264, 0, 7};
        memcpy(s.codecs[0], codes, sizeof codes);
        memset(s.resolutions[0], 0, sizeof s.resolutions[0]);
        s.resolutions[0][0] = {1280, 720};
        // As a signed number the width is -1. The entry is passed over but does not end the list,
        // unlike the all-zero entry at index 3, which hides the 320x240 behind it.
        s.resolutions[0][1] = {0xFFFFFFFFu, 5};  // reads negative
        s.resolutions[0][2] = {640, 480};
        s.resolutions[0][4] = {320, 240};  // behind the end of the list
    });
    Reply r = Op("GetVideoEncoderConfigurationOptions");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("<tt:H264ProfilesSupported>Main</tt:H264ProfilesSupported></tt:H264>"), std::string::npos);
    EXPECT_EQ(Count(r.body, "<tt:H264ProfilesSupported>"), 2u);  // options and extension
    // Two sizes survive, 1280x720 and 640x480, and each is listed four times. The count of 8 also
    // proves that the old JPEG code got a block of its own.
    EXPECT_EQ(Count(r.body, "<tt:ResolutionsAvailable>"), 4u * 2u);
    EXPECT_EQ(r.body.find("<tt:Height>5</tt:Height>"), std::string::npos);
    EXPECT_EQ(r.body.find("<tt:Width>320</tt:Width>"), std::string::npos);

    // With no codec the reply still succeeds; the quality range and the Extension stay, without a
    // codec block in either.
    ChangeSupport([](DMS_ENCODER_SUPPORT &s) { memset(s.codecs[0], 0, sizeof s.codecs[0]); });
    r = Op("GetVideoEncoderConfigurationOptions");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(HasElement(r.body, "QualityRange"));
    EXPECT_TRUE(HasElement(r.body, "Extension"));
    EXPECT_FALSE(HasElement(r.body, "H264"));
    EXPECT_FALSE(HasElement(r.body, "JPEG"));
}

// Without a chip cap the standard decides between 30 and 25. The 3516 has 25 on both streams
// whatever the standard, and the 3518E holds its sub stream to 16 while its main stream follows
// the standard.
TEST_F(VideoEncodersTest, OptionsCapTheFrameRateByChipAndVideoStandard) {
    struct Case {
        int chip;
        int standard_25fps;  // -1: the device information cannot be read
        int stream;
        int ceiling;
    } cases[] = {
        {0, 0, 0, 30},          {0, 1, 0, 25},          {0, -1, 0, 30},         {CHIP_3516, 0, 0, 25},
        {CHIP_3516, 0, 1, 25},  {CHIP_3518E, 0, 1, 16}, {CHIP_3518E, 1, 1, 16}, {CHIP_3518E, 0, 0, 30},
        {CHIP_3518E, 1, 0, 25},
    };
    for (const Case &c : cases) {
        dc.chip_type = c.chip;
        // The case with -1 makes reads of the device information fail, and that would otherwise
        // last into the cases after it.
        DmsStoreClearFailures();
        DMS_DEVICE_INFO dev;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_DEVICE_INFO, 0, &dev), 0);
        dev.video_standard_25fps = c.standard_25fps > 0 ? 1 : 0;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_DEVICE_INFO, 0, dev), 0);
        if (c.standard_25fps < 0) {
            // If the failed read's data were used, the ceiling would come out as 25; the expected
            // 30 shows that it is ignored.
            dev.video_standard_25fps = 1;  // what a failed read must not see
            ASSERT_EQ(DmsStorePoke(DMS_NET_GET_DEVICE_INFO, 0, dev), 0);
            DmsStoreFailCommand(DMS_NET_GET_DEVICE_INFO, -1);
        }
        Reply r = Op("GetVideoEncoderConfigurationOptions",
                     Tagged("ProfileToken", "profile0_" + std::to_string(c.stream)));
        // The range stands once in each of the four codec blocks, so a cap missing from one of
        // them lowers the count.
        EXPECT_EQ(Count(r.body, Range("FrameRateRange", 1, c.ceiling)), 4u)
            << "chip " << c.chip << " 25fps " << c.standard_25fps << " stream " << c.stream;
    }
}

TEST_F(VideoEncodersTest, OptionsRefuseTokensThatDisagreeOrNameNothing) {
    // The client's profile exists but its encoder slot is left alone, so its token leads to no
    // configuration and is refused like an unknown one.
    dc.custom_profile.exists = 1;
    strcpy(dc.custom_profile.token, "mine");
    struct Case {
        const char *profile, *config;
    } refused[] = {
        {"profile0", nullptr},      {"mine", nullptr},
        {"other", nullptr},         {nullptr, "VideoEncoderConfiguration0"},
        {nullptr, "Encoder0_0"},    {nullptr, "VideoEncoderConfiguration0_2"},
        {"profile1_0", nullptr},    {"profile0_0", "VideoEncoderConfiguration0_1"},
    };
    for (const Case &c : refused) {
        std::string inner;
        if (c.profile) inner += Tagged("ProfileToken", c.profile);
        if (c.config) inner += Tagged("ConfigurationToken", c.config);
        testing::internal::CaptureStdout();
        Reply r = Op("GetVideoEncoderConfigurationOptions", inner);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(BareError(r)) << inner;
        // Only the last case sends two tokens. Each would be valid alone, but they name different
        // streams, and this is the one refusal that prints the line.
        bool mismatch = c.profile && c.config;
        EXPECT_EQ(out.find("__trt__GetVideoEncoderConfigurationOptions  configuration does not exist!") !=
                      std::string::npos,
                  mismatch)
            << inner;
    }
    // Two tokens are accepted when they name the same stream.
    Reply r = Op("GetVideoEncoderConfigurationOptions",
                 Tagged("ProfileToken", "profile0_1") + Tagged("ConfigurationToken", "VideoEncoderConfiguration0_1"));
    EXPECT_EQ(r.status, 200);
    // The options are built from the support record, so without it the reply is an error and not a
    // list of defaults.
    DmsStoreFailCommand(DMS_NET_GET_ENCODER_SUPPORT, -1);
    EXPECT_TRUE(BareError(Op("GetVideoEncoderConfigurationOptions")));
}

// ---- setting ----

// A request served with nobody reading the reply: every reply byte stays in
// the client's socket, so the device call can tell how many had been sent.
struct HeldReply {
    int result = 0;
    std::string raw;
};

// Runs the server call on the test's own thread. Nothing is read until it returns, so the reply
// has to fit into the socket's buffer. If no socket pair can be had, the result is an empty reply,
// which the caller's check of the status line catches.
HeldReply ServeHoldingReply(DeviceContext *dc, const std::string &request) {
    HeldReply out;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return out;
    std::string host_buf = "POST /onvif/Media HTTP/1.1\r\nContent-Length: " + std::to_string(request.size()) + "\r\n\r\n";
    const size_t body_start = host_buf.size();
    // The whole body is in the host's buffer beforehand, so the library has no reason to wait for
    // more on the socket.
    host_buf += request;
    HttpdConnection conn;
    memset(&conn, 0, sizeof conn);
    conn.client_addr.sin_family = AF_INET;
    // The connection points into the string, so the string must not grow or go away before the
    // call is over.
    conn.read_buf = &host_buf[0];
    conn.read_len = (int32_t)host_buf.size();
    conn.body_start = (int32_t)body_start;
    conn.method = 3;  // POST
    conn.content_length = (int32_t)request.size();
    conn.socket_fd = sv[0];
    HostBeforeRequest(&conn);
    // Armed just before the call, with the last result reset, so that an earlier write cannot be
    // mistaken for this one.
    watch::client_fd = sv[1];
    watch::library_fd = sv[0];
    watch::pending_at_write = -1;
    out.result = Onvif_Server(&conn, dc);
    fflush(stdout);
    // Disarmed before the sockets are released: descriptor numbers are used again, and a later
    // device call would look at a stranger's socket.
    watch::client_fd = watch::library_fd = -1;
    HostReleaseSocket(&conn);
    // Empties the client's end without waiting: the loop stops at the end of the stream, and also
    // when nothing is left to read.
    char buf[4096];
    ssize_t n;
    while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) out.raw.append(buf, (size_t)n);
    close(sv[1]);
    return out;
}

TEST_F(VideoEncodersTest, SetWritesTheRecordOnlyAfterTheWholeReplyHasGoneOut) {
    SetRequest q;
    q.width = 1280;
    q.height = 720;
    // Taken before the request, so the comparison below shows that this very request went through
    // the wrapper.
    const int before = watch::calls;
    DmsStoreClearCalls();
    HeldReply r = ServeHoldingReply(&dc, AuthEnvelope(SetBody(q)));
    EXPECT_GT(watch::calls, before);  // the device calls did pass the watch
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.raw.compare(0, 15, "HTTP/1.1 200 OK"), 0) << r.raw;
    EXPECT_NE(r.raw.find("<trt:SetVideoEncoderConfigurationResponse"), std::string::npos);
    EXPECT_EQ(watch::pending_at_write, (int)r.raw.size());  // every byte was out before the write
    // The library's end was closed too, so the client sees the end of its reply before the device
    // changes anything.
    EXPECT_TRUE(watch::closed_at_write);

    // Only the four commands of interest are kept. Both reads must come first, since the record
    // sent is the old one with changes and the support record decides which of them are allowed.
    std::vector<uint32_t> order;
    for (const DmsStoreCall &c : DmsStoreCalls())
        if (c.command == DMS_NET_GET_ENCODER_CFG || c.command == DMS_NET_GET_ENCODER_SUPPORT ||
            c.command == DMS_NET_SET_ENCODER_CFG || c.command == DMS_NET_CMD_SAVE_PARAM)
            order.push_back(c.command);
    EXPECT_EQ(order, (std::vector<uint32_t>{DMS_NET_GET_ENCODER_CFG, DMS_NET_GET_ENCODER_SUPPORT,
                                            DMS_NET_SET_ENCODER_CFG, DMS_NET_CMD_SAVE_PARAM}));
    // Code 6 stands for 1280x720.
    EXPECT_EQ(Encoder().main_stream.resolution_code, 6u);
    // the device sizes the stream by the code, and the reader shows it
    Reply g = Op("GetVideoEncoderConfiguration", Tagged("ConfigurationToken", "VideoEncoderConfiguration0_0"));
    EXPECT_NE(g.body.find("<tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution>"),
              std::string::npos)
        << g.body;
}

// A client that writes back what it read changes nothing: the 3516's rate
// below its ceiling and a new size both read back as written.
TEST_F(VideoEncodersTest, SettingsReadBackAsWritten) {
    dc.chip_type = CHIP_3516;
    SetRequest q;
    // Each value lies within the main stream's limits: 12 is under the chip's 25, 2000 between 256
    // and 8192, and 30 between 1 and 100. A value outside them would not read back.
    q.width = 1280, q.height = 720, q.rate = true, q.fps = 12, q.kbps = 2000, q.gov = 30, q.quality = "4";
    ASSERT_EQ(Set(q).status, 200);
    Reply r = Op("GetVideoEncoderConfiguration", Tagged("ConfigurationToken", "VideoEncoderConfiguration0_0"));
    EXPECT_EQ(ElementText(r.body, "FrameRateLimit"), "12");
    EXPECT_EQ(ElementText(r.body, "Width"), "1280");
    EXPECT_EQ(ElementText(r.body, "Height"), "720");
    EXPECT_EQ(ElementText(r.body, "BitrateLimit"), "2000");
    EXPECT_EQ(ElementText(r.body, "GovLength"), "30");
    // The device keeps quality as a level counted the other way: 4 is stored as 5 - 4 = 1 and read
    // back as 5 - 1 = 4.
    EXPECT_EQ(ElementText(r.body, "Quality"), "4");

    const DMS_ENCODER_CFG before = Encoder();
    ASSERT_EQ(Set(q).status, 200);
    const DMS_ENCODER_CFG after = Encoder();
    // The same request once more must leave the record identical byte for byte, so no conversion
    // drifts when settings are written back.
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(after.main_stream.frame_rate, 12u);
}

// One request with the expected effect on the record. WRITTEN without a change means that the
// record is sent and saved again with its old content; UNCHANGED means that no write happens at
// all.
struct SetCase {
    const char *what;
    SetRequest request;
    int chip;
    enum Outcome { WRITTEN, UNCHANGED, FAULT_SIZE, FAULT_PARAMETERS, BARE } outcome;
    std::function<void(DMS_ENCODER_CFG &)> change;  // what the written record holds beyond the old one
};

// Starts from the default request and lets the function override fields, so a case names only what
// sets it apart.
SetRequest With(std::function<void(SetRequest &)> f) {
    SetRequest q;
    f(q);
    return q;
}

// Fields are judged separately: a frame rate of 7 is taken although the 1 kbit/s beside it is too
// low. A size without a code, a bad GovLength, or MPEG4 with a size refuses the whole request, and
// a valid rate in it is not written either.
TEST_F(VideoEncodersTest, SetTakesOnlyTheFieldsItCanAndRefusesTheRest) {
    const SetCase cases[] = {
        {"full H264 High",
         With([](SetRequest &q) {
             q.width = 1280, q.height = 720, q.rate = true, q.fps = 20, q.kbps = 2000, q.gov = 30, q.profile = "High";
             // A fraction is cut off before the conversion, so 2.7 becomes 5 - 2 = 3. Values
             // outside 1 to 5 and NaN leave the level as it was, though the record is still
             // written.
             q.quality = "3";
         }),
         0, SetCase::WRITTEN,
         [](DMS_ENCODER_CFG &e) {
             // The request gives kbit/s and the record holds bit/s, so 2000 becomes 2000000. The
             // size is stored as its code.
             e.main_stream.resolution_code = 6, e.main_stream.frame_rate = 20, e.main_stream.bit_rate = 2000000;
             // Quality 3 becomes level 5 - 3 = 2.
             e.main_stream.gop = 30, e.main_stream.codec = DMS_CODEC_H264_HIGH, e.main_stream.quality = 2;
         }},
        {"NTSC size of a PAL entry", With([](SetRequest &q) { q.width = 720, q.height = 480, q.encoding = "JPEG"; }), 0,
         SetCase::WRITTEN,
         [](DMS_ENCODER_CFG &e) { e.main_stream.resolution_code = 1, e.main_stream.codec = DMS_CODEC_JPEG, e.main_stream.quality = 2; }},
        {"size with no code",
         With([](SetRequest &q) { q.width = 1024, q.height = 600, q.rate = true, q.fps = 20, q.kbps = 2000; }), 0,
         SetCase::FAULT_SIZE, nullptr},
        {"coded size the stream lacks", With([](SetRequest &q) { q.width = 1600, q.height = 1200, q.quality = "5"; }), 0,
         SetCase::WRITTEN, [](DMS_ENCODER_CFG &e) { e.main_stream.quality = 0; }},
        {"rate control alone, MPEG4 ignored",
         With([](SetRequest &q) { q.encoding = "MPEG4", q.rate = true, q.fps = 10, q.kbps = 300, q.quality = "1"; }), 0,
         SetCase::WRITTEN, [](DMS_ENCODER_CFG &e) { e.main_stream.frame_rate = 10, e.main_stream.bit_rate = 300000; }},
        {"prefixless token and name: channel 0 main",
         With([](SetRequest &q) { q.token = "enc", q.name = "enc", q.rate = true, q.fps = 7, q.kbps = 1; }), 0,
         SetCase::WRITTEN, [](DMS_ENCODER_CFG &e) { e.main_stream.frame_rate = 7; }},
        {"name carries the prefix",
         With([](SetRequest &q) { q.token = "enc", q.name = "VideoEncoderConfiguration0_1", q.rate = true, q.fps = 7; }),
         0, SetCase::WRITTEN, [](DMS_ENCODER_CFG &e) { e.sub_stream.frame_rate = 7; }},
        {"one number: stream 0",
         With([](SetRequest &q) { q.token = "VideoEncoderConfiguration0", q.rate = true, q.fps = 7; }), 0,
         SetCase::WRITTEN, [](DMS_ENCODER_CFG &e) { e.main_stream.frame_rate = 7; }},
        {"3518E sub stream above 16",
         With([](SetRequest &q) { q.token = "VideoEncoderConfiguration0_1", q.rate = true, q.fps = 25, q.kbps = 1; }),
         CHIP_3518E, SetCase::UNCHANGED, nullptr},
        {"3518E sub stream at 16",
         With([](SetRequest &q) { q.token = "VideoEncoderConfiguration0_1", q.rate = true, q.fps = 16, q.kbps = 64; }),
         CHIP_3518E, SetCase::WRITTEN, [](DMS_ENCODER_CFG &e) { e.sub_stream.frame_rate = 16, e.sub_stream.bit_rate = 64000; }},
        {"3516 above 25", With([](SetRequest &q) { q.rate = true, q.fps = 26, q.kbps = 8193; }), CHIP_3516,
         SetCase::UNCHANGED, nullptr},
        {"frame rate 0 and bit rate below the bound", With([](SetRequest &q) { q.rate = true, q.fps = 0, q.kbps = 255; }),
         0, SetCase::UNCHANGED, nullptr},
        {"quality 2.7", With([](SetRequest &q) { q.width = 1600, q.height = 1200, q.quality = "2.7"; }), 0,
         SetCase::WRITTEN, [](DMS_ENCODER_CFG &e) { e.main_stream.quality = 3; }},
        {"quality 0.5", With([](SetRequest &q) { q.width = 1600, q.height = 1200, q.quality = "0.5"; }), 0,
         SetCase::WRITTEN, nullptr},
        {"quality 5.5", With([](SetRequest &q) { q.width = 1600, q.height = 1200, q.quality = "5.5"; }), 0,
         SetCase::WRITTEN, nullptr},
        {"quality NaN", With([](SetRequest &q) { q.width = 1600, q.height = 1200, q.quality = "NaN"; }), 0,
         SetCase::WRITTEN, nullptr},
        {"High on a stream without 1003",
         With([](SetRequest &q) {
             // The sub stream does not offer High, so its codec stays as it is, while size,
             // GovLength and quality of the same request are still taken.
             q.token = "VideoEncoderConfiguration0_1", q.width = 640, q.height = 480, q.gov = 10, q.profile = "High";
         }),
         0, SetCase::WRITTEN,
         [](DMS_ENCODER_CFG &e) { e.sub_stream.resolution_code = 4, e.sub_stream.gop = 10, e.sub_stream.quality = 2; }},
        {"Baseline on the sub stream",
         With([](SetRequest &q) { q.token = "VideoEncoderConfiguration0_1", q.width = 640, q.height = 480, q.gov = 10, q.profile = "Baseline"; }),
         0, SetCase::WRITTEN,
         [](DMS_ENCODER_CFG &e) {
             e.sub_stream.resolution_code = 4, e.sub_stream.gop = 10, e.sub_stream.quality = 2;
             // Baseline is among the sub stream's codecs, so here the profile does change the
             // codec.
             e.sub_stream.codec = DMS_CODEC_H264_BASELINE;
         }},
        {"GOP 0", With([](SetRequest &q) { q.width = 1280, q.height = 720, q.gov = 0; }), 0,
         SetCase::FAULT_PARAMETERS, nullptr},
        {"GOP 101", With([](SetRequest &q) { q.width = 1280, q.height = 720, q.rate = true, q.fps = 5, q.gov = 101; }), 0,
         SetCase::FAULT_PARAMETERS, nullptr},
        {"MPEG4 with a size", With([](SetRequest &q) { q.width = 1280, q.height = 720, q.encoding = "MPEG4"; }), 0,
         SetCase::FAULT_PARAMETERS, nullptr},
        {"unreadable channel", With([](SetRequest &q) { q.token = "VideoEncoderConfigurationX", q.rate = true, q.fps = 5; }),
         0, SetCase::BARE, nullptr},
        {"stream 2", With([](SetRequest &q) { q.token = "VideoEncoderConfiguration0_2", q.rate = true, q.fps = 5; }), 0,
         SetCase::BARE, nullptr},
        {"channel 1 of one", With([](SetRequest &q) { q.token = "VideoEncoderConfiguration1_0", q.rate = true, q.fps = 5; }),
         0, SetCase::BARE, nullptr},
    };
    for (const SetCase &c : cases) {
        // Puts the store back to its starting state, so a value written by one case cannot hide or
        // fake a change in the next.
        DmsStoreInit(store);
        dc.chip_type = c.chip;
        const DMS_ENCODER_CFG before = Encoder();
        // Cleared after the first peek and just before the request, so the list holds only what
        // the request caused.
        DmsStoreClearCalls();
        Reply r = Set(c.request);
        const DMS_ENCODER_CFG after = Encoder();
        const std::vector<DmsStoreCall> writes = Writes();
        switch (c.outcome) {
        case SetCase::WRITTEN: {
            EXPECT_EQ(r.status, 200) << c.what << r.body;
            // The expected record is the old one with the listed changes, so a field altered
            // without being listed fails the comparison as well.
            DMS_ENCODER_CFG want = before, sent;
            if (c.change) c.change(want);
            ASSERT_EQ(writes.size(), 2u) << c.what;
            // The size is checked before the copy, because a shorter record would make the copy
            // read past its end.
            ASSERT_EQ(writes[0].sent.size(), sizeof sent) << c.what;
            memcpy(&sent, writes[0].sent.data(), sizeof sent);
            // Compares what was sent and not what the store holds now: the device itself sets the
            // stream's width and height from the code, so the stored record can differ in more
            // fields.
            EXPECT_EQ(memcmp(&want, &sent, sizeof want), 0) << c.what;
            EXPECT_EQ(writes[0].command, DMS_NET_SET_ENCODER_CFG);
            EXPECT_EQ(writes[0].channel, 0);
            EXPECT_EQ(writes[1].command, DMS_NET_CMD_SAVE_PARAM);
            EXPECT_EQ(writes[1].channel, 0);
            break;
        }
        case SetCase::UNCHANGED:
            EXPECT_EQ(r.status, 200) << c.what << r.body;
            // The client gets a plain success although none of its values were taken; only the
            // missing device calls show it.
            EXPECT_TRUE(writes.empty()) << c.what;
            break;
        case SetCase::FAULT_SIZE:
        case SetCase::FAULT_PARAMETERS:
            EXPECT_EQ(r.status, 400) << c.what;
            // Both refusals share status and fault code; only the message tells them apart.
            EXPECT_NE(r.body.find("ter:ConfigModify"), std::string::npos) << c.what;
            EXPECT_NE(r.body.find(c.outcome == SetCase::FAULT_SIZE ? "Parameters can not be set."
                                                                    : "The configuration parameters are not possible to set."),
                      std::string::npos)
                << c.what << r.body;
            EXPECT_TRUE(writes.empty()) << c.what;
            break;
        case SetCase::BARE:
            EXPECT_TRUE(BareError(r)) << c.what << r.body;
            EXPECT_TRUE(writes.empty()) << c.what;
            break;
        }
        // The stored record may differ only for a WRITTEN case that lists a change. For every
        // other case it must be identical, including those that write the old content again.
        EXPECT_EQ(memcmp(&before, &after, sizeof before) != 0, c.outcome == SetCase::WRITTEN && c.change != nullptr)
            << c.what;
    }
}

TEST_F(VideoEncodersTest, SetOfSecondChannelWritesThatChannel) {
    SetChannels(2);
    SetRequest q;
    // The token has one number, so it means stream 0 of channel 1, the main stream.
    q.token = "VideoEncoderConfiguration1";
    q.rate = true;
    q.fps = 9;
    DmsStoreClearCalls();
    EXPECT_EQ(Set(q).status, 200);
    EXPECT_EQ(Encoder(1).main_stream.frame_rate, 9u);
    // Channel 0 keeps its 25, so the channel number reached the device call and not just the
    // reply.
    EXPECT_EQ(Encoder(0).main_stream.frame_rate, 25u);
    std::vector<DmsStoreCall> w = Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].channel, 1);
    EXPECT_EQ(w[1].channel, 0);  // the video encoder settings are saved on channel 0
}

TEST_F(VideoEncodersTest, SetWithAFailedReadWritesNothing) {
    SetRequest q;
    q.width = 1280;
    q.height = 720;
    // Pairs each failing read with the line it prints, which shows that the request stopped at
    // that read and not at another one.
    const struct {
        uint32_t command;
        const char *line;
    } failing[] = {
        {DMS_NET_GET_ENCODER_CFG, "__trt__SetVideoEncoderConfiguration:12620 set para failed!"},
        {DMS_NET_GET_ENCODER_SUPPORT, "__trt__SetVideoEncoderConfiguration:12626 get support message para failed!"},
    };
    for (const auto &f : failing) {
        // The encoder record is read first, so a failure left over from the first round would hide
        // the one under test.
        DmsStoreClearFailures();
        DmsStoreFailCommand(f.command, -1);
        // The helper expects its peek to succeed even while the same command is set to fail, so
        // the store's peek is not subject to the failure.
        const DMS_ENCODER_CFG before = Encoder();
        DmsStoreClearCalls();
        testing::internal::CaptureStdout();
        Reply r = Set(q);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(BareError(r)) << f.line;
        EXPECT_NE(out.find(f.line), std::string::npos) << out;
        EXPECT_TRUE(Writes().empty()) << f.line;
        const DMS_ENCODER_CFG after = Encoder();
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    }
}

TEST_F(VideoEncodersTest, AFailedWriteAfterTheReplyIsOnlyPrintedAndStillSaved) {
    SetRequest q;
    q.width = 1280;
    q.height = 720;
    DmsStoreFailCommand(DMS_NET_SET_ENCODER_CFG, -1);
    DmsStoreClearCalls();
    testing::internal::CaptureStdout();
    Reply r = Set(q);
    std::string out = testing::internal::GetCapturedStdout();
    // The reply had gone out before the write was tried, so the client sees success and the
    // failure shows only in the output.
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(out.find("soap_serve___trt__SetVideoEncoderConfiguration:16708 set para failed!"), std::string::npos);
    std::vector<DmsStoreCall> w = Writes();
    // The store lists the failed write as well; the save follows it all the same.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].command, DMS_NET_CMD_SAVE_PARAM);
}

TEST_F(VideoEncodersTest, ResolutionCodesCoverBothFormsOfEachSize) {
    // Sizes of the two video standards share a code, as 704x576 and 720x480 both give 1. Width and
    // height may not be swapped: 640x480 gives 4, but 480x640 gives -1, the answer for a size
    // without a code.
    const struct {
        int w, h, code;
    } cases[] = {{352, 288, 0}, {360, 240, 0}, {704, 576, 1}, {720, 480, 1}, {720, 240, 2},  {180, 120, 3},
                 {640, 480, 4}, {320, 240, 5}, {1280, 720, 6}, {1280, 1024, 7}, {2048, 1536, 8}, {160, 120, 9},
                 {1600, 1200, 10}, {800, 600, 11}, {1920, 1080, 12}, {1024, 768, 13}, {1280, 960, 14},
                 {640, 360, 15}, {480, 640, -1}, {1024, 600, -1}, {0, 0, -1}};
    for (const auto &c : cases) EXPECT_EQ(ResolutionToCode(c.w, c.h), c.code) << c.w << "x" << c.h;
}

}  // namespace
