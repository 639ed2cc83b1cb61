// Imaging settings and options of both imaging services over the colour
// record (brightness, contrast, saturation, sharpness: device integers shown
// one to one as floats), the image record (white balance, wide dynamic range)
// and the camera-wide colour range record. Both services carry the same
// generated types; what differs between them is the data of kVer10 / kVer20.
#include "ptz/imaging.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "frame/response.h"
#include "media/media_faults.h"
#include "media/tokens.h"
#include "soapH.h"

namespace {

// Open interval a client float must lie in before it is truncated toward
// zero; NaN lies in none.
struct ValueBound {
    // Exclusive, like the other end. With -1.0 here, -0.5 passes and truncates to 0, while -1.0
    // itself is refused.
    double above;
    // With 256.0 here, 255.9 passes and becomes 255. The ends are doubles because a float cannot
    // hold -2147483649 exactly.
    double below;
};

// Truncated 0 to 255.
constexpr ValueBound kByteBound = {-1.0, 256.0};
// Anything a signed device word holds.
constexpr ValueBound kWordBound = {-2147483649.0, 2147483648.0};

// One instance exists per service generation. GetImagingSettings, SetImagingSettings and
// GetOptions take it by reference and branch on its data, so each flow is written once for both
// services. The instances are initialised by position: a field added or moved here needs the same
// change in kVer10 and kVer20, and two swapped bools would still compile.
struct ImagingGeneration {
    const char *get_settings;  // operation names for the diagnostics
    const char *set_settings;
    const char *get_options;
    // settings answer
    bool white_balance_from_device;  // else Mode AUTO without gains
    // When false, neither part is allocated or attached to the answer.
    bool focus_and_ir_cut;           // Focus AUTO, IrCutFilter AUTO
    // options answer
    int (*options_token_fault)(struct soap *);
    enum tt__IrCutFilterMode ir_cut_option;
    // A count of 1 publishes OFF alone, 2 publishes both. GetOptions allocates two elements, so 2
    // is the largest usable value.
    int wdr_mode_count;  // of OFF, ON
    bool wdr_level_option;
    // set
    ValueBound colour_bound;
    bool set_reads_image_record;  // only as a check that the device answers
    // When false, the client's ForcePersistence is ignored and the colour record is written with
    // persist 1.
    bool set_honours_persistence;
    // When false, a wide dynamic range part in the request is passed over without a fault.
    bool set_writes_wdr;
};

// Each line of values follows one group of fields: names, settings answer, options answer, set.
// With the word bound, a colour value of 300 is accepted here and goes to the device.
const ImagingGeneration kVer10 = {
    "__timg10__GetImagingSettings", "__timg10__SetImagingSettings", "__timg10__GetOptions",
    true, false,
    NoConfigFault, tt__IrCutFilterMode__ON, 1, false,
    kWordBound, false, false, false,
};

// With the byte bound, the same 300 is refused as invalid settings.
const ImagingGeneration kVer20 = {
    "__timg__GetImagingSettings", "__timg__SetImagingSettings", "__timg__GetOptions",
    false, true,
    NoSourceFault, tt__IrCutFilterMode__AUTO, 2, true,
    kByteBound, true, true, true,
};

// The advertised range equals what CheckChange accepts for Level through kByteBound; change the
// two together.
const tt__FloatRange kWdrLevelRange = {0.0f, 255.0f};

// The four colour values in the order a set checks them.
struct ColourField {
    // The member pointers tie together the four places where one colour value lives: client
    // setting, device word, published option and device range.
    float *tt__ImagingSettings20::*setting;
    uint32_t DMS_COLOR_CFG::*value;
    tt__FloatRange *tt__ImagingOptions20::*option;
    DMS_RANGE DMS_COLOR_RANGE::*range;
};
// FillSettings, CheckChange and GetOptions all loop over this table, so a row reaches reading,
// setting and options at once. The four members of a row must belong to the same value.
const ColourField kColourFields[] = {
    {&tt__ImagingSettings20::ColorSaturation, &DMS_COLOR_CFG::saturation, &tt__ImagingOptions20::ColorSaturation,
     &DMS_COLOR_RANGE::saturation},
    {&tt__ImagingSettings20::Contrast, &DMS_COLOR_CFG::contrast, &tt__ImagingOptions20::Contrast,
     &DMS_COLOR_RANGE::contrast},
    {&tt__ImagingSettings20::Brightness, &DMS_COLOR_CFG::brightness, &tt__ImagingOptions20::Brightness,
     &DMS_COLOR_RANGE::brightness},
    {&tt__ImagingSettings20::Sharpness, &DMS_COLOR_CFG::sharpness, &tt__ImagingOptions20::Sharpness,
     &DMS_COLOR_RANGE::sharpness},
};

// Device words are signed, whatever the record's declaration says.
float DeviceFloat(uint32_t word) { return static_cast<float>(static_cast<int32_t>(word)); }

// NaN makes both comparisons false, so the negated test refuses it. The test has to precede the
// cast, which is undefined for a value outside int32_t. On refusal the output is left unwritten.
bool Truncate(float value, const ValueBound &bound, int32_t *out) {
    double v = value;
    if (!(v > bound.above && v < bound.below)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

int SettingsInvalidFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:SettingsInvalid",
                         "The requested configuration not supported.");
}

// Zero-filled records with their size and channel words, then the reads.
int ReadColour(int channel, DMS_COLOR_CFG *colour) {
    memset(colour, 0, sizeof *colour);
    // Size and channel are set after the memset, which would otherwise clear them.
    colour->size = sizeof *colour;
    colour->channel = static_cast<uint32_t>(channel);
    return get_color_param(static_cast<uint32_t>(channel), colour);
}

int ReadImage(int channel, DMS_IMAGE_CFG *image) {
    memset(image, 0, sizeof *image);
    image->size = sizeof *image;
    image->channel = static_cast<uint32_t>(channel);
    return GetVideoInputCfg(static_cast<uint32_t>(channel), image);
}

// Both records, or -1 with the diagnostic line.
int ReadSettings(int channel, const char *operation, DMS_COLOR_CFG *colour, DMS_IMAGE_CFG *image) {
    int ret = ReadColour(channel, colour);
    // Skipped when the colour read failed, so the printed code is that of the first failing read.
    // Callers see only 0 or -1.
    if (ret >= 0) ret = ReadImage(channel, image);
    if (ret < 0) {
        printf("%s get_color_param error! ret=%d\n", operation, ret);
        return -1;
    }
    return 0;
}

// Stops at the first failed allocation and may leave the structure partly filled;
// GetImagingSettings then does not publish it.
int FillSettings(struct soap *soap, const ImagingGeneration &g, const DMS_COLOR_CFG &colour,
                 const DMS_IMAGE_CFG &image, tt__ImagingSettings20 *out) {
    // The values are optional pointers, so each needs its own arena object. DeviceFloat reads the
    // word as signed: 0xFFFFFFFF is shown as -1.
    for (const ColourField &f : kColourFields)
        if (!(out->*f.setting = ArenaValue(soap, DeviceFloat(colour.*f.value)))) return SOAP_EOM;

    tt__WideDynamicRange20 *wdr = ArenaNew<tt__WideDynamicRange20>(soap);
    tt__WhiteBalance20 *wb = ArenaNew<tt__WhiteBalance20>(soap);
    if (!wdr || !wb) return SOAP_EOM;
    wdr->Mode = WideDynamicModeOf(image.wdr);
    if (!(wdr->Level = ArenaValue(soap, DeviceFloat(image.wdr_level)))) return SOAP_EOM;
    out->WideDynamicRange = wdr;

    // AUTO is the starting value for both generations. Only the one that reads the device can
    // change it to MANUAL, and only for mode 0; its gains are reported in either mode.
    wb->Mode = tt__WhiteBalanceMode__AUTO;
    if (g.white_balance_from_device) {
        if (image.white_balance_mode == 0) wb->Mode = tt__WhiteBalanceMode__MANUAL;
        wb->CrGain = ArenaValue(soap, DeviceFloat(image.red_gain));
        wb->CbGain = ArenaValue(soap, DeviceFloat(image.blue_gain));
        if (!wb->CrGain || !wb->CbGain) return SOAP_EOM;
    }
    out->WhiteBalance = wb;

    // These are fixed answers, taken from neither device record.
    if (g.focus_and_ir_cut) {
        out->Focus = ArenaNew<tt__FocusConfiguration20>(soap);
        out->IrCutFilter = ArenaValue(soap, tt__IrCutFilterMode__AUTO);
        if (!out->Focus || !out->IrCutFilter) return SOAP_EOM;
        out->Focus->AutoFocusMode = tt__AutoFocusMode__AUTO;
    }
    return SOAP_OK;
}

int GetImagingSettings(struct soap *soap, const ImagingGeneration &g, const char *token,
                       tt__ImagingSettings20 **out) {
    int channel;
    // Get and set use this fault for both generations; only the options take their token fault
    // from the generation data.
    if (!ImagingVideoSourceChannel(RequestDevice(soap), token, &channel)) return NoConfigFault(soap);
    DMS_COLOR_CFG colour;
    DMS_IMAGE_CFG image;
    if (ReadSettings(channel, g.get_settings, &colour, &image) != 0) return -1;
    tt__ImagingSettings20 *settings = ArenaNew<tt__ImagingSettings20>(soap);
    if (!settings || FillSettings(soap, g, colour, image, settings) != SOAP_OK) return SOAP_EOM;
    *out = settings;
    return SOAP_OK;
}

// The whole request is checked into `colour` and the item values before
// anything is written.
struct ImagingChange {
    // Set when the request has a wide dynamic range part and the generation writes it. Without it
    // no image item is sent.
    bool wdr;
    uint32_t wdr_mode;
    // Separates a level that was left out from a level of 0.
    bool wdr_level;
    uint32_t level;
};

// On entry, colour must hold the device's current record, because only the values present in the
// request are replaced. A request with just Contrast 128.7 stores 128 and keeps the other three.
// After a fault the record may be partly changed, so the caller must not write it.
int CheckChange(struct soap *soap, const ImagingGeneration &g, const tt__ImagingSettings20 *req,
                DMS_COLOR_CFG *colour, ImagingChange *change) {
    for (const ColourField &f : kColourFields) {
        const float *value = req->*f.setting;
        if (!value) continue;
        int32_t v;
        if (!Truncate(*value, g.colour_bound, &v)) return SettingsInvalidFault(soap);
        colour->*f.value = static_cast<uint32_t>(v);
    }
    // Cleared before the early return below, so the caller finds false flags when there is nothing
    // to send.
    memset(change, 0, sizeof *change);
    if (!g.set_writes_wdr || !req->WideDynamicRange) return SOAP_OK;
    change->wdr = true;
    change->wdr_mode = static_cast<uint32_t>(req->WideDynamicRange->Mode);
    if (const float *level = req->WideDynamicRange->Level) {
        int32_t v;
        // The level is held to 0 to 255 whatever the generation's colour bound is: 255.9 becomes
        // 255, and 256 is refused.
        if (!Truncate(*level, kByteBound, &v)) return SettingsInvalidFault(soap);
        change->wdr_level = true;
        change->level = static_cast<uint32_t>(v);
    }
    return SOAP_OK;
}

void SendImageItem(int channel, uint32_t item, uint32_t value) {
    DMS_IMAGE_ITEM rec;
    memset(&rec, 0, sizeof rec);
    rec.item = item;
    rec.one = 1;
    rec.value = value;
    DmsAction(DMS_NET_SET_IMAGE_ITEM, channel, &rec);  // the firmware's answer changes nothing here
}

int SetImagingSettings(struct soap *soap, const ImagingGeneration &g, const char *token,
                       const tt__ImagingSettings20 *settings, const enum xsd__boolean *force_persistence) {
    int channel;
    if (!ImagingVideoSourceChannel(RequestDevice(soap), token, &channel)) return NoConfigFault(soap);
    // a set without its settings is refused rather than taken as a rewrite
    if (!settings) return SettingsInvalidFault(soap);

    DMS_COLOR_CFG colour;
    DMS_IMAGE_CFG image;
    // The later write sends the complete colour record, so this read supplies the values the
    // client left out.
    int ret = ReadColour(channel, &colour);
    // When this read is skipped, image stays uninitialised; nothing below may use it.
    if (ret >= 0 && g.set_reads_image_record) ret = ReadImage(channel, &image);
    if (ret < 0) {
        printf("%s get_color_param error! ret=%d\n", g.set_settings, ret);
        return -1;
    }

    ImagingChange change;
    if (int fault = CheckChange(soap, g, settings, &colour, &change)) return fault;
    // Replaces whatever persist value the read returned. Saving is the default: under kVer20 an
    // explicit false gives 0, while a missing flag keeps 1.
    colour.persist = 1;
    if (g.set_honours_persistence && force_persistence)
        colour.persist = *force_persistence == xsd__boolean__true_ ? 1 : 0;

    // The colour record goes first, and its failure ends the request before any wide dynamic range
    // item is sent.
    ret = set_color_param(static_cast<uint32_t>(channel), &colour);
    if (ret < 0) {
        printf("%s set_color_param error! ret=%d\n", g.set_settings, ret);
        return -1;
    }
    if (change.wdr) {
        // The mode goes out first, then the level if the client gave one.
        SendImageItem(channel, DMS_IMAGE_ITEM_WDR_MODE, change.wdr_mode);
        if (change.wdr_level) SendImageItem(channel, DMS_IMAGE_ITEM_WDR_LEVEL, change.level);
    }
    return SOAP_OK;
}

int GetOptions(struct soap *soap, const ImagingGeneration &g, const char *token, tt__ImagingOptions20 **out) {
    int channel;
    if (!ImagingVideoSourceChannel(RequestDevice(soap), token, &channel)) return g.options_token_fault(soap);
    DMS_COLOR_RANGE range;
    memset(&range, 0, sizeof range);
    // Any nonzero result counts as failure here, while the record reads fail only on negative
    // ones. The call takes no channel, so the token serves only to refuse an unknown source.
    int ret = get_color_param_range(&range);
    if (ret != 0) {
        printf("%s get_color_param_range error! ret=%d\n", g.get_options, ret);
        return -1;
    }

    tt__ImagingOptions20 *opt = ArenaNew<tt__ImagingOptions20>(soap);
    tt__FocusOptions20 *focus = ArenaNew<tt__FocusOptions20>(soap);
    tt__WideDynamicRangeOptions20 *wdr = ArenaNew<tt__WideDynamicRangeOptions20>(soap);
    tt__WhiteBalanceOptions20 *wb = ArenaNew<tt__WhiteBalanceOptions20>(soap);
    if (!opt || !focus || !wdr || !wb) return SOAP_EOM;
    for (const ColourField &f : kColourFields) {
        const DMS_RANGE &r = range.*f.range;
        if (!(opt->*f.option = ArenaValue(soap, tt__FloatRange{DeviceFloat(r.minimum), DeviceFloat(r.maximum)})))
            return SOAP_EOM;
    }
    focus->__sizeAutoFocusModes = 1;
    focus->AutoFocusModes = ArenaValue(soap, tt__AutoFocusMode__AUTO);
    opt->Focus = focus;
    opt->__sizeIrCutFilterModes = 1;
    opt->IrCutFilterModes = ArenaValue(soap, g.ir_cut_option);
    // OFF, then ON when the generation offers it
    wdr->__sizeMode = g.wdr_mode_count;
    // Two elements are allocated for both generations, and __sizeMode decides how many are
    // published, so kVer10 does not show ON. Element 0 is never assigned: OFF there depends on
    // zero-filled storage and on OFF being the zero enumerator.
    wdr->Mode = ArenaArray<enum tt__WideDynamicMode>(soap, 2);
    if (wdr->Mode) wdr->Mode[1] = tt__WideDynamicMode__ON;
    // Without the option, Level is left unset and the answer carries no level range.
    if (g.wdr_level_option && !(wdr->Level = ArenaValue(soap, kWdrLevelRange))) return SOAP_EOM;
    opt->WideDynamicRange = wdr;
    wb->__sizeMode = 1;
    wb->Mode = ArenaValue(soap, tt__WhiteBalanceMode__AUTO);
    opt->WhiteBalance = wb;
    // Collects the null tests for the pointers stored unchecked above; it must stay ahead of
    // publishing the options.
    if (!focus->AutoFocusModes || !opt->IrCutFilterModes || !wdr->Mode || !wb->Mode) return SOAP_EOM;
    *out = opt;
    return SOAP_OK;
}

}  // namespace

// Used by the focus operations too. A null token selects channel 0, which still has to pass the
// range check. The channel is written only when the result is true.
bool ImagingVideoSourceChannel(const DeviceContext *dc, const char *token, int *channel) {
    int n = 0;
    if (token && !ParseIndexedToken(kVideoSourcePrefix, token, &n)) return false;
    if (!ChannelInRange(dc, n)) return false;
    *channel = n;
    return true;
}

int NoSourceFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoSource",
                         "The requested VideoSource does not exist.");
}

int __timg10__GetImagingSettings(struct soap *soap, struct _timg10__GetImagingSettings *req,
                                 struct _timg10__GetImagingSettingsResponse *resp) {
    // A missing request is treated like a missing token and so reads channel 0.
    return GetImagingSettings(soap, kVer10, req ? req->VideoSourceToken : nullptr, &resp->ImagingSettings);
}

int __timg__GetImagingSettings(struct soap *soap, struct _timg__GetImagingSettings *req,
                               struct _timg__GetImagingSettingsResponse *resp) {
    return GetImagingSettings(soap, kVer20, req ? req->VideoSourceToken : nullptr, &resp->ImagingSettings);
}

int __timg10__SetImagingSettings(struct soap *soap, struct _timg10__SetImagingSettings *req,
                                 struct _timg10__SetImagingSettingsResponse *) {
    // Unlike the reads, a set has no default to fall back on, so a missing request is refused
    // before its fields are used.
    if (!req) return SettingsInvalidFault(soap);
    return SetImagingSettings(soap, kVer10, req->VideoSourceToken, req->ImagingSettings, req->ForcePersistence);
}

int __timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *req,
                               struct _timg__SetImagingSettingsResponse *) {
    if (!req) return SettingsInvalidFault(soap);
    return SetImagingSettings(soap, kVer20, req->VideoSourceToken, req->ImagingSettings, req->ForcePersistence);
}

int __timg10__GetOptions(struct soap *soap, struct _timg10__GetOptions *req, struct _timg10__GetOptionsResponse *resp) {
    return GetOptions(soap, kVer10, req ? req->VideoSourceToken : nullptr, &resp->ImagingOptions);
}

int __timg__GetOptions(struct soap *soap, struct _timg__GetOptions *req, struct _timg__GetOptionsResponse *resp) {
    return GetOptions(soap, kVer20, req ? req->VideoSourceToken : nullptr, &resp->ImagingOptions);
}

// Succeeds without filling anything into the response.
int __timg__GetServiceCapabilities(struct soap *, struct _timg__GetServiceCapabilities *,
                                   struct _timg__GetServiceCapabilitiesResponse *) {
    return SOAP_OK;
}
