// The video inputs and their one source configuration per channel. Sources
// report the live picture from the encoder, colour and image records; the
// configuration's Bounds differ by reader: the lists show full HD, the single
// read the pair SetVideoSourceConfiguration keeps in the device record, the
// compatibility list the main stream's size. Nothing here writes the device.
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/device_record.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "frame/response.h"
#include "media/media_faults.h"
#include "media/tokens.h"
#include "media/video_encoder_config.h"
#include "media/video_source_config.h"
#include "soapH.h"

// Answers requests about the video inputs and their configurations. A read finds its channels by
// looping over the channel count or by resolving a token, asks the device for live records where
// needed, builds the reply in the arena and links it into the response last, so an early return
// leaves the response untouched. The single read and the set share two fields of the device
// record: the pair the set stores is what the next single read returns as Bounds. Handlers return
// SOAP_OK, SOAP_EOM when the arena is exhausted, -1 for a failed device read or refused options
// request, or a fault.
enum { SOURCE_TOKEN_TEXT = 16, SOURCE_USES = 2, LISTED_WIDTH = 1920, LISTED_HEIGHT = 1080 };

// Formats into a stack buffer and returns arena text, so the pointer stays usable after the call.
// Both callers test the result for null.
static char *SourceToken(struct soap *soap, int channel) {
    char token[TOKEN_TEXT];
    snprintf(token, sizeof token, VIDEO_SOURCE_TOKEN_FORMAT, channel);
    return ArenaText(soap, token, SOURCE_TOKEN_TEXT);
}

// A negative count becomes 0 because the result is cast to size_t for the array allocation, where
// -1 would turn into an enormous length.
static int ChannelCount(const DeviceContext *dc) { return dc->channel_count > 0 ? dc->channel_count : 0; }

// Returns null if any of its seven allocations fails, which the caller turns into SOAP_EOM. The
// two sub-structures are attached only once everything exists.
static tt__ImagingSettings *NewSourceImaging(struct soap *soap, const DMS_COLOR_CFG &color, const DMS_IMAGE_CFG &image) {
    tt__ImagingSettings *im = ArenaNew<tt__ImagingSettings>(soap);
    tt__WideDynamicRange *wdr = ArenaNew<tt__WideDynamicRange>(soap);
    tt__WhiteBalance *wb = ArenaNew<tt__WhiteBalance>(soap);
    if (!im || !wdr || !wb) return nullptr;
    im->Brightness = ArenaValue(soap, (float)color.brightness);
    im->ColorSaturation = ArenaValue(soap, (float)color.saturation);
    im->Contrast = ArenaValue(soap, (float)color.contrast);
    im->Sharpness = ArenaValue(soap, (float)color.sharpness);
    if (!im->Brightness || !im->ColorSaturation || !im->Contrast || !im->Sharpness) return nullptr;
    wdr->Mode = WideDynamicModeOf(image.wdr);
    wdr->Level = (float)image.wdr_level;
    // Only device mode 0 is manual; a 1 or any other value is reported as AUTO. The gains are
    // filled in either way.
    wb->Mode = image.white_balance_mode == 0 ? tt__WhiteBalanceMode__MANUAL : tt__WhiteBalanceMode__AUTO;
    wb->CrGain = (float)image.red_gain;
    wb->CbGain = (float)image.blue_gain;
    im->WideDynamicRange = wdr;
    im->WhiteBalance = wb;
    return im;
}

// The device I/O and the media service share the request element; this
// answers both.
int __tmd__GetVideoSources(struct soap *soap, struct _trt__GetVideoSources *,
                           struct _trt__GetVideoSourcesResponse *resp) {
    const int n = ChannelCount(RequestDevice(soap));
    tt__VideoSource *list = ArenaArray<tt__VideoSource>(soap, (size_t)n);
    if (!list) return SOAP_EOM;
    for (int ch = 0; ch < n; ch++) {
        StreamEncodeInfo info[2];
        DMS_COLOR_CFG color;
        DMS_IMAGE_CFG image;
        // The records start zeroed, so a field the device leaves unwritten shows as 0 in the
        // answer instead of as stack content.
        memset(info, 0, sizeof info);
        memset(&color, 0, sizeof color);
        memset(&image, 0, sizeof image);
        // One failing channel ends the whole request: the entries already built are not returned,
        // since the list is linked only after the loop.
        if (GetStreamEncodeInfo((uint32_t)ch, info) != 0) return -1;
        int rc = get_color_param((uint32_t)ch, &color);
        // The image record is read only when the colour read succeeded, so rc holds the first
        // failure and one diagnostic serves both reads.
        if (rc >= 0) rc = GetVideoInputCfg((uint32_t)ch, &image);
        if (rc < 0) {
            printf("%s get_color_param error! ret=%d\n", "__tmd__GetVideoSources", rc);
            return -1;
        }
        tt__VideoSource *v = &list[ch];
        v->token = SourceToken(soap, ch);
        v->Resolution = ArenaNew<tt__VideoResolution>(soap);
        v->Imaging = NewSourceImaging(soap, color, image);
        if (!v->token || !v->Resolution || !v->Imaging) return SOAP_EOM;
        // Frame rate and size come from entry 0, the main stream; entry 1 is not used in the
        // answer.
        v->Framerate = (float)info[0].frame_rate;
        v->Resolution->Width = (int)info[0].width;
        v->Resolution->Height = (int)info[0].height;
    }
    resp->__sizeVideoSources = n;
    resp->VideoSources = list;
    return SOAP_OK;
}

int __trt__GetVideoSources(struct soap *soap, struct _trt__GetVideoSources *req,
                           struct _trt__GetVideoSourcesResponse *resp) {
    return __tmd__GetVideoSources(soap, req, resp);
}

int __trt__GetVideoSourceConfigurations(struct soap *soap, struct _trt__GetVideoSourceConfigurations *,
                                        struct _trt__GetVideoSourceConfigurationsResponse *resp) {
    const int n = ChannelCount(RequestDevice(soap));
    tt__VideoSourceConfiguration *list = ArenaArray<tt__VideoSourceConfiguration>(soap, (size_t)n);
    if (!list) return SOAP_EOM;
    for (int ch = 0; ch < n; ch++) {
        StreamEncodeInfo info[2];
        if (GetStreamEncodeInfo((uint32_t)ch, info) != 0) return -1;  // a check only
        // Fills the list element in place. The bounds are the same constants for each channel, so
        // channels 0 and 3 differ only in their name and tokens.
        if (FillVideoSourceConfig(soap, ch, SOURCE_USES, LISTED_WIDTH, LISTED_HEIGHT, &list[ch]) != SOAP_OK)
            return SOAP_EOM;
    }
    resp->__sizeConfigurations = n;
    resp->Configurations = list;
    return SOAP_OK;
}

int __trt__GetVideoSourceConfiguration(struct soap *soap, struct _trt__GetVideoSourceConfiguration *req,
                                       struct _trt__GetVideoSourceConfigurationResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    const char *token = req->ConfigurationToken;
    int channel = 0;  // any token of another family means channel 0
    // A configuration token ending in 2 selects channel 2, and so does one ending in 12. A
    // negative result is refused before the range check.
    if (HasTokenPrefix(token, kVideoSourceConfigPrefix)) {
        channel = TokenLastDigit(token);  // only the last character counts
        if (channel < 0) return NoVideoSourceFault(soap);
    }
    // Runs for the default channel 0 as well, not just for a channel taken from the token.
    if (!ChannelInRange(dc, channel)) return NoVideoSourceFault(soap);

    tt__VideoSourceConfiguration *cfg = ArenaNew<tt__VideoSourceConfiguration>(soap);
    // The short circuit keeps a null cfg away from the fill. The bounds come from the device
    // record, so after a set of 1280 by 720 each channel answers 1280 by 720 here.
    if (!cfg || FillVideoSourceConfig(soap, channel, SOURCE_USES, dc->video_source_width, dc->video_source_height,
                                      cfg) != SOAP_OK)
        return SOAP_EOM;
    // Must follow the fill, which creates the token compared here. A match raises the count from 2
    // to 3.
    if (CustomSlotHolds(dc, CUSTOM_SLOT_VIDEO_SOURCE, cfg->token)) cfg->UseCount++;
    resp->Configuration = cfg;
    return SOAP_OK;
}

// The one pair for every channel; the device itself is not told.
int __trt__SetVideoSourceConfiguration(struct soap *soap, struct _trt__SetVideoSourceConfiguration *req,
                                       struct _trt__SetVideoSourceConfigurationResponse *) {
    const tt__VideoSourceConfiguration *cfg = req->Configuration;
    // The null tests come first so that the size tests can dereference Bounds. Both sizes must be
    // even: 1920 by 1080 passes, 1919 by 1080 is refused.
    if (!cfg || !cfg->Bounds || cfg->Bounds->width % 2 != 0 || cfg->Bounds->height % 2 != 0)
        return ConfigModifyFault(soap, "The Set VideoSourceConfiguration error");
    DeviceContext *dc = RequestDevice(soap);
    // Stored only after the checks have passed, so a refused request keeps the previous pair.
    dc->video_source_width = cfg->Bounds->width;
    dc->video_source_height = cfg->Bounds->height;
    return SOAP_OK;
}

int __trt__GetCompatibleVideoSourceConfigurations(struct soap *soap,
                                                  struct _trt__GetCompatibleVideoSourceConfigurations *req,
                                                  struct _trt__GetCompatibleVideoSourceConfigurationsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int channel = 0, stream = 0, reply = SOAP_OK;
    // When the helper returns false, its reply is handed on as the result of the operation. It
    // also supplies the channel; the stream number is not used further, as the size below is
    // always that of entry 0.
    if (!CompatibleVideoStream(soap, dc, req->ProfileToken, &channel, &stream, &reply)) return reply;
    StreamEncodeInfo info[2];
    memset(info, 0, sizeof info);
    if (GetStreamEncodeInfo((uint32_t)channel, info) != 0) return -1;

    tt__VideoSourceConfiguration *cfg = ArenaNew<tt__VideoSourceConfiguration>(soap);
    if (!cfg || FillVideoSourceConfig(soap, channel, SOURCE_USES, (int)info[0].width, (int)info[0].height, cfg) !=
                    SOAP_OK)
        return SOAP_EOM;
    // The single object is presented as an array of one, so the size must stay 1.
    resp->__sizeConfigurations = 1;
    resp->Configurations = cfg;
    return SOAP_OK;
}

int __trt__GetVideoSourceConfigurationOptions(struct soap *soap,
                                              struct _trt__GetVideoSourceConfigurationOptions *req,
                                              struct _trt__GetVideoSourceConfigurationOptionsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int channel = 0, from_profile = 0, stream = 0, from_config = 0;
    // A missing profile token is allowed and skips the parsing, leaving from_profile at 0.
    if (req->ProfileToken && !OptionsProfileNumbers(dc, req->ProfileToken, &from_profile, &stream)) return -1;
    if (!OptionsConfigAgrees("__trt__GetVideoSourceConfigurationOptions", kVideoSourceConfigPrefix,
                             req->ProfileToken, from_profile, req->ConfigurationToken, &from_config))
        return -1;
    // The order sets the priority: a configuration token overrides the profile's channel, and with
    // neither token the channel stays 0.
    if (req->ProfileToken) channel = from_profile;
    if (req->ConfigurationToken) channel = from_config;
    if (!ChannelInRange(dc, channel)) return -1;

    tt__VideoSourceConfigurationOptions *o = ArenaNew<tt__VideoSourceConfigurationOptions>(soap);
    tt__IntRectangleRange *bounds = ArenaNew<tt__IntRectangleRange>(soap);
    char **tokens = ArenaArray<char *>(soap, 1);
    if (!o || !bounds || !tokens) return SOAP_EOM;
    // The origin is pinned to 0, matching the x and y that FillVideoSourceConfig leaves at 0.
    // Width is offered as 0 to 1920 and height as 0 to 1080.
    bounds->XRange = NewIntRange(soap, 0, 0);
    bounds->YRange = NewIntRange(soap, 0, 0);
    bounds->WidthRange = NewIntRange(soap, 0, LISTED_WIDTH);
    bounds->HeightRange = NewIntRange(soap, 0, LISTED_HEIGHT);
    tokens[0] = SourceToken(soap, channel);
    // The four ranges and the token are tested together, which works because nothing dereferences
    // them before this point.
    if (!bounds->XRange || !bounds->YRange || !bounds->WidthRange || !bounds->HeightRange || !tokens[0])
        return SOAP_EOM;
    o->BoundsRange = bounds;
    o->__sizeVideoSourceTokensAvailable = 1;
    o->VideoSourceTokensAvailable = tokens;
    resp->Options = o;
    return SOAP_OK;
}
