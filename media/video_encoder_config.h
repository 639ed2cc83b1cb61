// The video encoder configuration of one channel and stream as clients see it,
// built from that stream's encoder summary; the profiles and the encoder
// readers all show this one view. Also the multicast block and session
// time-out that every encoder view carries. Nothing here calls the device.
#pragma once

#include "frame/device_access.h"

struct soap;
struct tt__VideoEncoderConfiguration;
struct tt__MulticastConfiguration;

// Fills the zeroed `out` with the view of (channel, stream) from `info`, the
// summary of that stream. `chip_type` is the device record's: a 3516 reports
// every FrameRateLimit as 25. Returns 0, or SOAP_EOM when the arena is exhausted.
int FillVideoEncoderConfig(struct soap *soap, int channel, int stream, const StreamEncodeInfo &info,
                           int chip_type, int use_count, tt__VideoEncoderConfiguration *out);

// The fixed multicast block of the encoder views (IPv4 239.1.2.3, port 0,
// TTL 1, no auto start); NULL when the arena is exhausted.
tt__MulticastConfiguration *NewEncoderMulticast(struct soap *soap);

// The session time-out every encoder view reports.
extern const char kEncoderSessionTimeout[];
