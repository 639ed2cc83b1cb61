// The audio configurations of one channel as clients see them: the source
// configuration, and the encoder configuration, whose only device setting is
// the codec word of the channel's encoder record. Also the audio source list,
// which the media and the device I/O service answer alike.
#pragma once

struct soap;
struct DeviceContext;
struct tt__AudioSourceConfiguration;
struct tt__AudioEncoderConfiguration;
struct _trt__GetAudioSourcesResponse;

// Name = token = "AudioSourceConfiguration%d", SourceToken "AudioSource%d".
// Returns 0, or SOAP_EOM when the arena is exhausted.
int FillAudioSourceConfig(struct soap *soap, int channel, int use_count, tt__AudioSourceConfiguration *out);

// Reads the channel's encoder record (a failed read shows as G711) and fills
// the zeroed `out`: "AudioEncoderConfiguration%d", G726 or G711, Bitrate 8,
// SampleRate 16, the encoders' multicast block. Returns 0, or SOAP_EOM.
int FillAudioEncoderConfig(struct soap *soap, int channel, int use_count, tt__AudioEncoderConfiguration *out);

// One audio source per video channel, "AudioSource%d" with 1 channel each;
// no device call. Returns 0, or SOAP_EOM.
int FillAudioSources(struct soap *soap, const DeviceContext *dc, _trt__GetAudioSourcesResponse *out);
