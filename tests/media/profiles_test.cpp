// GetProfiles and GetProfile through the simulated camera: the fixed profiles
// and their configurations, the UseCounts with and without the client-created
// profile, the motion record as module and rule, token readings, and slots
// that restored host memory may hold.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

// A use_count of -1 means that no UseCount was found, which keeps it apart from a reported count
// of 0.
struct Member {
    std::string token;
    int use_count = -1;
};

// xml runs from the profile's opening tag up to its closing tag, so searches in it cannot stray
// into the next profile of a list.
struct ProfileView {
    std::string token, fixed, xml;
    std::map<std::string, Member> members;  // by element name, present members only
};

const char *const kMemberKinds[] = {"VideoSourceConfiguration",  "AudioSourceConfiguration",
                                    "VideoEncoderConfiguration", "AudioEncoderConfiguration",
                                    "VideoAnalyticsConfiguration", "PTZConfiguration"};

// Reads one attribute of the tag that starts at the given offset, and gives "" if that tag lacks
// it. The blank before the name stops a match on the tail of a longer name. A hit beyond the tag's
// '>' belongs to a later element and is dropped.
std::string Attribute(const std::string &xml, size_t tag, const std::string &name) {
    size_t end = xml.find('>', tag);
    size_t at = xml.find(" " + name + "=\"", tag);
    if (at == std::string::npos || at > end) return "";
    // Skips the name plus three characters: the blank, the equals sign and the opening quote. For
    // "token" that is 8.
    at += name.size() + 3;
    return xml.substr(at, xml.find('"', at) - at);
}

// The profiles of a reply, element "trt:Profiles" (list) or "trt:Profile" (one).
std::vector<ProfileView> ProfilesIn(const std::string &body, const std::string &element) {
    std::vector<ProfileView> out;
    // The blank after the name keeps "trt:Profile" from matching "trt:Profiles". It also means
    // that an element without attributes is not found.
    const std::string open = "<" + element + " ", close = "</" + element + ">";
    for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
        ProfileView p;
        p.token = Attribute(body, at, "token");
        p.fixed = Attribute(body, at, "fixed");
        p.xml = body.substr(at, body.find(close, at) - at);
        for (const char *kind : kMemberKinds) {
            size_t m = p.xml.find(std::string("<tt:") + kind + " ");
            // An absent configuration gets no map entry, so the size of members is the number of
            // configurations the profile really carries.
            if (m == std::string::npos) continue;
            Member member;
            member.token = Attribute(p.xml, m, "token");
            // Takes the first UseCount after the member's own tag. The 13 below is the length of
            // "<tt:UseCount>", and atoi stops at the '<' that follows the digits.
            size_t uses = p.xml.find("<tt:UseCount>", m);
            if (uses != std::string::npos) member.use_count = atoi(p.xml.c_str() + uses + 13);
            p.members[kind] = member;
        }
        out.push_back(p);
    }
    return out;
}

// An operation that ended without a fault of its own: the engine's bare error.
bool BareError(const Reply &r) { return r.result == -1 && r.body.find("End of file or no input") != std::string::npos; }

class ProfilesTest : public DeviceTest {
  protected:
    // Pass a Reply to get the status and raw text as well, for instance for a schema check.
    std::vector<ProfileView> GetProfiles(Reply *reply = nullptr) {
        Reply r = Call(AuthEnvelope("<trt:GetProfiles/>"));
        if (reply) *reply = r;
        return ProfilesIn(r.body, "trt:Profiles");
    }
    Reply GetProfileReply(const std::string &token) {
        return Call(
            AuthEnvelope("<trt:GetProfile><trt:ProfileToken>" + token + "</trt:ProfileToken></trt:GetProfile>"));
    }
    // Anything but exactly one profile in the reply gives an empty view, so a fault shows up as
    // failed expectations in the caller and not as an index out of range.
    ProfileView GetProfile(const std::string &token) {
        std::vector<ProfileView> p = ProfilesIn(GetProfileReply(token).body, "trt:Profile");
        return p.size() == 1 ? p[0] : ProfileView();
    }
    // The client-created profile as CreateProfile leaves it: channel 0, main stream.
    void SetCustomProfile(const char *token, const char *name, bool exists = true) {
        CustomProfile &c = dc.custom_profile;
        // Clears the whole block first, so no text from an earlier call or row remains behind the
        // new, shorter ones.
        memset(&c, 0, sizeof c);
        c.exists = exists;
        strcpy(c.token, token);
        strcpy(c.name, name);
        strcpy(c.audio_source_token, "AudioSourceConfiguration0");
        strcpy(c.audio_encoder_token, "AudioEncoderConfiguration0");
        strcpy(c.video_source_token, "VideoSourceConfiguration0");
        strcpy(c.video_encoder_token, "VideoEncoderConfiguration0_0");
    }
    // Reads channel 0's encoder record from the store, lets the caller edit it and writes it back.
    // Fields the caller does not touch keep their values, and the next request sees the change.
    template <class Fn> void ChangeEncoder(Fn change) {
        DMS_ENCODER_CFG enc;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ENCODER_CFG, 0, &enc), 0);
        change(enc);
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ENCODER_CFG, 0, enc), 0);
    }
    // The store and the device context each keep a channel count, and both have to change together
    // if the new channels are to have records behind them.
    void SetChannels(int n) {
        store.channel_count = n;
        DmsStoreInit(store);
        dc.channel_count = n;
    }
};

typedef std::map<std::string, std::pair<std::string, int>> Counts;  // kind -> (token, UseCount)

// The size check catches configurations that should not be there, which the loop over the wanted
// ones would miss. The ASSERT stops before a missing entry is dereferenced.
void ExpectMembers(const ProfileView &p, const Counts &want) {
    EXPECT_EQ(p.members.size(), want.size()) << p.token;
    for (const auto &w : want) {
        auto m = p.members.find(w.first);
        ASSERT_NE(m, p.members.end()) << p.token << " lacks " << w.first;
        EXPECT_EQ(m->second.token, w.second.first) << p.token << " " << w.first;
        EXPECT_EQ(m->second.use_count, w.second.second) << p.token << " " << w.first;
    }
}

// The arguments are the stream and then the counts of video source, audio source, video encoder
// and audio encoder. Analytics and PTZ stay at 2 because the client's profile has no slot for
// them, so it cannot raise their counts.
Counts FixedCounts(int stream, int vs, int as, int ve, int ae) {
    return {{"VideoSourceConfiguration", {"VideoSourceConfiguration0", vs}},
            {"AudioSourceConfiguration", {"AudioSourceConfiguration0", as}},
            {"VideoEncoderConfiguration", {"VideoEncoderConfiguration0_" + std::to_string(stream), ve}},
            {"AudioEncoderConfiguration", {"AudioEncoderConfiguration0", ae}},
            {"VideoAnalyticsConfiguration", {"VideoAnalyticsToken0", 2}},
            {"PTZConfiguration", {"Qel_ptz_0", 2}}};
}

TEST_F(ProfilesTest, OneChannelListsMainAndSubProfileWithBaseUseCounts) {
    Reply r;
    std::vector<ProfileView> list = GetProfiles(&r);
    EXPECT_TRUE(SchemaValid(r.raw));
    ASSERT_EQ(list.size(), 2u);
    for (int s = 0; s < 2; s++) {
        EXPECT_EQ(list[s].token, "profile0_" + std::to_string(s));
        EXPECT_EQ(list[s].fixed, "true");
        EXPECT_EQ(ElementText(list[s].xml, "Name"), list[s].token);
        // Main and sub profile share the channel's sources, audio encoder, analytics and PTZ,
        // hence 2 each. Each has a video encoder configuration of its own, hence 1.
        ExpectMembers(list[s], FixedCounts(s, 2, 2, 1, 2));
    }
    const std::string &main = list[0].xml, &sub = list[1].xml;
    EXPECT_NE(main.find("<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\">"), std::string::npos);
    EXPECT_EQ(ElementText(sub, "SourceToken"), "VideoSource0");
    // the store's main stream: H.264 1920x1080, quality level 1, 4096000 bit/s, GOP 50
    EXPECT_EQ(ElementText(main, "Encoding"), "H264");
    EXPECT_EQ(ElementText(main, "H264Profile"), "Main");
    EXPECT_EQ(ElementText(main, "GovLength"), "50");
    EXPECT_EQ(ElementText(main, "Width"), "1920");
    // The reply uses a different quality scale from the store: the main stream's level 1 is shown
    // as 4.
    EXPECT_EQ(ElementText(main, "Quality"), "4");
    // The store holds bit/s and the reply shows thousands of them: 4096000 becomes 4096.
    EXPECT_EQ(ElementText(main, "BitrateLimit"), "4096");
    EXPECT_EQ(ElementText(sub, "Width"), "640");
    EXPECT_EQ(ElementText(sub, "Quality"), "3");
    EXPECT_EQ(ElementText(sub, "BitrateLimit"), "512");
    EXPECT_EQ(ElementText(main, "IPv4Address"), "239.1.2.3");
    EXPECT_EQ(ElementText(main, "SessionTimeout"), "PT30M");
    // Looking up "Encoding" by name gives the video encoder's value, so the audio encoder's is
    // matched as a run of neighbouring elements.
    EXPECT_NE(main.find("<tt:Encoding>G711</tt:Encoding><tt:Bitrate>8</tt:Bitrate><tt:SampleRate>16</tt:SampleRate>"),
              std::string::npos);
    EXPECT_EQ(ElementText(main, "NodeToken"), "Qel_ptz_0");
    EXPECT_EQ(ElementText(main, "DefaultContinuousPanTiltVelocitySpace"),
              "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace");
    EXPECT_EQ(ElementText(main, "DefaultContinuousZoomVelocitySpace"),
              "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace");
    EXPECT_EQ(ElementText(main, "DefaultPTZTimeout"), "PT1S");
    EXPECT_FALSE(HasElement(main, "MetadataConfiguration"));
}

// The profile uses channel 0 and the main stream. The sources and the audio encoder go from 2 to 3
// and encoder 0_0 from 1 to 2, while encoder 0_1 stays at 1.
TEST_F(ProfilesTest, CustomProfileRaisesTheCountsOfWhatItUses) {
    SetCustomProfile("mine", "My profile");
    std::vector<ProfileView> list = GetProfiles();
    ASSERT_EQ(list.size(), 3u);
    ExpectMembers(list[0], FixedCounts(0, 3, 3, 2, 3));
    ExpectMembers(list[1], FixedCounts(1, 3, 3, 1, 3));  // both audio encoder objects count it
    EXPECT_EQ(list[2].token, "mine");
    EXPECT_EQ(list[2].fixed, "false");
    EXPECT_EQ(ElementText(list[2].xml, "Name"), "My profile");
    // The client's profile shows the same raised counts as the main profile, but has no analytics
    // or PTZ member.
    Counts custom = FixedCounts(0, 3, 3, 2, 3);
    custom.erase("VideoAnalyticsConfiguration");
    custom.erase("PTZConfiguration");
    ExpectMembers(list[2], custom);

    // GetProfile has to report the same counts as the list when the slots hold the exact tokens.
    ExpectMembers(GetProfile("profile0_1"), FixedCounts(1, 3, 3, 1, 3));
    ExpectMembers(GetProfile("profile0_0"), FixedCounts(0, 3, 3, 2, 3));
    Reply r;
    GetProfiles(&r);
    EXPECT_TRUE(SchemaValid(r.raw));
    EXPECT_TRUE(SchemaValid(GetProfileReply("mine").raw));
    ProfileView alone = GetProfile("mine");
    EXPECT_EQ(alone.fixed, "false");
    ExpectMembers(alone, custom);
}

TEST_F(ProfilesTest, SingleProfileCountsOnlySlotsWithTheExactToken) {
    // the list reads the slots' numbers; a single profile compares their texts
    SetCustomProfile("mine", "My profile");
    // The digits still read as channel 0, so the list counts the slot and shows 3. As a text it
    // differs from "AudioSourceConfiguration0", so the single profile stays at 2.
    strcpy(dc.custom_profile.audio_source_token, "AudioSourceConfiguration0abc");
    ExpectMembers(GetProfiles()[0], FixedCounts(0, 3, 3, 2, 3));
    ExpectMembers(GetProfile("profile0_0"), FixedCounts(0, 3, 2, 2, 3));
    // and the custom profile's own member keeps its slot's text
    EXPECT_EQ(GetProfile("mine").members["AudioSourceConfiguration"].token, "AudioSourceConfiguration0abc");
}

TEST_F(ProfilesTest, DeletedCustomProfileIsNeitherListedNorFound) {
    // The token and slot texts are all in place and only the flag is off, so both the lookup and
    // the counts must obey exists.
    SetCustomProfile("mine", "My profile", false);
    std::vector<ProfileView> list = GetProfiles();
    ASSERT_EQ(list.size(), 2u);
    ExpectMembers(list[0], FixedCounts(0, 2, 2, 1, 2));
    Reply r = GetProfileReply("mine");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("ter:ProfileToken"), std::string::npos);
    EXPECT_NE(r.body.find("The ProfileToken is not existing"), std::string::npos);
}

TEST_F(ProfilesTest, GetProfileReadsTheTokenAndEchoesIt) {
    // A fixed token with text after its numbers is still served, and axxon1 and MyProfile lead to
    // channel 0's main stream. Tokens of the profile form whose numbers are missing or out of
    // range end in the bare error, unlike an unknown token such as "mine" above, which gets a
    // proper fault.
    struct Case {
        const char *token;
        bool served;
        const char *encoder;  // the served profile's video encoder configuration
    } cases[] = {
        {"profile0_1", true, "VideoEncoderConfiguration0_1"},
        {"profile0_0abc", true, "VideoEncoderConfiguration0_0"},
        {"axxon1", true, "VideoEncoderConfiguration0_0"},
        {"MyProfile", true, "VideoEncoderConfiguration0_0"},
        {"profile0", false, ""},
        {"profile0_2", false, ""},
        {"profile1_0", false, ""},  // one channel
        {"profile-1_0", false, ""},
        {"profile99999999999_0", false, ""},
    };
    for (const Case &c : cases) {
        Reply r = GetProfileReply(c.token);
        if (!c.served) {
            EXPECT_TRUE(BareError(r)) << c.token << ": " << r.body;
            continue;
        }
        std::vector<ProfileView> p = ProfilesIn(r.body, "trt:Profile");
        ASSERT_EQ(p.size(), 1u) << c.token << ": " << r.body;
        // Token and Name repeat the request's text, not the fixed profile's own token:
        // "profile0_0abc" comes back unchanged although it is served as profile0_0.
        EXPECT_EQ(p[0].token, c.token);
        EXPECT_EQ(ElementText(p[0].xml, "Name"), c.token);
        EXPECT_EQ(p[0].members["VideoEncoderConfiguration"].token, c.encoder) << c.token;
    }
    // A request without the element has its own fault text and subcode, different from those for a
    // token that is not found.
    Reply absent = Call(AuthEnvelope("<trt:GetProfile/>"));
    EXPECT_NE(absent.body.find("The ProfileToken is NULL"), std::string::npos) << absent.body;
    EXPECT_NE(absent.body.find("ter:Action"), std::string::npos);
}

TEST_F(ProfilesTest, EncoderCodesShowAsTheirEncodings) {
    dc.chip_type = 0;
    // A null h264_profile means that the reply must have no H264 block. The JPEG rows expect
    // neither an H264 nor an MPEG4 block.
    static const struct {
        uint32_t codec;
        const char *encoding, *h264_profile;
        bool mpeg4;
    } cases[] = {
        {96, "H264", "Main", false},    {1003, "H264", "High", false}, {1004, "H264", "Main", false},
        {1005, "H264", "Baseline", false}, {1002, "JPEG", nullptr, false}, {26, "JPEG", nullptr, false},
        {99, "MPEG4", nullptr, true},   {27, "JPEG", nullptr, false},
    };
    for (const auto &c : cases) {
        ChangeEncoder([&](DMS_ENCODER_CFG &e) { e.main_stream.codec = c.codec; });
        const std::string xml = GetProfile("profile0_0").xml;
        EXPECT_EQ(ElementText(xml, "Encoding"), c.encoding) << c.codec;
        EXPECT_EQ(HasElement(xml, "H264"), c.h264_profile != nullptr) << c.codec;
        if (c.h264_profile) EXPECT_EQ(ElementText(xml, "H264Profile"), c.h264_profile) << c.codec;
        EXPECT_EQ(HasElement(xml, "MPEG4"), c.mpeg4) << c.codec;
        if (c.mpeg4) EXPECT_EQ(ElementText(xml, "Mpeg4Profile"), "SP");
    }
}

// The stored rate, at most what the chip takes: a client writing back what it
// read keeps the device's rate.
TEST_F(ProfilesTest, FrameRateLimitIsTheStoredRateWithinTheChipCeiling) {
    // For CHIP_3518E the sub stream stops at 16, so 25 is shown as 16 while the main stream keeps
    // its 25. With chip 0 the ceiling is 30. The row with 0xFFFFFFFF catches a signed comparison,
    // where the value would be -1 and slip under the ceiling. A stored 0 is shown as 0 and not
    // replaced.
    const struct {
        int chip;
        uint32_t main_fps, sub_fps;
        const char *main_shown, *sub_shown;
    } cases[] = {
        {CHIP_3516, 12, 5, "12", "5"},       {CHIP_3516, 30, 25, "25", "25"},
        {CHIP_3518E, 30, 15, "30", "15"},    {CHIP_3518E, 25, 25, "25", "16"},
        {0, 60, 0, "30", "0"},               {0, 0xFFFFFFFFu, 30, "30", "30"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.chip) + " " + c.main_shown);
        ChangeEncoder([&](DMS_ENCODER_CFG &e) {
            e.main_stream.frame_rate = c.main_fps;
            e.sub_stream.frame_rate = c.sub_fps;
        });
        dc.chip_type = c.chip;
        std::vector<ProfileView> list = GetProfiles();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(ElementText(list[0].xml, "FrameRateLimit"), c.main_shown);
        EXPECT_EQ(ElementText(list[1].xml, "FrameRateLimit"), c.sub_shown);
    }
}

TEST_F(ProfilesTest, AudioEncodingFollowsTheCodecWordAndSurvivesAFailedRead) {
    // The word is set on the main stream but read back through the sub profile, because both
    // profiles share one audio encoder configuration.
    ChangeEncoder([](DMS_ENCODER_CFG &e) { e.main_stream.audio_codec = DMS_AUDIO_G726; });
    std::string xml = GetProfile("profile0_1").xml;
    EXPECT_NE(xml.find("<tt:Encoding>G726</tt:Encoding><tt:Bitrate>8</tt:Bitrate>"), std::string::npos);

    // every encoder read fails: zero summaries and G711, but the profile is served
    DmsStoreFailCommand(DMS_NET_GET_ENCODER_CFG, -1);
    Reply r = GetProfileReply("profile0_1");
    EXPECT_EQ(r.status, 200) << r.body;
    // The store still holds G726 from the step above, so G711 here can only be the fallback.
    EXPECT_NE(r.body.find("<tt:Encoding>G711</tt:Encoding><tt:Bitrate>8</tt:Bitrate>"), std::string::npos);
}

TEST_F(ProfilesTest, MotionRecordComesBackAsModuleAndRule) {
    // The sensitivity is 100 minus the stored level: 30 gives 70 and 50 gives 50. With detection
    // off it is 0 whatever the level, as the first row shows.
    static const struct {
        uint32_t enabled, level;
        int grid;  // 0 empty, 1 only device cell (0, 0), 2 every cell
        const char *sensitivity, *active_cells;
    } cases[] = {
        {0, 30, 0, "0", "zwA="},
        {1, 30, 1, "70", "AIDQAA=="},
        {1, 50, 2, "50", "0P8A8A=="},
    };
    for (const auto &c : cases) {
        DMS_MOTION_CFG motion;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_MOTION_CFG, 0, &motion), 0);
        motion.enabled = c.enabled;
        motion.level = c.level;
        // Each cell is one bit. Grid 2 sets all of them, while grid 1 starts from zero and then
        // sets only the lowest bit of the first byte.
        memset(motion.cells, c.grid == 2 ? 0xff : 0, sizeof motion.cells);
        if (c.grid == 1) motion.cells[0] = 0x01;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_MOTION_CFG, 0, motion), 0);

        std::vector<ProfileView> list = GetProfiles();
        ASSERT_EQ(list.size(), 2u);
        // The motion record belongs to the channel, so the main and the sub profile must both show
        // it.
        for (const ProfileView &p : list) {
            // The match is one unbroken run of text, so it also fixes the order of the attributes
            // and elements.
            EXPECT_NE(p.xml.find("<tt:AnalyticsModule Type=\"tt:CellMotionEngine\" Name=\"MyCellMotionModule\">"
                                 "<tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"" +
                                 std::string(c.sensitivity) + "\">"),
                      std::string::npos)
                << p.xml;
            EXPECT_NE(p.xml.find("<tt:ElementItem Name=\"Layout\"><tt:CellLayout Columns=\"22\" Rows=\"18\">"),
                      std::string::npos);
            EXPECT_NE(p.xml.find("<tt:Rule Type=\"tt:CellMotionDetector\" Name=\"MyMotionDetectorRule\"><tt:Parameters>"
                                 "<tt:SimpleItem Name=\"MinCount\" Value=\"2\"></tt:SimpleItem>"
                                 "<tt:SimpleItem Name=\"AlarmOnDelay\" Value=\"1000\"></tt:SimpleItem>"
                                 "<tt:SimpleItem Name=\"AlarmOffDelay\" Value=\"1000\"></tt:SimpleItem>"
                                 "<tt:SimpleItem Name=\"ActiveCells\" Value=\"" +
                                 std::string(c.active_cells) + "\">"),
                      std::string::npos)
                << p.xml;
        }
    }
}

TEST_F(ProfilesTest, FailedMotionReadFailsTheRequest) {
    // The last argument limits the failure to one read, so it is set again before the second
    // request and has worn off by the final one. A failed motion read fails the whole request,
    // whereas a failed encoder read is replaced by defaults.
    DmsStoreFailCommand(DMS_NET_GET_MOTION_CFG, -1, 1);
    EXPECT_TRUE(BareError(Call(AuthEnvelope("<trt:GetProfiles/>"))));
    DmsStoreFailCommand(DMS_NET_GET_MOTION_CFG, -1, 1);
    EXPECT_TRUE(BareError(GetProfileReply("profile0_0")));
    EXPECT_EQ(GetProfiles().size(), 2u);
}

TEST_F(ProfilesTest, EveryChannelIsListedWithItsOwnConfigurations) {
    for (int n : {2, 3, 16}) {
        SCOPED_TRACE(n);
        SetChannels(n);
        Reply r;
        std::vector<ProfileView> list = GetProfiles(&r);
        ASSERT_EQ(list.size(), 2u * n) << r.body;
        for (int i = 0; i < 2 * n; i++) {
            // The list goes channel by channel with the main stream before the sub stream: entry 5
            // is channel 2, stream 1, which is profile2_1.
            const std::string ch = std::to_string(i / 2), pair = ch + "_" + std::to_string(i % 2);
            EXPECT_EQ(list[i].token, "profile" + pair);
            EXPECT_EQ(list[i].members["VideoEncoderConfiguration"].token, "VideoEncoderConfiguration" + pair);
            EXPECT_EQ(list[i].members["VideoSourceConfiguration"].token, "VideoSourceConfiguration" + ch);
            EXPECT_EQ(list[i].members["VideoAnalyticsConfiguration"].token, "VideoAnalyticsToken" + ch);
            EXPECT_EQ(list[i].members["PTZConfiguration"].token, "Qel_ptz_" + ch);
        }
        if (n == 3) EXPECT_TRUE(SchemaValid(r.raw));
    }

    // the last channel's own encoder settings, read for that channel
    DMS_ENCODER_CFG enc;
    // Channel 15 exists because the loop above ended with 16 channels, so this part has to stay
    // before SetChannels(3).
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ENCODER_CFG, 15, &enc), 0);
    enc.sub_stream.bit_rate = 300000;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ENCODER_CFG, 15, enc), 0);
    EXPECT_EQ(ElementText(GetProfile("profile15_1").xml, "BitrateLimit"), "300");
    // The neighbouring channel keeps its own 512, which shows that the change was not read from a
    // shared record.
    EXPECT_EQ(ElementText(GetProfile("profile14_1").xml, "BitrateLimit"), "512");

    SetChannels(3);
    SetCustomProfile("mine", "My profile");
    // Channel 2, stream 1 is entry 2 * 2 + 1 = 5 of the list. That entry's encoder count rises to
    // 2, while entry 0 stays at 1.
    strcpy(dc.custom_profile.video_encoder_token, "VideoEncoderConfiguration2_1");
    ProfileView custom = GetProfile("mine");
    EXPECT_EQ(custom.members["VideoEncoderConfiguration"].token, "VideoEncoderConfiguration2_1");
    EXPECT_EQ(custom.members["VideoEncoderConfiguration"].use_count, 2);
    std::vector<ProfileView> list = GetProfiles();
    // Three channels give six fixed profiles, and the client's own comes last.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[5].members["VideoEncoderConfiguration"].use_count, 2);
    EXPECT_EQ(list[0].members["VideoEncoderConfiguration"].use_count, 1);
}

TEST_F(ProfilesTest, SlotsThatNameNoConfigurationAreLeftOut) {
    // The rows cover numbers out of range, emptied slots and texts of the wrong family, such as a
    // video encoder token in the video source slot. In the last row the texts are well formed, but
    // with no channels even channel 0 is out of range.
    struct Case {
        int channels;
        const char *audio_source, *audio_encoder, *video_source, *video_encoder;
    } cases[] = {
        {1, "AudioSourceConfiguration7", "AudioEncoderConfiguration-1", "VideoSourceConfiguration99999999999",
         "VideoEncoderConfiguration0_2"},
        {1, "", "", "", ""},  // every slot removed
        {1, "Garbage", "AudioEncoderConfiguration", "VideoEncoderConfiguration0_0", "VideoEncoderConfiguration0"},
        {0, "AudioSourceConfiguration0", "AudioEncoderConfiguration0", "VideoSourceConfiguration0",
         "VideoEncoderConfiguration0_0"},  // no channels at all
    };
    for (const Case &c : cases) {
        dc.channel_count = c.channels;
        // Has to come before the slots are overwritten, because it clears the block and fills in
        // valid ones. It also undoes the previous row's unterminated name.
        SetCustomProfile("mine", "My profile");
        CustomProfile &cp = dc.custom_profile;
        strcpy(cp.audio_source_token, c.audio_source);
        strcpy(cp.audio_encoder_token, c.audio_encoder);
        strcpy(cp.video_source_token, c.video_source);
        strcpy(cp.video_encoder_token, c.video_encoder);
        // All 64 bytes are filled, so the reader has to stop by the field's size. The reply then
        // shows 63 characters, as many as a properly ended field can hold.
        memset(cp.name, 'N', sizeof cp.name);  // restored without its NUL

        std::vector<ProfileView> list = GetProfiles();
        // The client's profile is listed even when it has no configurations and the device has no
        // channels: 2 * 0 + 1 = 1.
        ASSERT_EQ(list.size(), 2u * c.channels + 1) << c.audio_source;
        EXPECT_TRUE(list.back().members.empty()) << c.audio_source;
        EXPECT_EQ(ElementText(list.back().xml, "Name"), std::string(63, 'N'));
        // The unusable slots must not raise any count. Without channels entry 0 is the client's
        // own profile, so there is no fixed one to check.
        if (c.channels) ExpectMembers(list[0], FixedCounts(0, 2, 2, 1, 2));

        ProfileView alone = GetProfile("mine");
        EXPECT_EQ(alone.token, "mine") << c.audio_source;
        EXPECT_TRUE(alone.members.empty()) << c.audio_source;
    }
}

TEST_F(ProfilesTest, CustomProfileWithAFixedTokenLeavesGetProfileToTheFixedOne) {
    // CreateProfile refuses such a token, so the block is written directly, as restored memory
    // could hold it.
    SetCustomProfile("profile0_0", "profile0_0");
    std::vector<ProfileView> list = GetProfiles();
    ASSERT_EQ(list.size(), 3u);
    // The list does not merge equal tokens: the fixed profile comes first and the client's last,
    // both under the same text.
    EXPECT_EQ(list[0].token, "profile0_0");
    EXPECT_EQ(list[2].token, "profile0_0");
    ProfileView p = GetProfile("profile0_0");
    EXPECT_EQ(p.fixed, "true");
    // Six members confirm the fixed profile, since the client's has slots for only four.
    EXPECT_EQ(p.members.size(), 6u);
}

}  // namespace
