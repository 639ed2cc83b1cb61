// Video sources and their source configurations through the simulated
// camera: the live picture and imaging values, the Bounds each reader
// reports, the token readings of the single, compatibility and options
// reads, the pair SetVideoSourceConfiguration keeps, and failed device reads.
#include <string.h>

#include <string>
#include <vector>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"
#include "tests/support/media_support.h"

namespace {

// How many elements "trt:name" the reply holds.
size_t Count(const std::string &xml, const std::string &name) {
    // Two openings are searched: one ends in a space, for an element with attributes, and one in
    // ">", for an element without. That last character keeps a longer name that merely starts the
    // same way from matching, and closing tags begin with "</", so they are not counted either.
    size_t n = 0;
    // Each search resumes one character past the last hit and stops at npos, so a reply without
    // the element counts 0.
    for (const std::string open : {"<trt:" + name + " ", "<trt:" + name + ">"})
        for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) n++;
    return n;
}

// The fixture adds a helper that writes the client-created profile straight into dc without a
// request, so a test can set up states such as a deleted profile whose slot texts are still there.
class VideoSourcesTest : public MediaTest {
  protected:
    // Clearing the record first drops what an earlier call left, so a table loop can call this
    // once per row. The exists flag and the texts are independent: false with filled slots is the
    // deleted profile. Each text must fit its array together with the ending zero.
    void SetCustom(bool exists, const char *token, const char *video_source, const char *video_encoder) {
        CustomProfile &c = dc.custom_profile;
        memset(&c, 0, sizeof c);
        c.exists = exists;
        strcpy(c.token, token);
        strcpy(c.video_source_token, video_source);
        strcpy(c.video_encoder_token, video_encoder);
    }
};

// Three store records feed one reply: the encoder record gives frame rate and size, the colour
// record the four picture values, the image record wide dynamic range and white balance.
TEST_F(VideoSourcesTest, SourcesReportTheMainStreamAndTheImagingRecords) {
    DMS_ENCODER_CFG enc;
    // Each record is peeked before it is changed and poked back, so the fields the test does not
    // name keep the store's own values.
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ENCODER_CFG, 0, &enc), 0);
    enc.main_stream.frame_rate = 20;
    enc.main_stream.width = 1280;
    enc.main_stream.height = 720;
    // The poke uses the number of the read command, because that read is where the service picks
    // the values up.
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ENCODER_CFG, 0, enc), 0);
    DMS_COLOR_CFG color;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_COLOR_CFG, 0, &color), 0);
    // Four different numbers are used so that two swapped fields in the reply would fail the test.
    color.brightness = 10;
    color.saturation = 20;
    color.contrast = 30;
    color.sharpness = 40;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_COLOR_CFG, 0, color), 0);
    DMS_IMAGE_CFG image;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_IMAGE_CFG, 0, &image), 0);
    image.wdr = 1;
    image.wdr_level = 77;
    // Mode 0 is the manual one, and the gains 11 and 12 come out as CrGain and CbGain. Mixing up
    // red and blue would show here.
    image.white_balance_mode = 0;
    image.red_gain = 11;
    image.blue_gain = 12;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_IMAGE_CFG, 0, image), 0);

    Reply r = Call(AuthEnvelope("<trt:GetVideoSources/>"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("<trt:VideoSources token=\"VideoSource0\">"), std::string::npos) << r.body;
    EXPECT_EQ(ElementText(r.body, "Framerate"), "20");
    EXPECT_EQ(ElementText(r.body, "Width"), "1280");
    EXPECT_EQ(ElementText(r.body, "Height"), "720");
    EXPECT_EQ(ElementText(r.body, "Brightness"), "10");
    EXPECT_EQ(ElementText(r.body, "ColorSaturation"), "20");
    EXPECT_EQ(ElementText(r.body, "Contrast"), "30");
    EXPECT_EQ(ElementText(r.body, "Sharpness"), "40");
    EXPECT_NE(r.body.find("<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>77</tt:Level>"), std::string::npos);
    EXPECT_NE(r.body.find("<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>11</tt:CrGain><tt:CbGain>12"),
              std::string::npos);
    EXPECT_FALSE(HasElement(r.body, "Exposure"));
    EXPECT_FALSE(HasElement(r.body, "BacklightCompensation"));

    // a word beyond the two modes still reads as a mode a client knows
    image.wdr = 7;
    // With wdr 7 and white balance mode 3 the reply reads ON and AUTO, so neither value falls
    // through to an empty or unknown mode.
    image.white_balance_mode = 3;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_IMAGE_CFG, 0, image), 0);
    r = Call(AuthEnvelope("<trt:GetVideoSources/>"));
    EXPECT_NE(r.body.find("<tt:WideDynamicRange><tt:Mode>ON</tt:Mode>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode>"), std::string::npos);
}

// The list grows with the channel count, but a failed colour or image read turns the whole reply
// into an error rather than a shorter list.
TEST_F(VideoSourcesTest, SourcesListOneEntryPerChannelAndFailAsAWhole) {
    SetChannels(2);
    Reply r = Call(AuthEnvelope("<trt:GetVideoSources/>"));
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("token=\"VideoSource0\""), std::string::npos);
    EXPECT_NE(r.body.find("token=\"VideoSource1\""), std::string::npos);

    // Tokens count from 0, so 16 channels must end at VideoSource15. The count catches a missing
    // or doubled entry that the search for the last token would let through.
    for (int n : {3, 16}) {
        SetChannels(n);
        r = Call(AuthEnvelope("<trt:GetVideoSources/>"));
        ASSERT_EQ(r.status, 200) << n << r.body;
        EXPECT_EQ(Count(r.body, "VideoSources"), (size_t)n);
        EXPECT_NE(r.body.find("token=\"VideoSource" + std::to_string(n - 1) + "\""), std::string::npos);
    }

    SetChannels(1);
    for (uint32_t failing : {DMS_NET_GET_COLOR_CFG, DMS_NET_GET_IMAGE_CFG}) {
        // The failure of the previous pass is cleared first, so each pass tests one failing record
        // and not both together.
        DmsStoreClearFailures();
        DmsStoreFailCommand(failing, -1);
        // Capturing has to start before the call and end right after it, since the printed line is
        // part of what is checked.
        testing::internal::CaptureStdout();
        r = Call(AuthEnvelope("<trt:GetVideoSources/>"));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(BareError(r)) << failing;
        // The printed text is the same for both records: a failed image read also names
        // get_color_param, and ret is -2 although the store was told to fail with -1.
        EXPECT_NE(out.find("__tmd__GetVideoSources get_color_param error! ret=-2"), std::string::npos) << out;
    }
}

// Zero channels are handled in three ways: the two lists answer 200 with no entries, the single
// read answers a NoVideoSource fault, and the options and compatible reads give the bare error.
TEST_F(VideoSourcesTest, NoChannelsGiveEmptyListsAndRefuseEverySingleChannel) {
    SetChannels(0);
    for (const char *op : {"GetVideoSources", "GetVideoSourceConfigurations"}) {
        Reply r = Op(op);
        EXPECT_EQ(r.status, 200) << op;
        EXPECT_FALSE(HasElement(r.body, "VideoSources")) << op;
        EXPECT_FALSE(HasElement(r.body, "Configurations")) << op;
    }
    EXPECT_NE(Op("GetVideoSourceConfiguration").body.find("ter:NoVideoSource"), std::string::npos);
    EXPECT_TRUE(BareError(Op("GetVideoSourceConfigurationOptions")));
    // profile0_0 is a well-formed token that works with one channel, so the refusal comes from the
    // missing channel 0.
    EXPECT_TRUE(BareError(Op("GetCompatibleVideoSourceConfigurations", Tagged("ProfileToken", "profile0_0"))));
}

// The list does not use the width and height that SetVideoSourceConfiguration stores. Here they
// are 640 and 480, yet the Bounds stay 1920 by 1080, while the single read reports the stored
// pair.
TEST_F(VideoSourcesTest, ListedConfigurationsAlwaysShowFullHd) {
    SetChannels(2);
    dc.video_source_width = 640;
    dc.video_source_height = 480;
    Reply r = Op("GetVideoSourceConfigurations");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("token=\"VideoSourceConfiguration0\""), std::string::npos);
    EXPECT_NE(r.body.find("token=\"VideoSourceConfiguration1\""), std::string::npos);
    EXPECT_NE(r.body.find("<tt:SourceToken>VideoSource1</tt:SourceToken>"), std::string::npos);
    EXPECT_NE(r.body.find("<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\">"), std::string::npos)
        << r.body;
    // Searching the whole reply makes sure that no entry, not just the first, shows the stored
    // width.
    EXPECT_EQ(r.body.find("width=\"640\""), std::string::npos);
    EXPECT_EQ(ElementText(r.body, "UseCount"), "2");

    SetChannels(16);
    r = Op("GetVideoSourceConfigurations");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Count(r.body, "Configurations"), 16u);
    EXPECT_NE(r.body.find("token=\"VideoSourceConfiguration15\""), std::string::npos);
}

// One row holds the token sent, the channel count at that moment and the answer expected. The
// answer is compared with both the token attribute and the Name.
struct SingleCase {
    const char *token;  // nullptr: no ConfigurationToken
    int channels;
    const char *answer;  // configuration token, or nullptr for NoVideoSource
};

// For a token of the expected family the last character minus '0' is the channel.
// "VideoSourceConfiguration12" with 3 channels gives '2', so channel 2 and not 12. An 'n' lands
// far above the channel count and a '-' below zero, and both are refused.
TEST_F(VideoSourcesTest, SingleConfigurationReadsTheLastCharacterOfItsToken) {
    const SingleCase cases[] = {
        {nullptr, 1, "VideoSourceConfiguration0"},
        {"MyConfiguration7", 1, "VideoSourceConfiguration0"},  // another family: channel 0
        {"VideoSourceConfiguration0", 1, "VideoSourceConfiguration0"},
        {"VideoSourceConfiguration12", 3, "VideoSourceConfiguration2"},  // only the last character
        {"VideoSourceConfiguration1", 1, nullptr},
        {"VideoSourceConfiguration", 1, nullptr},  // last character 'n'
        {"VideoSourceConfiguration0-", 1, nullptr},  // below '0'
    };
    for (const SingleCase &c : cases) {
        SetChannels(c.channels);
        // A null token becomes an empty request body, which is a different case from an empty
        // token element.
        Reply r = Op("GetVideoSourceConfiguration", c.token ? Tagged("ConfigurationToken", c.token) : "");
        if (!c.answer) {
            // The rows that expect a refusal all carry a token, so it can be printed here without
            // the null check used further down.
            EXPECT_EQ(r.status, 400) << c.token;
            EXPECT_NE(r.body.find("ter:NoVideoSource"), std::string::npos) << c.token;
            EXPECT_NE(r.body.find("The requested VideoSource does not exist."), std::string::npos);
            continue;
        }
        ASSERT_EQ(r.status, 200) << (c.token ? c.token : "(none)") << r.body;
        EXPECT_NE(r.body.find(std::string("token=\"") + c.answer + "\""), std::string::npos) << r.body;
        EXPECT_EQ(ElementText(r.body, "Name"), c.answer);
    }
}

// A set stores width and height in dc when both are even, and the single read then reports that
// pair. An odd value or missing Bounds is refused and leaves the stored pair alone.
TEST_F(VideoSourcesTest, SetKeepsEvenBoundsThatTheSingleReadReports) {
    // The offsets 5 and 6 are sent on purpose: the read below must still show x and y as 0, which
    // proves that just the size is kept.
    auto set = [&](int w, int h) {
        return Op("SetVideoSourceConfiguration",
                  "<trt:Configuration token=\"VideoSourceConfiguration0\"><tt:Name>n</tt:Name><tt:UseCount>1</tt:UseCount>"
                  "<tt:SourceToken>VideoSource0</tt:SourceToken><tt:Bounds x=\"5\" y=\"6\" width=\"" +
                      std::to_string(w) + "\" height=\"" + std::to_string(h) +
                      "\"/></trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>");
    };
    // The call log is emptied so that the loop below sees the calls of this one request.
    DmsStoreClearCalls();
    Reply r = set(1280, 720);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "SetVideoSourceConfigurationResponse"));
    for (const DmsStoreCall &c : DmsStoreCalls())  // the device is not told (the digest check only reads)
        EXPECT_EQ(DmsCommandFind(c.command)->kind, DMS_KIND_READ) << DmsCommandName(c.command);
    EXPECT_EQ(dc.video_source_width, 1280);
    EXPECT_EQ(dc.video_source_height, 720);
    r = Op("GetVideoSourceConfiguration");
    EXPECT_NE(r.body.find("<tt:Bounds x=\"0\" y=\"0\" width=\"1280\" height=\"720\">"), std::string::npos) << r.body;
    // the source itself keeps the encoder's size
    EXPECT_EQ(ElementText(Call(AuthEnvelope("<trt:GetVideoSources/>")).body, "Width"), "1920");

    // Each pair is odd in one dimension, so width and height are checked separately. The stored
    // pair must still be 1280 by 720 after both refusals, which means the check comes before the
    // store.
    for (auto odd : {std::make_pair(1281, 720), std::make_pair(1280, 721)}) {
        r = set(odd.first, odd.second);
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.body.find("ter:ConfigModify"), std::string::npos);
        EXPECT_NE(r.body.find("The Set VideoSourceConfiguration error"), std::string::npos);
        EXPECT_EQ(dc.video_source_width, 1280);
        EXPECT_EQ(dc.video_source_height, 720);
    }
    // no sign check: negative even values are kept as they are
    EXPECT_EQ(set(-2, -4).status, 200);
    // An even test by remainder passes -2 and -4, because the remainder is 0 for negative even
    // numbers too.
    EXPECT_EQ(dc.video_source_width, -2);
    EXPECT_EQ(dc.video_source_height, -4);

    // without Bounds there is nothing to keep: refused, nothing touched
    r = Op("SetVideoSourceConfiguration",
           "<trt:Configuration token=\"VideoSourceConfiguration0\"><tt:Name>n</tt:Name><tt:UseCount>1</tt:UseCount>"
           "<tt:SourceToken>VideoSource0</tt:SourceToken></trt:Configuration>"
           "<trt:ForcePersistence>true</trt:ForcePersistence>");
    EXPECT_NE(r.body.find("ter:ConfigModify"), std::string::npos) << r.body;
    EXPECT_EQ(dc.video_source_width, -2);
}

// The count starts at 2, and the client-created profile adds one when it exists and its source
// slot equals the configuration token exactly. The encoder slot is the same in the three steps, so
// it cannot explain the differences.
TEST_F(VideoSourcesTest, SingleReadCountsTheClientProfileOnlyWhileItHoldsTheSameText) {
    SetCustom(true, "mine", "VideoSourceConfiguration0", "VideoEncoderConfiguration0_0");
    EXPECT_EQ(ElementText(Op("GetVideoSourceConfiguration").body, "UseCount"), "3");
    // The slot starts with the right token but goes on with "abc". Comparing just the beginning
    // would give 3 here.
    SetCustom(true, "mine", "VideoSourceConfiguration0abc", "VideoEncoderConfiguration0_0");
    EXPECT_EQ(ElementText(Op("GetVideoSourceConfiguration").body, "UseCount"), "2");
    // deleted: the slot text stays, the count does not
    SetCustom(false, "mine", "VideoSourceConfiguration0", "VideoEncoderConfiguration0_0");
    EXPECT_EQ(ElementText(Op("GetVideoSourceConfiguration").body, "UseCount"), "2");
}

// One row describes the request, the state of the client-created profile and the expected list. A
// listed value of 0 is a normal reply with no entry, unlike -1, which expects an error.
struct CompatCase {
    const char *profile;
    bool custom_exists;
    const char *encoder_slot;
    int channels;
    int listed;  // -1: bare error
    const char *source;  // expected SourceToken when listed
};

// A built-in token names channel and stream, so profile2_0 with 3 channels gives VideoSource2.
// Text after a valid token is tolerated, a stream number of 2 or an absent channel is not, and a
// token starting with axxon stands for channel 0. For the client-created profile the encoder slot
// is asked first: "VideoEncoderConfiguration1_1" gives VideoSource1 although the source slot names
// configuration 0.
TEST_F(VideoSourcesTest, CompatibleListFollowsTheProfileToken) {
    const CompatCase cases[] = {
        {"profile0_0", false, "", 1, 1, "VideoSource0"},
        {"profile0_1", false, "", 1, 1, "VideoSource0"},
        {"profile1_0", false, "", 2, 1, "VideoSource1"},
        {"profile0_0abc", false, "", 1, 1, "VideoSource0"},
        {"axxonAnything", false, "", 1, 1, "VideoSource0"},
        {"mine", false, "VideoEncoderConfiguration0_0", 1, 0, nullptr},  // deleted client profile
        {"mine", true, "VideoEncoderConfiguration1_1", 2, 1, "VideoSource1"},
        {"mine", true, "", 1, 1, "VideoSource0"},  // its encoder slot emptied: its source slot's channel
        {"mine", true, "VideoEncoderConfiguration5_0", 1, 1, "VideoSource0"},  // restored slot naming no channel
        {"profile0", false, "", 1, -1, nullptr},
        {"profile0_2", false, "", 1, -1, nullptr},
        {"profile1_0", false, "", 1, -1, nullptr},
        {"profile2_0", false, "", 3, 1, "VideoSource2"},
        {"profile15_1", false, "", 16, 1, "VideoSource15"},
        {"MyProfile", false, "", 1, -1, nullptr},
    };
    for (const CompatCase &c : cases) {
        SetChannels(c.channels);
        // The source slot names configuration 0 in every row, so a VideoSource1 answer for "mine"
        // can come just from its encoder slot.
        SetCustom(c.custom_exists, "mine", "VideoSourceConfiguration0", c.encoder_slot);
        Reply r = Op("GetCompatibleVideoSourceConfigurations", Tagged("ProfileToken", c.profile));
        std::string what = std::string(c.profile) + " " + c.encoder_slot;
        if (c.listed < 0) {
            EXPECT_TRUE(BareError(r)) << what << r.body;
            continue;
        }
        ASSERT_EQ(r.status, 200) << what << r.body;
        EXPECT_EQ(Count(r.body, "Configurations"), (size_t)c.listed) << what << r.body;
        // Rows with an empty list have a null source, so the texts are compared when an entry is
        // expected.
        if (c.listed) {
            EXPECT_EQ(ElementText(r.body, "SourceToken"), c.source) << what;
            EXPECT_EQ(ElementText(r.body, "UseCount"), "2");
            // the main stream's size, whatever stream the profile names
            EXPECT_NE(r.body.find("width=\"1920\" height=\"1080\""), std::string::npos) << what;
        }
    }
    // Without a ProfileToken the request is answered with a fault that speaks of the
    // ConfigurationToken. Its text ends in a space, which is matched as well.
    Reply r = Op("GetCompatibleVideoSourceConfigurations");
    EXPECT_NE(r.body.find("ter:ConfigurationToken"), std::string::npos);
    EXPECT_NE(r.body.find("The ConfigurationToken is NULL. "), std::string::npos);
}

// Both tokens are optional, and a null means that its element is left out of the request.
struct OptionsCase {
    const char *profile;  // nullptr: absent
    const char *config;   // nullptr: absent
    const char *source;   // nullptr: bare error
};

// With no token the channel is 0, with one token it is that token's channel, and with two they
// must name the same one. VideoSourceConfiguration2 fails because two channels end at 1.
TEST_F(VideoSourcesTest, OptionsChannelComesFromEitherTokenAndBothMustAgree) {
    SetChannels(2);
    // The client-created profile exists and has valid slots, so its refusal in the table is not
    // caused by a missing profile.
    SetCustom(true, "mine", "VideoSourceConfiguration0", "VideoEncoderConfiguration0_0");
    const OptionsCase cases[] = {
        {nullptr, nullptr, "VideoSource0"},
        {"profile1_1", nullptr, "VideoSource1"},
        {nullptr, "VideoSourceConfiguration1", "VideoSource1"},
        {"profile1_0", "VideoSourceConfiguration1", "VideoSource1"},
        {"axxon", nullptr, "VideoSource0"},
        {"profile0", nullptr, nullptr},
        {"mine", nullptr, nullptr},  // the client-created profile has no options of its own
        {"MyProfile", nullptr, nullptr},
        {nullptr, "VideoSourceConfiguration", nullptr},
        {nullptr, "VideoEncoderConfiguration0_0", nullptr},
        {nullptr, "VideoSourceConfiguration2", nullptr},
    };
    for (const OptionsCase &c : cases) {
        std::string inner;
        if (c.profile) inner += Tagged("ProfileToken", c.profile);
        if (c.config) inner += Tagged("ConfigurationToken", c.config);
        Reply r = Op("GetVideoSourceConfigurationOptions", inner);
        if (!c.source) {
            EXPECT_TRUE(BareError(r)) << inner;
            continue;
        }
        ASSERT_EQ(r.status, 200) << inner << r.body;
        EXPECT_EQ(ElementText(r.body, "VideoSourceTokensAvailable"), c.source) << inner;
        // The ranges start at 0 and end at the full size, while the X range is 0 to 0, in line
        // with the offsets that a set does not keep.
        EXPECT_NE(r.body.find("<tt:WidthRange><tt:Min>0</tt:Min><tt:Max>1920</tt:Max></tt:WidthRange>"),
                  std::string::npos);
        EXPECT_NE(r.body.find("<tt:HeightRange><tt:Min>0</tt:Min><tt:Max>1080</tt:Max></tt:HeightRange>"),
                  std::string::npos);
        EXPECT_NE(r.body.find("<tt:XRange><tt:Min>0</tt:Min><tt:Max>0</tt:Max></tt:XRange>"), std::string::npos);
    }
    // Each of these tokens is valid alone with two channels, so the refusal comes from channel 0
    // and channel 1 disagreeing.
    testing::internal::CaptureStdout();
    Reply r = Op("GetVideoSourceConfigurationOptions",
                 Tagged("ProfileToken", "profile0_0") + Tagged("ConfigurationToken", "VideoSourceConfiguration1"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(BareError(r));
    EXPECT_NE(out.find("__trt__GetVideoSourceConfigurationOptions  configuration does not exist!"), std::string::npos);
}

}  // namespace
