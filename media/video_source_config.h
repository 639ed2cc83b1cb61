// The video source configuration of one channel as clients see it:
// "VideoSourceConfiguration%d" over the source "VideoSource%d"; the bounds
// are the caller's, since each reader reports a different size.
#pragma once

struct soap;
struct tt__VideoSourceConfiguration;

// Fills the zeroed `out`; Bounds x and y are 0. Returns 0, or SOAP_EOM when
// the arena is exhausted.
int FillVideoSourceConfig(struct soap *soap, int channel, int use_count, int width, int height,
                          tt__VideoSourceConfiguration *out);
