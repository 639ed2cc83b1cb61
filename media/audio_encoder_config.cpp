// Audio configuration views. Bitrate and SampleRate are fixed at 8 and 16:
// the device keeps no such setting, and the setter accepts only these values.
#include "media/audio_encoder_config.h"

#include <stdio.h>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "media/tokens.h"
#include "media/video_encoder_config.h"
#include "soapH.h"

// "AudioEncoderConfiguration" is the longest prefix written here, at 25 characters; 32 bytes leave
// room for six digits and the NUL. A longer number would be cut by snprintf, not overrun the
// buffer.
enum { CONFIG_TEXT = 32, TIMEOUT_TEXT = 8 };

// The channel is only formatted into texts, so it is not checked here; a caller that cares about
// its range tests it first.
int FillAudioSourceConfig(struct soap *soap, int channel, int use_count, tt__AudioSourceConfiguration *out) {
    char token[CONFIG_TEXT], source[CONFIG_TEXT];
    snprintf(token, sizeof token, AUDIO_SOURCE_CONFIG_TOKEN_FORMAT, channel);
    snprintf(source, sizeof source, AUDIO_SOURCE_TOKEN_FORMAT, channel);
    out->Name = ArenaText(soap, token, sizeof token);
    out->token = ArenaText(soap, token, sizeof token);
    out->SourceToken = ArenaText(soap, source, sizeof source);
    out->UseCount = use_count;
    // One test covers the three texts. On SOAP_EOM `out` may be partly filled, so callers must not
    // announce it.
    return out->Name && out->token && out->SourceToken ? SOAP_OK : SOAP_EOM;
}

int FillAudioEncoderConfig(struct soap *soap, int channel, int use_count, tt__AudioEncoderConfiguration *out) {
    DMS_ENCODER_CFG enc;
    DmsRead(DMS_NET_GET_ENCODER_CFG, channel, &enc);  // zeros on failure: G711

    char token[CONFIG_TEXT];
    snprintf(token, sizeof token, AUDIO_ENCODER_CONFIG_TOKEN_FORMAT, channel);
    out->Name = ArenaText(soap, token, sizeof token);
    out->token = ArenaText(soap, token, sizeof token);
    out->Multicast = NewEncoderMulticast(soap);
    out->SessionTimeout = ArenaText(soap, kEncoderSessionTimeout, TIMEOUT_TEXT);
    if (!out->Name || !out->token || !out->Multicast || !out->SessionTimeout) return SOAP_EOM;
    out->UseCount = use_count;
    // Any word other than G726 is shown as G711, so an unknown value in the record still gives a
    // valid encoding.
    out->Encoding = enc.main_stream.audio_codec == DMS_AUDIO_G726 ? tt__AudioEncoding__G726 : tt__AudioEncoding__G711;
    // These must match what SetAudioEncoderConfiguration accepts, or a client could not send back
    // the configuration it has just read.
    out->Bitrate = 8;
    out->SampleRate = 16;
    return SOAP_OK;
}

int FillAudioSources(struct soap *soap, const DeviceContext *dc, _trt__GetAudioSourcesResponse *out) {
    // Unlike ListPerChannel, this accepts a null device and treats it, like a negative count, as
    // no channels.
    int n = dc && dc->channel_count > 0 ? dc->channel_count : 0;
    out->AudioSources = ArenaArray<tt__AudioSource>(soap, (size_t)n);
    if (!out->AudioSources) return SOAP_EOM;
    for (int ch = 0; ch < n; ch++) {
        char token[CONFIG_TEXT];
        snprintf(token, sizeof token, AUDIO_SOURCE_TOKEN_FORMAT, ch);
        out->AudioSources[ch].token = ArenaText(soap, token, sizeof token);
        if (!out->AudioSources[ch].token) return SOAP_EOM;
        out->AudioSources[ch].Channels = 1;
    }
    // Set after the loop, so a failed text never leaves a count covering unfilled entries.
    out->__sizeAudioSources = n;
    return SOAP_OK;
}
