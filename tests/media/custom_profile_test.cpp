// The client-created profile over the wire: create, fill, empty and delete
// it, the faults of each step, fixed tokens refused, texts cut to the field,
// and the slot reader that range-checks numbers from restored host memory.
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/device_record.h"
#include "frame/request.h"
#include "media/custom_profile.h"
#include "soapH.h"
#include "tests/support/fixture.h"

namespace {

// One text answers two refusals: a CreateProfile without a Name and one sent while a profile
// already exists.
const char kCreateFault[] = "The CreateProfile Name is NULL";
// Stands for an absent ProfileToken as well as for one that does not match the stored token.
const char kDeleteFault[] = "The ProfileToken is NULL";
// This and the next are fault codes, looked for anywhere in the reply body; the two texts above
// are looked for in the same way.
const char kNoConfig[] = "ter:NoConfig";
const char kProfileExists[] = "ter:ProfileExists";

// A null text gives no element at all, while an empty string gives an empty one: Element("Token",
// "") is <trt:Token></trt:Token>. The tests depend on that difference. The text goes in unescaped,
// so it must not hold markup characters.
std::string Element(const std::string &name, const char *text) {
    return text ? "<trt:" + name + ">" + text + "</trt:" + name + ">" : "";
}

// Each helper builds one authenticated request and returns the whole reply, so a test can judge
// the status and body first and then look into the device record the operation worked on.
class CustomProfileTest : public DeviceTest {
  protected:
    Reply Create(const char *name, const char *token = nullptr) {
        // With the default token no Token element is sent, which is a different request from one
        // with an empty Token.
        return Call(AuthEnvelope("<trt:CreateProfile>" + Element("Name", name) + Element("Token", token) +
                                 "</trt:CreateProfile>"));
    }
    Reply Delete(const char *token) {
        return Call(AuthEnvelope("<trt:DeleteProfile>" + Element("ProfileToken", token) + "</trt:DeleteProfile>"));
    }
    Reply Add(const std::string &kind, const char *profile, const char *config) {
        // The kind is spliced into the operation's name: "VideoSource" becomes
        // AddVideoSourceConfiguration, so one helper serves all four slots.
        const std::string op = "Add" + kind + "Configuration";
        return Call(AuthEnvelope("<trt:" + op + ">" + Element("ProfileToken", profile) +
                                 Element("ConfigurationToken", config) + "</trt:" + op + ">"));
    }
    Reply Remove(const std::string &kind, const char *profile) {
        const std::string op = "Remove" + kind + "Configuration";
        return Call(AuthEnvelope("<trt:" + op + ">" + Element("ProfileToken", profile) + "</trt:" + op + ">"));
    }
    void CreateMine() {
        Reply r = Create("Mine", "MyToken");
        // A fatal assertion here leaves only this helper; the calling test runs on and fails at
        // its own checks.
        ASSERT_EQ(r.status, 200) << r.body;
    }
    // A reference, not a copy: tests also write through it, to reset the exists flag, restore a
    // saved block or plant slot texts.
    CustomProfile &cp() { return dc.custom_profile; }
    bool Faulted(const Reply &r, const char *text) {
        // Both halves are needed: an error without the text does not count, nor does a successful
        // reply that happens to contain it.
        return r.status != 200 && r.body.find(text) != std::string::npos;
    }
};

// The operation fills the record and the reply differently: the stored block gets four slot tokens
// for channel 0, while the client is shown a profile without configurations. The checks on the
// body and on the block keep the two apart.
TEST_F(CustomProfileTest, CreateFillsTheFourChannelZeroSlotsButAnswersEmpty) {
    Reply r = Create("Mine", "MyToken");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ElementText(r.body, "Name"), "Mine");
    EXPECT_NE(r.body.find("token=\"MyToken\""), std::string::npos) << r.body;
    // The create reply leaves the attribute out entirely, whereas GetProfile shows the same
    // profile with fixed="false".
    EXPECT_EQ(r.body.find("fixed="), std::string::npos);
    EXPECT_FALSE(HasElement(r.body, "VideoSourceConfiguration"));
    EXPECT_FALSE(HasElement(r.body, "VideoEncoderConfiguration"));

    EXPECT_EQ(cp().exists, 1);
    EXPECT_STREQ(cp().token, "MyToken");
    EXPECT_STREQ(cp().name, "Mine");
    EXPECT_STREQ(cp().audio_source_token, "AudioSourceConfiguration0");
    EXPECT_STREQ(cp().audio_encoder_token, "AudioEncoderConfiguration0");
    EXPECT_STREQ(cp().video_source_token, "VideoSourceConfiguration0");
    EXPECT_STREQ(cp().video_encoder_token, "VideoEncoderConfiguration0_0");

    // one custom profile at most, whatever the Name
    EXPECT_TRUE(Faulted(Create("Other", "OtherToken"), kCreateFault));
    // The refused call must not have touched the block, so the first token is still there.
    EXPECT_STREQ(cp().token, "MyToken");
}

TEST_F(CustomProfileTest, CreateWithoutTokenIsAddressedByTheEmptyToken) {
    Reply r = Create("Mine");
    ASSERT_EQ(r.status, 200) << r.body;
    // An absent Token is stored as the empty text, and an element with empty content then matches
    // it, as the Add and Delete below show.
    EXPECT_STREQ(cp().token, "");
    EXPECT_EQ(Add("VideoSource", "", "VideoSourceConfiguration0").status, 200);
    EXPECT_EQ(Delete("").status, 200);
    EXPECT_EQ(cp().exists, 0);
}

TEST_F(CustomProfileTest, CreateWithoutNameChangesNothing) {
    EXPECT_TRUE(Faulted(Create(nullptr, "MyToken"), kCreateFault));
    EXPECT_EQ(cp().exists, 0);
    // The Token sent along was a good one, so an empty field shows that the refusal came before
    // anything was stored.
    EXPECT_STREQ(cp().token, "");
}

// A Token that GetProfile and GetStreamUri would read as a fixed, malformed
// or alias profile token would leave the new profile unreachable. Only the
// Token is ever read as one: the Name is free text.
TEST_F(CustomProfileTest, TokensThatWouldNotReadBackAsTheClientProfileAreRefused) {
    // With one channel profile1_0 names no existing stream, yet it is refused like profile0_1: the
    // form of the token counts, not whether the channel is there.
    dc.channel_count = 1;
    const struct {
        const char *name, *token;
        bool refused;
    } cases[] = {
        {"Mine", "profile0_1", true},       {"Mine", "profile1_0", true},      {"Mine", "profile0_0abc", true},
        {"Mine", "profile0_2", true},       {"Mine", "profile_mine", true},    {"Mine", "profile", true},
        {"Mine", "axxon", true},            {"Mine", "axxonCam", true},        {"Profile0_0", "Mine", false},
        {"Mine", "my_profile0_0", false},   {"Mine", "axxo", false},           {"Mine", "", false},
        {"Mine", nullptr, false},           {"profile night", "night", false}, {"profile0_0", "Mine", false},
        {"axxonCam", "Mine", false},        {"profile_mine", nullptr, false},  {"axxon", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + (c.token ? c.token : "(none)"));
        Reply r = Create(c.name, c.token);
        EXPECT_EQ(Faulted(r, kProfileExists), c.refused) << r.body;
        // A refusal must also leave the exists flag clear, not just answer with the fault.
        EXPECT_EQ(cp().exists, c.refused ? 0 : 1);
        if (!c.refused) {
            // and the profile is then reached under its token
            Reply got = Call(AuthEnvelope("<trt:GetProfile>" + Element("ProfileToken", c.token ? c.token : "") +
                                          "</trt:GetProfile>"));
            // The attribute tells the client's profile from a fixed one, so this shows that the
            // token led to the right profile and not just to some profile.
            EXPECT_NE(got.body.find("fixed=\"false\""), std::string::npos) << got.body;
            EXPECT_EQ(ElementText(got.body, "Name"), c.name);
        }
        // Only one client profile may exist, so the next case needs the flag cleared; otherwise an
        // accepted token would be refused for the profile left by the case before.
        cp().exists = 0;
    }
}

TEST_F(CustomProfileTest, DeleteMatchesTheStoredTokenOnly) {
    CreateMine();
    EXPECT_TRUE(Faulted(Delete("profile0_0"), kDeleteFault));
    EXPECT_TRUE(Faulted(Delete(nullptr), kDeleteFault));
    // A longer text that begins with the stored token must not match: the comparison covers the
    // whole token.
    EXPECT_TRUE(Faulted(Delete("MyTokenX"), kDeleteFault));
    EXPECT_EQ(cp().exists, 1);

    EXPECT_EQ(Delete("MyToken").status, 200);
    // Deleting clears only the flag. Because the texts remain, the second Delete below still finds
    // its token and succeeds.
    EXPECT_EQ(cp().exists, 0);
    EXPECT_STREQ(cp().token, "MyToken");  // the texts stay
    EXPECT_STREQ(cp().video_encoder_token, "VideoEncoderConfiguration0_0");
    EXPECT_EQ(Delete("MyToken").status, 200);

    // a deleted profile takes no configuration, but its old token still empties slots
    EXPECT_TRUE(Faulted(Add("VideoSource", "MyToken", "VideoSourceConfiguration0"), kNoConfig));
    // Removing goes by the stored token alone and does not ask whether the profile exists, so the
    // slot is emptied even after the deletion.
    EXPECT_EQ(Remove("VideoSource", "MyToken").status, 200);
    EXPECT_STREQ(cp().video_source_token, "");

    EXPECT_EQ(Create("Again", "Second").status, 200);
    // The slot emptied above is filled again, so a new profile starts from the channel 0 defaults
    // and not from what the old one left behind.
    EXPECT_STREQ(cp().video_source_token, "VideoSourceConfiguration0");
}

// STORED is status 200 with the text in its slot, NO_CONFIG the fault with its message, BARE_ERROR
// an error whose body lacks ter:NoConfig. The last is expected for a video encoder token with the
// right prefix but unusable numbers.
enum Outcome { STORED, NO_CONFIG, BARE_ERROR };

TEST_F(CustomProfileTest, AddChecksProfileFamilyAndRange) {
    const struct {
        const char *kind, *profile, *config;
        int channels;
        Outcome outcome;
    } cases[] = {
        {"AudioSource", "MyToken", "AudioSourceConfiguration0abc", 1, STORED},  // stored as sent
        {"AudioSource", "MyToken", "AudioSourceConfiguration", 1, STORED},      // no digits: channel 0
        {"AudioSource", "MyToken", "AudioSourceConfiguration1", 1, NO_CONFIG},
        {"AudioSource", "MyToken", "AudioSourceConfiguration1", 2, STORED},
        {"AudioSource", "MyToken", "AudioSourceConfiguration-1", 2, NO_CONFIG},
        {"AudioSource", "MyToken", "AudioSourceConfiguration99999999999", 2, NO_CONFIG},
        {"AudioSource", "MyToken", "AudioEncoderConfiguration0", 1, NO_CONFIG},
        {"AudioSource", "MyToken", nullptr, 1, NO_CONFIG},
        {"AudioSource", "profile0_0", "AudioSourceConfiguration0", 1, NO_CONFIG},
        {"AudioSource", nullptr, "AudioSourceConfiguration0", 1, NO_CONFIG},
        {"AudioEncoder", "MyToken", "AudioEncoderConfiguration0", 1, STORED},
        {"AudioEncoder", "MyToken", "AudioEncoderConfiguration2", 2, NO_CONFIG},
        {"VideoSource", "MyToken", "VideoSourceConfiguration1", 2, STORED},
        {"VideoSource", "MyToken", "VideoSource0", 1, NO_CONFIG},
        {"VideoEncoder", "MyToken", "VideoEncoderConfiguration0_1", 1, STORED},
        {"VideoEncoder", "MyToken", "VideoEncoderConfiguration1_0", 2, STORED},
        {"VideoEncoder", "MyToken", "VideoEncoderConfiguration0_2", 1, BARE_ERROR},
        {"VideoEncoder", "MyToken", "VideoEncoderConfiguration0_-1", 1, BARE_ERROR},
        {"VideoEncoder", "MyToken", "VideoEncoderConfiguration5_0", 1, BARE_ERROR},
        {"VideoEncoder", "MyToken", "VideoEncoderConfiguration0", 1, BARE_ERROR},
        {"VideoEncoder", "MyToken", "VideoEncoderConfiguration4294967296_0", 1, BARE_ERROR},
        {"VideoEncoder", "MyToken", "VideoEncoder0_0", 1, NO_CONFIG},
        {"VideoEncoder", "Other", "VideoEncoderConfiguration0_0", 1, NO_CONFIG},
    };
    // Pairs each kind with its field through a member pointer, so that one loop can look at all
    // four slots in each case and catch a text that landed in the wrong one.
    const struct {
        const char *kind;
        char (CustomProfile::*slot)[CUSTOM_PROFILE_TEXT];
    } slots[] = {
        {"AudioSource", &CustomProfile::audio_source_token},
        {"AudioEncoder", &CustomProfile::audio_encoder_token},
        {"VideoSource", &CustomProfile::video_source_token},
        {"VideoEncoder", &CustomProfile::video_encoder_token},
    };
    CreateMine();
    // The freshly created block is the starting point of each case; restoring it keeps a STORED
    // case from changing what the next one is compared with.
    const CustomProfile created = cp();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.config ? c.config : "(absent)"));
        cp() = created;
        dc.channel_count = c.channels;
        Reply r = Add(c.kind, c.profile, c.config);
        for (const auto &s : slots) {
            // Making one side a std::string compares the characters; two const char pointers would
            // be compared by address.
            bool changed = c.outcome == STORED && c.kind == std::string(s.kind);
            EXPECT_STREQ(cp().*s.slot, changed ? c.config : created.*s.slot) << s.kind;
        }
        if (c.outcome == STORED) EXPECT_EQ(r.status, 200) << r.body;
        if (c.outcome == NO_CONFIG) EXPECT_TRUE(Faulted(r, "The requested configuration does not exist. ")) << r.body;
        if (c.outcome == BARE_ERROR) {
            EXPECT_NE(r.status, 200);
            EXPECT_EQ(r.body.find(kNoConfig), std::string::npos) << r.body;
        }
    }
}

TEST_F(CustomProfileTest, RemoveEmptiesOnlyItsSlotAndNeverFails) {
    CreateMine();
    // A token that matches nothing, or none at all, still answers 200. Only the slot check below
    // shows that nothing was emptied.
    EXPECT_EQ(Remove("VideoEncoder", "Other").status, 200);
    EXPECT_EQ(Remove("VideoEncoder", nullptr).status, 200);
    EXPECT_STREQ(cp().video_encoder_token, "VideoEncoderConfiguration0_0");

    EXPECT_EQ(Remove("VideoEncoder", "MyToken").status, 200);
    EXPECT_STREQ(cp().video_encoder_token, "");
    EXPECT_STREQ(cp().video_source_token, "VideoSourceConfiguration0");
    EXPECT_EQ(Remove("AudioSource", "MyToken").status, 200);
    EXPECT_EQ(Remove("AudioEncoder", "MyToken").status, 200);
    EXPECT_EQ(Remove("VideoSource", "MyToken").status, 200);
    EXPECT_STREQ(cp().audio_source_token, "");
    EXPECT_STREQ(cp().audio_encoder_token, "");
    EXPECT_STREQ(cp().video_source_token, "");
    // Emptying all four slots does not delete the profile; that takes DeleteProfile.
    EXPECT_EQ(cp().exists, 1);
}

// Fields hold 63 bytes and a NUL; a cut never splits a UTF-8 character, and
// the reply shows what was stored, so the client can address the profile.
TEST_F(CustomProfileTest, LongTextsAreCutOnACharacterBoundary) {
    // A cut at 63 bytes would keep 62 letters and the first byte of the two-byte character. The
    // whole character goes instead, so 62 bytes are left.
    const std::string name = std::string(62, 'n') + "\xC3\xA9";  // 64 bytes, 'e' acute at the end
    const std::string token = std::string(64, 't');
    Reply r = Create(name.c_str(), token.c_str());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(std::string(cp().name), std::string(62, 'n'));
    // In plain ASCII each byte is a character, so the full 63 bytes are used.
    EXPECT_EQ(std::string(cp().token), std::string(63, 't'));
    EXPECT_EQ(ElementText(r.body, "Name"), std::string(62, 'n'));
    EXPECT_NE(r.body.find("token=\"" + std::string(63, 't') + "\""), std::string::npos);
    // The profile answers to the cut token, which the client learns from the reply.
    EXPECT_EQ(Delete(std::string(63, 't').c_str()).status, 200);
}

// Host threads run requests at once: of several CreateProfile calls that
// start together exactly one wins, and the block holds its texts alone. The
// operation is called directly, many rounds over, so the starts really meet.
TEST_F(CustomProfileTest, ConcurrentCreatesLeaveOneWholeProfile) {
    const int kThreads = 4, kRounds = 400;
    // The round starts at -1 so that threads already running wait for round 0. The done count is
    // not reset between rounds; it reaches (r + 1) * kThreads when round r is over.
    std::atomic<int> round{-1}, done{0};
    // Plain integers, raised below with an atomic built-in because two threads may succeed in the
    // same round, and such a double must not be lost in the count.
    std::vector<int> wins(kRounds, 0);
    std::vector<std::atomic<int>> winner(kRounds);
    for (auto &w : winner) w = -1;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // The thread number is captured by value because the loop goes on changing it; everything
        // taken by reference lives until the threads are joined.
        threads.emplace_back([&, t] {
            struct soap *soap = soap_new();
            // Each thread has its own soap and request context, as a gSOAP context must not be
            // used by two threads at once. Only the device record is shared, and that is what they
            // compete for.
            RequestContext rc = {};
            rc.devctx = &dc;
            soap->user = &rc;
            std::string name = "name" + std::to_string(t), token = "token" + std::to_string(t);
            for (int r = 0; r < kRounds; r++) {
                while (round.load() < r) std::this_thread::yield();
                _trt__CreateProfile req = {};
                req.Name = &name[0];
                req.Token = &token[0];
                _trt__CreateProfileResponse resp = {};
                if (__trt__CreateProfile(soap, &req, &resp) == SOAP_OK) {
                    __atomic_add_fetch(&wins[r], 1, __ATOMIC_SEQ_CST);
                    winner[r] = t;
                }
                soap_end(soap);
                // Counted last, after the operation and the cleanup, because the main thread
                // clears the block as soon as all four have reported.
                done++;
            }
            soap_free(soap);
        });
    }
    int mixed = 0, doubles = 0;
    for (int r = 0; r < kRounds; r++) {
        // The threads are waiting for the round number here, so clearing the block cannot collide
        // with a create. Publishing the round before the clearing could wipe out a winner's texts.
        memset(&cp(), 0, sizeof cp());
        round = r;
        while (done.load() < (r + 1) * kThreads) std::this_thread::yield();
        // Any number but one is recorded, so a round that nobody won is noticed as well.
        if (wins[r] != 1) doubles++;
        const std::string t = std::to_string(winner[r].load());
        // Name and token must both carry the winner's number; name1 beside token2 would mean that
        // two calls wrote into one block.
        if (cp().exists != 1 || std::string(cp().name) != "name" + t || std::string(cp().token) != "token" + t) mixed++;
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(doubles, 0) << "rounds with more than one success";
    EXPECT_EQ(mixed, 0) << "rounds whose block is not the winner's";
}

// The reader is stricter than Add: AudioSourceConfiguration without digits can be stored, but it
// gives no number here. With two channels only 0 and 1 are accepted.
TEST_F(CustomProfileTest, SlotNumbersFromRestoredMemoryAreRangeChecked) {
    dc.channel_count = 2;
    const struct {
        CustomSlot slot;
        const char *text;
        bool read;
        int channel, stream;
    } cases[] = {
        {CUSTOM_SLOT_AUDIO_SOURCE, "AudioSourceConfiguration1", true, 1, 0},
        {CUSTOM_SLOT_AUDIO_SOURCE, "AudioSourceConfiguration2", false, 0, 0},
        {CUSTOM_SLOT_AUDIO_SOURCE, "AudioSourceConfiguration-1", false, 0, 0},
        {CUSTOM_SLOT_AUDIO_SOURCE, "AudioSourceConfiguration", false, 0, 0},
        {CUSTOM_SLOT_AUDIO_SOURCE, "", false, 0, 0},
        {CUSTOM_SLOT_AUDIO_ENCODER, "AudioEncoderConfiguration0x", true, 0, 0},
        {CUSTOM_SLOT_AUDIO_ENCODER, "AudioSourceConfiguration0", false, 0, 0},
        {CUSTOM_SLOT_VIDEO_SOURCE, "VideoSourceConfiguration99999999999", false, 0, 0},
        {CUSTOM_SLOT_VIDEO_ENCODER, "VideoEncoderConfiguration1_1", true, 1, 1},
        {CUSTOM_SLOT_VIDEO_ENCODER, "VideoEncoderConfiguration1_2", false, 0, 0},
        {CUSTOM_SLOT_VIDEO_ENCODER, "VideoEncoderConfiguration7_0", false, 0, 0},
        {CUSTOM_SLOT_VIDEO_ENCODER, "VideoEncoderConfiguration1", false, 0, 0},
    };
    // Indexed by the slot constant, so the order must follow that of the constants.
    char *fields[CUSTOM_SLOT_COUNT] = {cp().audio_source_token, cp().audio_encoder_token, cp().video_source_token,
                                       cp().video_encoder_token};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        strcpy(fields[c.slot], c.text);
        EXPECT_STREQ(CustomSlotText(&dc, c.slot), c.text);
        // Values outside the valid range, so that a successful read which leaves an output unset
        // fails the comparison below. After a refused read the outputs are not looked at.
        int channel = -9, stream = -9;
        EXPECT_EQ(CustomSlotNumbers(&dc, c.slot, &channel, &stream), c.read);
        if (c.read) {
            EXPECT_EQ(channel, c.channel);
            EXPECT_EQ(stream, c.stream);
        }
    }
    // a field without its NUL: digits run to the field's end and no further
    memset(cp().video_source_token, '1', CUSTOM_PROFILE_TEXT);
    // Copies the 24 letters of the prefix without a terminator, so the ones written before run
    // from there to the end of the field and form a number far beyond the channel count.
    memcpy(cp().video_source_token, "VideoSourceConfiguration", 24);
    int channel = -9, stream = -9;
    EXPECT_FALSE(CustomSlotNumbers(&dc, CUSTOM_SLOT_VIDEO_SOURCE, &channel, &stream));
}

}  // namespace
