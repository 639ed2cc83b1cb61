// Token readers over one table of texts: fixed tokens, aliases, the custom
// token, malformed texts and numbers beyond int, read by all three readers.
#include <limits.h>
#include <string.h>

#include <gtest/gtest.h>

#include "frame/device_record.h"
#include "media/tokens.h"

namespace {

// Zeroing the record first leaves the fields not set here, such as the encoder and source slots,
// empty. The custom token must fit its field together with the terminating NUL, because strcpy
// does not check.
DeviceContext Device(int channels, const char *custom_token, bool exists) {
    DeviceContext dc;
    memset(&dc, 0, sizeof dc);
    dc.channel_count = channels;
    dc.custom_profile.exists = exists;
    strcpy(dc.custom_profile.token, custom_token);
    return dc;
}

const int kAny = -7;  // marks a number the case does not care about

// One text with the results expected from both profile readers: ParseProfileToken, which wants
// channel and stream, and ParseProfileChannel, which wants the channel only. A null token stands
// for an element missing from the request.
struct ProfileCase {
    const char *token;
    ProfileTokenKind kind;
    int channel, stream;          // full reading (FIXED and ALIAS)
    ProfileChannelKind ptz_kind;  // channel-only reading
    int ptz_channel;
};

// Numbers may have leading blanks and a sign, and text after the last one is ignored: "profile 2_
// -1" reads as 2 and -1. The underscore must follow the first number directly, so "profile0 _0" is
// malformed. The channel-only reader takes whatever number it finds and 0 if there is none, even
// for plain "profile". 4294967296 is 2 to the power 32 and would wrap to a valid 0 if cut to 32
// bits, hence INT_MAX. The alias matches by prefix, the custom token only as a whole.
const ProfileCase kProfileCases[] = {
    {nullptr, PROFILE_TOKEN_ABSENT, kAny, kAny, PROFILE_CHANNEL_NONE, kAny},
    {"profile0_0", PROFILE_TOKEN_FIXED, 0, 0, PROFILE_CHANNEL_FIXED, 0},
    {"profile1_1", PROFILE_TOKEN_FIXED, 1, 1, PROFILE_CHANNEL_FIXED, 1},
    {"profile0_0abc", PROFILE_TOKEN_FIXED, 0, 0, PROFILE_CHANNEL_FIXED, 0},
    {"profile 2_ -1", PROFILE_TOKEN_FIXED, 2, -1, PROFILE_CHANNEL_FIXED, 2},
    {"profile-3_0", PROFILE_TOKEN_FIXED, -3, 0, PROFILE_CHANNEL_FIXED, -3},
    {"profile1", PROFILE_TOKEN_MALFORMED, kAny, kAny, PROFILE_CHANNEL_FIXED, 1},
    {"profile1abc", PROFILE_TOKEN_MALFORMED, kAny, kAny, PROFILE_CHANNEL_FIXED, 1},
    {"profile0-0", PROFILE_TOKEN_MALFORMED, kAny, kAny, PROFILE_CHANNEL_FIXED, 0},
    {"profile0 _0", PROFILE_TOKEN_MALFORMED, kAny, kAny, PROFILE_CHANNEL_FIXED, 0},
    {"profile0_", PROFILE_TOKEN_MALFORMED, kAny, kAny, PROFILE_CHANNEL_FIXED, 0},
    {"profile", PROFILE_TOKEN_MALFORMED, kAny, kAny, PROFILE_CHANNEL_FIXED, 0},
    {"profile_0", PROFILE_TOKEN_MALFORMED, kAny, kAny, PROFILE_CHANNEL_FIXED, 0},
    // beyond int: saturated, so every range test refuses them
    {"profile99999999999999999999_0", PROFILE_TOKEN_FIXED, INT_MAX, 0, PROFILE_CHANNEL_FIXED, INT_MAX},
    {"profile0_4294967296", PROFILE_TOKEN_FIXED, 0, INT_MAX, PROFILE_CHANNEL_FIXED, 0},
    {"profile-4294967296_0", PROFILE_TOKEN_FIXED, INT_MIN, 0, PROFILE_CHANNEL_FIXED, INT_MIN},
    {"profile2147483647_-2147483648", PROFILE_TOKEN_FIXED, INT_MAX, INT_MIN, PROFILE_CHANNEL_FIXED, INT_MAX},
    {"axxon", PROFILE_TOKEN_ALIAS, 0, 0, PROFILE_CHANNEL_ALIAS, 0},
    {"axxon1", PROFILE_TOKEN_ALIAS, 0, 0, PROFILE_CHANNEL_ALIAS, 0},
    {"axxonXYZ", PROFILE_TOKEN_ALIAS, 0, 0, PROFILE_CHANNEL_ALIAS, 0},
    {"axxo", PROFILE_TOKEN_OTHER, kAny, kAny, PROFILE_CHANNEL_NONE, kAny},
    {"Profile0_0", PROFILE_TOKEN_OTHER, kAny, kAny, PROFILE_CHANNEL_NONE, kAny},
    {"MyProfile", PROFILE_TOKEN_OTHER, kAny, kAny, PROFILE_CHANNEL_NONE, kAny},
    {"Custom", PROFILE_TOKEN_CUSTOM, kAny, kAny, PROFILE_CHANNEL_NONE, kAny},
    {"Custo", PROFILE_TOKEN_OTHER, kAny, kAny, PROFILE_CHANNEL_NONE, kAny},
    {"CustomX", PROFILE_TOKEN_OTHER, kAny, kAny, PROFILE_CHANNEL_NONE, kAny},
    {"", PROFILE_TOKEN_OTHER, kAny, kAny, PROFILE_CHANNEL_NONE, kAny},
};

TEST(ProfileTokenReaders, ReadTheTableOfTokens) {
    // With two channels, rows such as channel -3 or INT_MAX still read as FIXED: the readers do
    // not test ranges, so callers have to do it with ChannelInRange and StreamInRange.
    DeviceContext dc = Device(2, "Custom", true);
    for (const ProfileCase &c : kProfileCases) {
        SCOPED_TRACE(c.token ? c.token : "(absent)");
        ProfileTokenReading r = ParseProfileToken(&dc, c.token);
        EXPECT_EQ(r.kind, c.kind);
        // The numbers are compared for these two kinds only; other kinds promise nothing about
        // them.
        if (c.kind == PROFILE_TOKEN_FIXED || c.kind == PROFILE_TOKEN_ALIAS) {
            EXPECT_EQ(r.channel, c.channel);
            EXPECT_EQ(r.stream, c.stream);
        }
        if (c.kind == PROFILE_TOKEN_CUSTOM) EXPECT_TRUE(r.custom_exists);
        ProfileChannelReading p = ParseProfileChannel(&dc, c.token);
        EXPECT_EQ(p.kind, c.ptz_kind);
        // A token that the full reader calls malformed can still give a channel here, as
        // "profile1abc" gives 1.
        if (c.ptz_kind != PROFILE_CHANNEL_NONE) EXPECT_EQ(p.channel, c.ptz_channel);
    }
}

TEST(ProfileTokenReaders, CustomTokenIsReadWhetherOrNotTheProfileExists) {
    // The reader reports the match and the existence separately, so that each operation can decide
    // for itself what a deleted profile means.
    DeviceContext deleted = Device(1, "Custom", false);
    ProfileTokenReading r = ParseProfileToken(&deleted, "Custom");
    EXPECT_EQ(r.kind, PROFILE_TOKEN_CUSTOM);
    EXPECT_FALSE(r.custom_exists);

    // before the first CreateProfile the stored token is empty: "" is custom, absent is not
    DeviceContext fresh = Device(1, "", false);
    // The same empty text reads as OTHER in the table above, because the token stored there is
    // "Custom". A missing element must never equal the empty stored token.
    EXPECT_EQ(ParseProfileToken(&fresh, "").kind, PROFILE_TOKEN_CUSTOM);
    EXPECT_EQ(ParseProfileToken(&fresh, nullptr).kind, PROFILE_TOKEN_ABSENT);
    EXPECT_FALSE(IsCustomProfileToken(&fresh, nullptr));

    // the prefixes win over an equal custom token
    DeviceContext shadowed = Device(1, "axxonMine", true);
    // The prefixes are tested before the stored token, so a profile stored under such a name is
    // read as the alias even while it exists.
    EXPECT_EQ(ParseProfileToken(&shadowed, "axxonMine").kind, PROFILE_TOKEN_ALIAS);
}

TEST(ProfileTokenReaders, StoredTokenWithoutNulIsComparedWithinItsField) {
    DeviceContext dc = Device(1, "", true);
    // Overwrites the NUL that Device stored, so the field is full to its last byte. A plain strcmp
    // would read on into the fields behind it.
    memset(dc.custom_profile.token, 'x', sizeof dc.custom_profile.token);
    std::string full(sizeof dc.custom_profile.token, 'x');
    EXPECT_TRUE(IsCustomProfileToken(&dc, full.c_str()));
    // One character longer than the field must not match although the whole field agrees with its
    // start; the next check does the same for one character less.
    EXPECT_FALSE(IsCustomProfileToken(&dc, (full + "x").c_str()));
    EXPECT_FALSE(IsCustomProfileToken(&dc, full.substr(1).c_str()));
}

TEST(IndexedTokenReaders, ReadTheNumberBehindThePrefix) {
    // The lenient reader is satisfied by the prefix and gives 0 where no number follows. The
    // strict one also needs the number, which tells "VideoSource1" from
    // "VideoSourceConfiguration1": behind the prefix VideoSource the latter goes on with letters,
    // so lenient gives 0 and strict refuses. Both saturate at the limits of int.
    const struct {
        const char *prefix, *token;
        bool lenient;  // ParseIndexedToken: prefix matches
        int number;    // its number
        bool strict;   // ParseIndexedTokenStrict: a number follows
    } cases[] = {
        {kPtzPrefix, "Qel_ptz_3abc", true, 3, true},
        {kPtzPrefix, "Qel_ptz_", true, 0, false},
        {kVideoSourcePrefix, "VideoSource", true, 0, false},
        {kVideoSourcePrefix, "VideoSource1", true, 1, true},
        {kVideoSourcePrefix, "VideoSourceConfiguration1", true, 0, false},
        {kVideoSourcePrefix, "AudioSource1", false, kAny, false},
        {kAudioSourceConfigPrefix, "AudioSourceConfiguration0abc", true, 0, true},
        {kAudioSourceConfigPrefix, "AudioSourceConfiguration -2", true, -2, true},
        {kAudioSourceConfigPrefix, "AudioSourceConfiguration99999999999", true, INT_MAX, true},
        {kAudioSourceConfigPrefix, "AudioSourceConfiguration-99999999999", true, INT_MIN, true},
        {kAudioSourceConfigPrefix, "AudioSourceConfig", false, kAny, false},
        {kVideoAnalyticsPrefix, "VideoAnalyticsToken0", true, 0, true},
        {kVideoAnalyticsPrefix, "VideoAnalyticsTokenX", true, 0, false},
        {kPtzPrefix, nullptr, false, kAny, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token ? c.token : "(absent)");
        // No row expects -7 as a number, so a reader that returned true without writing its result
        // would be caught.
        int n = kAny;
        EXPECT_EQ(ParseIndexedToken(c.prefix, c.token, &n), c.lenient);
        if (c.lenient) EXPECT_EQ(n, c.number);
        // A fresh variable, so that the number from the lenient reader cannot pass for the strict
        // one's.
        int strict = kAny;
        EXPECT_EQ(ParseIndexedTokenStrict(c.prefix, c.token, &strict), c.strict);
        if (c.strict) EXPECT_EQ(strict, c.number);
    }
}

TEST(IndexedTokenReaders, PairNeedsBothNumbers) {
    // Both numbers must be there with an underscore directly between them; text after the second
    // is ignored. The numbers are compared only when the pair was read, so the rows with false say
    // nothing about what the outputs then hold.
    const struct {
        const char *token;
        bool read;
        int channel, stream;
    } cases[] = {
        {"VideoEncoderConfiguration1_0", true, 1, 0},
        {"VideoEncoderConfiguration0_1trailing", true, 0, 1},
        {"VideoEncoderConfiguration1", false, kAny, kAny},
        {"VideoEncoderConfiguration1_", false, kAny, kAny},
        {"VideoEncoderConfiguration_1", false, kAny, kAny},
        {"VideoEncoderConfiguration0-1", false, kAny, kAny},
        {"VideoEncoderConfiguration0_99999999999", true, 0, INT_MAX},
        {"VideoEncoder0_0", false, kAny, kAny},
        {nullptr, false, kAny, kAny},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token ? c.token : "(absent)");
        int channel = kAny, stream = kAny;
        EXPECT_EQ(ParseIndexedTokenPair(kVideoEncoderConfigPrefix, c.token, &channel, &stream), c.read);
        if (c.read) {
            EXPECT_EQ(channel, c.channel);
            EXPECT_EQ(stream, c.stream);
        }
    }
}

TEST(IndexedTokenReaders, LastDigitAndRanges) {
    EXPECT_EQ(TokenLastDigit("VideoSourceConfiguration1"), 1);
    // The last character is not checked to be a digit: 'x' gives 120 - 48 = 72. Callers therefore
    // need a range test on the result. Empty and missing tokens give -1, which ChannelInRange
    // refuses as well.
    EXPECT_EQ(TokenLastDigit("x"), 'x' - '0');
    EXPECT_EQ(TokenLastDigit(""), -1);
    EXPECT_EQ(TokenLastDigit(nullptr), -1);

    // Valid channels run from 0 to the channel count less one, here 0 and 1.
    DeviceContext dc = Device(2, "", false);
    EXPECT_TRUE(ChannelInRange(&dc, 0));
    EXPECT_TRUE(ChannelInRange(&dc, 1));
    EXPECT_FALSE(ChannelInRange(&dc, 2));
    EXPECT_FALSE(ChannelInRange(&dc, -1));
    EXPECT_FALSE(ChannelInRange(&dc, INT_MIN));
    // Without a device record no channel is valid, not even 0.
    EXPECT_FALSE(ChannelInRange(nullptr, 0));
    // Takes no device record: the limit of two streams is the same for every channel.
    EXPECT_TRUE(StreamInRange(0));
    EXPECT_TRUE(StreamInRange(1));
    EXPECT_FALSE(StreamInRange(2));
    EXPECT_FALSE(StreamInRange(-1));
}

}  // namespace
