// The video encoder configuration of one channel and stream as clients see it,
// built from that stream's encoder summary; the profiles and the encoder
// readers all show this one view. Also the multicast block and session
// time-out that every encoder view carries, the resolution codes, and the
// profile-token readings of the video configuration operations. No device call.
#pragma once

#include "frame/device_access.h"
#include "media/custom_profile.h"

struct soap;
struct tt__VideoEncoderConfiguration;
struct tt__MulticastConfiguration;

// The highest frame rate a stream takes: 16 for the sub stream of a 3518E,
// else 25 on a 3516 or with the device's 25-frame video standard (only the
// options look at that), else 30.
int FrameRateCeiling(int chip_type, int stream, bool standard_25fps);

// Fills the zeroed `out` with the view of (channel, stream) from `info`, the
// summary of that stream. `chip_type` is the device record's: FrameRateLimit
// is the stream's rate, at most the chip's ceiling, so that writing back what
// was read keeps the rate. Returns 0, or SOAP_EOM when the arena is exhausted.
int FillVideoEncoderConfig(struct soap *soap, int channel, int stream, const StreamEncodeInfo &info,
                           int chip_type, int use_count, tt__VideoEncoderConfiguration *out);

// The fixed multicast block of the encoder views (IPv4 239.1.2.3, port 0,
// TTL 1, no auto start); NULL when the arena is exhausted.
tt__MulticastConfiguration *NewEncoderMulticast(struct soap *soap);

// The session time-out every encoder view reports.
extern const char kEncoderSessionTimeout[];

struct tt__IntRange;
// An option range {min, max}; NULL when the arena is exhausted.
tt__IntRange *NewIntRange(struct soap *soap, int min, int max);

// The device's resolution code of a picture size; -1 for a size it has no code for.
int ResolutionToCode(int width, int height);

// ---- token readings the video source and encoder operations share ----

// True when token (may be NULL) begins with prefix over its whole length.
bool HasTokenPrefix(const char *token, const char *prefix);

// Where a GetCompatible... request's ProfileToken points.
enum VideoProfileTarget {
    VIDEO_TARGET_STREAM,   // a fixed profile or an alias: *channel, *stream set; not range-checked
    VIDEO_TARGET_CUSTOM,   // the client-created profile: *channel, *stream what it streams
    VIDEO_TARGET_NONE,     // the client-created profile while it does not exist: empty list
    VIDEO_TARGET_REFUSED,  // malformed or unknown token: -1
};
// A fixed profile gives its numbers, an alias channel 0 main; the client-created
// profile gives what it streams (CustomProfileStream), and nothing while it
// does not exist. token not NULL.
VideoProfileTarget CompatibleVideoTarget(const DeviceContext *dc, const char *token, int *channel, int *stream);

// The whole reading of a GetCompatible... request's ProfileToken: true with an
// in-range (channel, stream), and *custom telling whether the token named the
// client-created profile (custom may be NULL); false when *reply already
// answers it (the missing-token fault, SOAP_OK for the empty list, or -1).
bool CompatibleVideoStream(struct soap *soap, const DeviceContext *dc, const char *profile_token, int *channel,
                           int *stream, int *reply, bool *custom = nullptr);

// The ProfileToken of an options request: a fixed profile's numbers, or
// channel 0 main for an alias; false for anything else (the client-created
// profile included). token not NULL.
bool OptionsProfileNumbers(const DeviceContext *dc, const char *token, int *channel, int *stream);
