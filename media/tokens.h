// The token scheme every service shares: fixed prefixes followed by channel
// and stream numbers, and the readers that take the numbers back out of a
// client's token. The readers keep no state; numbers that overflow an int
// saturate to INT_MAX / INT_MIN, so they fail every range test downstream.
#pragma once

#include <stddef.h>

struct DeviceContext;

// Formats for snprintf (macros so the compiler checks the arguments).
// Numbers are 0-based plain decimals.
#define PROFILE_TOKEN_FORMAT "profile%d_%d"                  // channel, stream; also the Name
#define VIDEO_SOURCE_TOKEN_FORMAT "VideoSource%d"            // channel; also imaging
#define VIDEO_SOURCE_CONFIG_TOKEN_FORMAT "VideoSourceConfiguration%d"
#define AUDIO_SOURCE_TOKEN_FORMAT "AudioSource%d"
#define AUDIO_SOURCE_CONFIG_TOKEN_FORMAT "AudioSourceConfiguration%d"
#define VIDEO_ENCODER_CONFIG_TOKEN_FORMAT "VideoEncoderConfiguration%d_%d"  // channel, stream
#define AUDIO_ENCODER_CONFIG_TOKEN_FORMAT "AudioEncoderConfiguration%d"
#define VIDEO_ANALYTICS_TOKEN_FORMAT "VideoAnalyticsToken%d"
#define PTZ_TOKEN_FORMAT "Qel_ptz_%d"                        // node and configuration

// The same prefixes, for the readers below.
constexpr const char kProfilePrefix[] = "profile";
constexpr const char kAliasProfilePrefix[] = "axxon";  // any such token means channel 0, stream 0
constexpr const char kVideoSourcePrefix[] = "VideoSource";
constexpr const char kVideoSourceConfigPrefix[] = "VideoSourceConfiguration";
constexpr const char kAudioSourcePrefix[] = "AudioSource";
constexpr const char kAudioSourceConfigPrefix[] = "AudioSourceConfiguration";
constexpr const char kVideoEncoderConfigPrefix[] = "VideoEncoderConfiguration";
constexpr const char kAudioEncoderConfigPrefix[] = "AudioEncoderConfiguration";
constexpr const char kVideoAnalyticsPrefix[] = "VideoAnalyticsToken";
constexpr const char kPtzPrefix[] = "Qel_ptz_";

// Room for any token above with two full-width int numbers and the NUL.
enum { TOKEN_TEXT = 64 };

enum ProfileTokenKind {
    PROFILE_TOKEN_ABSENT,     // no token in the request
    PROFILE_TOKEN_FIXED,      // "profile<channel>_<stream>", trailing text ignored
    PROFILE_TOKEN_MALFORMED,  // begins "profile" but lacks both numbers
    PROFILE_TOKEN_ALIAS,      // begins "axxon": channel 0, stream 0
    PROFILE_TOKEN_CUSTOM,     // equals the stored client-profile token (even "")
    PROFILE_TOKEN_OTHER,
};

struct ProfileTokenReading {
    ProfileTokenKind kind;
    int channel;         // FIXED and ALIAS; not range-checked
    int stream;          // FIXED and ALIAS; not range-checked
    bool custom_exists;  // CUSTOM: whether the client-created profile exists now
};

// The media reading of a profile token. dc may be NULL (no custom token then).
ProfileTokenReading ParseProfileToken(const DeviceContext *dc, const char *token);

enum ProfileChannelKind {
    PROFILE_CHANNEL_ALIAS,  // channel 0
    PROFILE_CHANNEL_FIXED,  // channel read after "profile" (no digits give 0)
    PROFILE_CHANNEL_NONE,   // not a profile token (the custom token included)
};

struct ProfileChannelReading {
    ProfileChannelKind kind;
    int channel;  // not range-checked; use ChannelInRange
};

// The custom-token test: the whole text equals the stored client-profile
// token, whether or not that profile exists now. NULL never matches.
bool IsCustomProfileToken(const DeviceContext *dc, const char *token);

// The PTZ reading: the channel only, the stream part ignored. A NULL token
// gives NONE; what an absent token means is each operation's own rule.
ProfileChannelReading ParseProfileChannel(const DeviceContext *dc, const char *token);

// Prefix and number: true when token starts with prefix; *number is the
// decimal number at the start of the rest (space, sign, digits; none gives 0).
bool ParseIndexedToken(const char *prefix, const char *token, int *number);

// Prefix and whole format "<prefix>%d": the number must be present.
bool ParseIndexedTokenStrict(const char *prefix, const char *token, int *number);

// The ConfigurationToken (may be NULL) of an options request for one
// channel, strictly "<prefix>%d", into *by_config; false (the request is
// answered -1) when it is malformed or, beside a ProfileToken, names another
// channel than by_profile. `operation` names the request in the log line.
bool OptionsConfigAgrees(const char *operation, const char *prefix, const char *profile_token, int by_profile,
                         const char *config_token, int *by_config);

// Prefix and whole format "<prefix>%d_%d": both numbers must be present.
bool ParseIndexedTokenPair(const char *prefix, const char *token, int *first, int *second);

// The last character of the token minus '0' (may be any value; range-check
// it); -1 for a NULL or empty token.
int TokenLastDigit(const char *token);

// 0 <= channel < channel_count (false for a NULL dc).
bool ChannelInRange(const DeviceContext *dc, int channel);
// 0 (main stream) or 1 (sub stream).
bool StreamInRange(int stream);
