// The one video encoder configuration view: device codec codes map onto the
// ONVIF encodings (unknown codes show as JPEG without a codec block), Quality
// runs the other way from the device's quality level. The client-created
// profile's slots may come from restored host memory: they are read bounded.
#include "media/video_encoder_config.h"

#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "media/media_faults.h"
#include "media/tokens.h"
#include "soapH.h"

// Turns one stream's encoder summary into the configuration that clients read, and turns profile
// tokens into a channel and stream for the encoder operations. FillVideoEncoderConfig builds the
// parts every codec shares and then lets FillCodec add the codec block. The token readers start
// from ParseProfileToken, which checks no ranges; CompatibleVideoStream adds that check, while
// callers of the other two must make it themselves. No state is kept between calls, and the built
// objects come from the arena of the soap passed in.
const char kEncoderSessionTimeout[] = "PT30M";

// CONFIG_TEXT holds 31 characters and the NUL. The encoder prefix and the underscore take 26,
// which leaves five digits for channel and stream together; snprintf would cut a longer token.
enum { CONFIG_TEXT = 32, MULTICAST_ADDRESS_TEXT = 32, TIMEOUT_TEXT = 8 };

tt__MulticastConfiguration *NewEncoderMulticast(struct soap *soap) {
    tt__MulticastConfiguration *m = ArenaNew<tt__MulticastConfiguration>(soap);
    tt__IPAddress *address = ArenaNew<tt__IPAddress>(soap);
    char *ipv4 = ArenaText(soap, "239.1.2.3", MULTICAST_ADDRESS_TEXT);
    if (!m || !address || !ipv4) return nullptr;
    address->Type = tt__IPType__IPv4;
    address->IPv4Address = ipv4;
    m->Address = address;
    m->Port = 0;
    m->TTL = 1;
    m->AutoStart = xsd__boolean__false_;
    return m;
}

// The codec block of a device codec code: H264 with its profile, MPEG4, or none.
static int FillCodec(struct soap *soap, const StreamEncodeInfo &info, tt__VideoEncoderConfiguration *out) {
    switch (info.codec) {
    case DMS_CODEC_H264:
    case DMS_CODEC_H264_HIGH:
    case DMS_CODEC_H264_MAIN:
    case DMS_CODEC_H264_BASELINE: {
        tt__H264Configuration *h264 = ArenaNew<tt__H264Configuration>(soap);
        if (!h264) return SOAP_EOM;
        h264->GovLength = (int)info.gop;
        // The plain H.264 code and the Main code both show as Main; only High and Baseline have a
        // profile of their own.
        h264->H264Profile = info.codec == DMS_CODEC_H264_HIGH       ? tt__H264Profile__High
                            : info.codec == DMS_CODEC_H264_BASELINE ? tt__H264Profile__Baseline
                                                                    : tt__H264Profile__Main;
        out->Encoding = tt__VideoEncoding__H264;
        out->H264 = h264;
        return SOAP_OK;
    }
    case DMS_CODEC_MPEG4: {
        tt__Mpeg4Configuration *mpeg4 = ArenaNew<tt__Mpeg4Configuration>(soap);
        if (!mpeg4) return SOAP_EOM;
        mpeg4->GovLength = (int)info.gop;
        mpeg4->Mpeg4Profile = tt__Mpeg4Profile__SP;
        out->Encoding = tt__VideoEncoding__MPEG4;
        out->MPEG4 = mpeg4;
        return SOAP_OK;
    }
    default:  // 26, 1002 and any code the table does not know
        out->Encoding = tt__VideoEncoding__JPEG;
        return SOAP_OK;
    }
}

int FrameRateCeiling(int chip_type, int stream, bool standard_25fps) {
    // This test must come first: a 3518E sub stream gets 16 even when the 25-frame standard is
    // set.
    if (chip_type == CHIP_3518E && stream == 1) return 16;
    if (standard_25fps || chip_type == CHIP_3516) return 25;
    return 30;
}

// The caller must pass a zeroed out, because FillCodec sets at most one codec pointer and leaves
// the others as they were. After SOAP_EOM the view is only partly filled and must not be sent.
int FillVideoEncoderConfig(struct soap *soap, int channel, int stream, const StreamEncodeInfo &info,
                           int chip_type, int use_count, tt__VideoEncoderConfiguration *out) {
    char token[CONFIG_TEXT];
    snprintf(token, sizeof token, VIDEO_ENCODER_CONFIG_TOKEN_FORMAT, channel, stream);
    out->Name = ArenaText(soap, token, sizeof token);
    out->token = ArenaText(soap, token, sizeof token);
    out->UseCount = use_count;
    out->Resolution = ArenaNew<tt__VideoResolution>(soap);
    out->RateControl = ArenaNew<tt__VideoRateControl>(soap);
    out->Multicast = NewEncoderMulticast(soap);
    out->SessionTimeout = ArenaText(soap, kEncoderSessionTimeout, TIMEOUT_TEXT);
    if (!out->Name || !out->token || !out->Resolution || !out->RateControl || !out->Multicast ||
        !out->SessionTimeout)
        return SOAP_EOM;
    if (FillCodec(soap, info, out) != SOAP_OK) return SOAP_EOM;

    out->Resolution->Width = (int)info.width;
    out->Resolution->Height = (int)info.height;
    // Device level 0 shows as 5 and level 4 as 1. The cast comes before the subtraction, so a
    // level above 5 gives a negative number instead of wrapping round as unsigned.
    out->Quality = (float)(5 - (int)info.quality);
    const uint32_t ceiling = (uint32_t)FrameRateCeiling(chip_type, stream, false);
    // The comparison is unsigned, so a huge stored rate is cut to the ceiling and cannot turn
    // negative in the cast: 60 shows as 30 where the ceiling is 30.
    out->RateControl->FrameRateLimit = (int)(info.frame_rate < ceiling ? info.frame_rate : ceiling);
    out->RateControl->EncodingInterval = 1;
    out->RateControl->BitrateLimit = (int)info.bit_rate;
    return SOAP_OK;
}

tt__IntRange *NewIntRange(struct soap *soap, int min, int max) {
    tt__IntRange *r = ArenaNew<tt__IntRange>(soap);
    if (r) {
        r->Min = min;
        r->Max = max;
    }
    return r;
}

int ResolutionToCode(int width, int height) {
    for (const DmsResolutionCode &r : kDmsResolutionCodes)
        if (r.width == width && r.height == height) return (int)r.code;
    return -1;
}

bool HasTokenPrefix(const char *token, const char *prefix) {
    // Only the prefix is compared, so "VideoSource" also matches a token that begins
    // "VideoSourceConfiguration".
    return token && prefix && strncmp(token, prefix, strlen(prefix)) == 0;
}

VideoProfileTarget CompatibleVideoTarget(const DeviceContext *dc, const char *token, int *channel, int *stream) {
    ProfileTokenReading t = ParseProfileToken(dc, token);
    switch (t.kind) {
    case PROFILE_TOKEN_FIXED:
    case PROFILE_TOKEN_ALIAS:
        *channel = t.channel;
        *stream = t.stream;
        return VIDEO_TARGET_STREAM;
    case PROFILE_TOKEN_CUSTOM:
        if (!t.custom_exists) return VIDEO_TARGET_NONE;
        CustomProfileStream(dc, channel, stream);
        return VIDEO_TARGET_CUSTOM;
    default:
        return VIDEO_TARGET_REFUSED;
    }
}

bool CompatibleVideoStream(struct soap *soap, const DeviceContext *dc, const char *profile_token, int *channel,
                           int *stream, int *reply, bool *custom) {
    if (!profile_token) {
        *reply = ConfigurationTokenNullFault(soap);
        return false;
    }
    VideoProfileTarget target = CompatibleVideoTarget(dc, profile_token, channel, stream);
    switch (target) {
    case VIDEO_TARGET_REFUSED: *reply = -1; return false;
    case VIDEO_TARGET_NONE: *reply = SOAP_OK; return false;
    case VIDEO_TARGET_STREAM:
    case VIDEO_TARGET_CUSTOM: break;
    }
    if (custom) *custom = target == VIDEO_TARGET_CUSTOM;
    if (!StreamInRange(*stream) || !ChannelInRange(dc, *channel)) {
        *reply = -1;
        return false;
    }
    return true;
}

bool OptionsProfileNumbers(const DeviceContext *dc, const char *token, int *channel, int *stream) {
    ProfileTokenReading t = ParseProfileToken(dc, token);
    if (t.kind != PROFILE_TOKEN_FIXED && t.kind != PROFILE_TOKEN_ALIAS) return false;
    *channel = t.channel;
    *stream = t.stream;
    return true;
}
