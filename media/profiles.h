// The media profiles: two fixed profiles per channel (main and sub stream),
// each carrying the channel's source, encoder, analytics and PTZ
// configurations, and the client-created profile last. Built afresh from the
// device on every call; nothing of it is kept.
#pragma once

struct soap;
struct DeviceContext;
struct tt__Profile;
struct tt__VideoSourceConfiguration;
struct tt__AudioSourceConfiguration;

// The source configurations both profiles of a channel share in one reply;
// empty members are made by the first profile built with them.
struct ChannelSources {
    tt__VideoSourceConfiguration *video;
    tt__AudioSourceConfiguration *audio;
};

// Builds the fixed profile of (channel, stream) into the zeroed `out`, under
// `token` as its Name and token (copied). The caller has checked the range.
// Reads the encoder summary, the encoder record and the motion record, in
// that order. Returns 0; -1 when the summary or the motion record cannot be
// read; SOAP_EOM when the arena is exhausted.
int BuildFixedProfile(struct soap *soap, const DeviceContext *dc, int channel, int stream, const char *token,
                      ChannelSources *sources, tt__Profile *out);

