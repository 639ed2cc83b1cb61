// The video encoder configurations, two per channel (main and sub stream):
// the readers show the encoder summary, the options come from the device's
// encoder support record, and SetVideoEncoderConfiguration sends its own reply
// before it writes the encoder record, so that the stream restart it causes
// never cuts the client's answer off. A refused Set writes nothing, even when
// some fields were already copied; so does one whose device read failed.
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/request.h"
#include "frame/response.h"
#include "media/media_faults.h"
#include "media/tokens.h"
#include "media/video_encoder_config.h"
#include "soapH.h"

// Answers the reads, the options and the Set of the encoder configurations. Each operation first
// settles channel and stream and checks their range, because the helpers index two-element arrays
// with the stream. The readers then go through FillView, and the options go through
// BuildEncoderOptions, which turns one support record into blocks that share their parts. A Set
// reads the whole encoder record, changes one stream in it, replies, and only then writes the
// record back. Nothing is remembered between requests, so each one reads the device afresh.
enum {
    ENCODER_USES = 1,
    GOV_LENGTH_MIN = 1,
    GOV_LENGTH_MAX = 100,
    QUALITY_MIN = 1,
    QUALITY_MAX = 5,
};

static const char kBadResolution[] = "Parameters can not be set.";
static const char kBadParameters[] = "The configuration parameters are not possible to set.";

// Returns a reference into rec, so changes made through it are part of the record that is later
// written. Any stream other than 0 gives the sub stream; callers check the range first.
static DMS_STREAM_CFG &StreamOf(DMS_ENCODER_CFG &rec, int stream) {
    return stream == 0 ? rec.main_stream : rec.sub_stream;
}

// The view of (channel, stream) from a fresh read of the channel's summary.
static int FillView(struct soap *soap, const DeviceContext *dc, int channel, int stream, int use_count,
                    tt__VideoEncoderConfiguration *out, uint32_t *codec = nullptr) {
    // One read fills the summaries of both streams, main at index 0 and sub at index 1, so stream
    // must already be 0 or 1.
    StreamEncodeInfo info[2];
    memset(info, 0, sizeof info);
    if (GetStreamEncodeInfo((uint32_t)channel, info) != 0) return -1;
    // The raw device code is handed out separately because the view loses it: unknown codes all
    // show as JPEG there.
    if (codec) *codec = info[stream].codec;
    return FillVideoEncoderConfig(soap, channel, stream, info[stream], dc->chip_type, use_count, out);
}

int __trt__GetVideoEncoderConfigurations(struct soap *soap, struct _trt__GetVideoEncoderConfigurations *,
                                         struct _trt__GetVideoEncoderConfigurationsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    // A negative channel count becomes 0 before the cast, which would otherwise make it an
    // enormous size. Four channels give eight entries.
    const size_t count = 2 * (size_t)(dc->channel_count > 0 ? dc->channel_count : 0);
    tt__VideoEncoderConfiguration *list = ArenaArray<tt__VideoEncoderConfiguration>(soap, count);
    if (!list) return SOAP_EOM;
    for (size_t i = 0; i < count; i++) {
        // Main and sub alternate: entry 5 is channel 2, stream 1. One failed read fails the whole
        // request, and the response is filled in only after the loop, so no partial list goes out.
        int rc = FillView(soap, dc, (int)(i / 2), (int)(i % 2), ENCODER_USES, &list[i]);
        if (rc != SOAP_OK) return rc;
    }
    resp->__sizeConfigurations = (int)count;
    resp->Configurations = list;
    return SOAP_OK;
}

int __trt__GetVideoEncoderConfiguration(struct soap *soap, struct _trt__GetVideoEncoderConfiguration *req,
                                        struct _trt__GetVideoEncoderConfigurationResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int channel = 0, stream = 0;  // a token of another family means channel 0 main
    // A token with the encoder prefix must carry both numbers, so "VideoEncoderConfiguration3" is
    // answered -1, while a missing token or "profile0_1" falls through to channel 0 main.
    if (HasTokenPrefix(req->ConfigurationToken, kVideoEncoderConfigPrefix) &&
        !ParseIndexedTokenPair(kVideoEncoderConfigPrefix, req->ConfigurationToken, &channel, &stream))
        return -1;
    if (!StreamInRange(stream) || !ChannelInRange(dc, channel)) return -1;

    tt__VideoEncoderConfiguration *cfg = ArenaNew<tt__VideoEncoderConfiguration>(soap);
    if (!cfg) return SOAP_EOM;
    uint32_t codec = 0;
    int rc = FillView(soap, dc, channel, stream, ENCODER_USES, cfg, &codec);
    if (rc != SOAP_OK) return rc;
    printf("get video encodertype is %d\n", (int)codec);
    // The use count goes from 1 to 2 when the client-created profile's encoder slot holds this
    // token. The list and the compatible reader leave it at 1.
    if (CustomSlotHolds(dc, CUSTOM_SLOT_VIDEO_ENCODER, cfg->token)) cfg->UseCount++;
    resp->Configuration = cfg;
    return SOAP_OK;
}

// A fixed profile keeps the one encoder it streams. The client's own profile
// may take either stream of the channel its video source shows (Add takes
// both), so a client building it is offered both.
int __trt__GetCompatibleVideoEncoderConfigurations(struct soap *soap,
                                                   struct _trt__GetCompatibleVideoEncoderConfigurations *req,
                                                   struct _trt__GetCompatibleVideoEncoderConfigurationsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int channel = 0, stream = 0, reply = SOAP_OK;
    bool custom = false;
    if (!CompatibleVideoStream(soap, dc, req->ProfileToken, &channel, &stream, &reply, &custom)) return reply;
    int count = 1;
    if (custom) {
        channel = CustomProfileSourceChannel(dc);
        stream = 0;
        count = 2;
    }
    tt__VideoEncoderConfiguration *list = ArenaArray<tt__VideoEncoderConfiguration>(soap, (size_t)count);
    if (!list) return SOAP_EOM;
    for (int i = 0; i < count; i++) {
        int rc = FillView(soap, dc, channel, stream + i, ENCODER_USES, &list[i]);
        if (rc != SOAP_OK) return rc;
    }
    resp->__sizeConfigurations = count;
    resp->Configurations = list;
    return SOAP_OK;
}

// ---- options ----

struct CodecMarks {
    // Which codec families a stream supports, whatever the order or repetition of codes in the
    // device's list.
    bool jpeg, high, baseline, main;
};

// Taking the array by reference keeps its length, so the loop covers every slot of the stream's
// list. A code not named in the switch marks nothing, and so produces no options block.
static CodecMarks MarkCodecs(const uint32_t (&codes)[DMS_CODECS_PER_STREAM]) {
    CodecMarks m = {false, false, false, false};
    for (uint32_t code : codes) {
        switch (code) {
        case DMS_CODEC_JPEG:
        case DMS_CODEC_JPEG_OLD: m.jpeg = true; break;
        case DMS_CODEC_H264_HIGH: m.high = true; break;
        case DMS_CODEC_H264_BASELINE: m.baseline = true; break;
        case DMS_CODEC_H264:
        case DMS_CODEC_H264_MAIN: m.main = true; break;
        default: break;
        }
    }
    return m;
}

// What every codec's options offer alike.
struct OfferedOptions {
    // The pointers here are shared: the plain and the extension blocks of each codec point at the
    // same sizes and ranges. Changing one of them through one block would change it in the others
    // too.
    tt__VideoResolution *sizes;
    int size_count;
    enum tt__H264Profile *profiles;
    int profile_count;
    tt__IntRange *gov_length, *frame_rate, *interval, *bit_rate;
};

// The sizes before the list's end (width 0). A width that reads negative is
// not a size: it is left out rather than offered.
static int CollectSizes(struct soap *soap, const DMS_RESOLUTION (&list)[DMS_RESOLUTIONS_PER_STREAM],
                        OfferedOptions *o) {
    // The array has room for the full device list, so size_count cannot run past it even when no
    // entry ends the list early.
    o->sizes = ArenaArray<tt__VideoResolution>(soap, DMS_RESOLUTIONS_PER_STREAM);
    if (!o->sizes) return SOAP_EOM;
    o->size_count = 0;
    for (const DMS_RESOLUTION &r : list) {
        int width = (int)r.width;
        if (width == 0) break;
        // Unlike width 0, a negative width does not end the list: widths 1920, -1, 704, 0 give two
        // sizes, 1920 and 704.
        if (width < 0) continue;
        o->sizes[o->size_count].Width = width;
        o->sizes[o->size_count].Height = (int)r.height;
        o->size_count++;
    }
    return SOAP_OK;
}

// A template because the option blocks are separate types that merely use the same member names.
// The bit rate range is left out here, since BuildEncoderOptions sets it on the extension blocks
// alone.
template <class T> static void OfferCommon(const OfferedOptions &o, T *out) {
    out->__sizeResolutionsAvailable = o.size_count;
    out->ResolutionsAvailable = o.sizes;
    out->FrameRateRange = o.frame_rate;
    out->EncodingIntervalRange = o.interval;
}

template <class T> static void OfferH264(const OfferedOptions &o, T *out) {
    OfferCommon(o, out);
    out->GovLengthRange = o.gov_length;
    out->__sizeH264ProfilesSupported = o.profile_count;
    out->H264ProfilesSupported = o.profiles;
}

static int BuildEncoderOptions(struct soap *soap, const DeviceContext *dc, int stream, const DMS_ENCODER_SUPPORT &sup,
                               bool standard_25fps, tt__VideoEncoderConfigurationOptions *out) {
    OfferedOptions o;
    // The counts must start at 0, because profile_count is used as the write index below.
    memset(&o, 0, sizeof o);
    if (CollectSizes(soap, sup.resolutions[stream], &o) != SOAP_OK) return SOAP_EOM;
    const CodecMarks marks = MarkCodecs(sup.codecs[stream]);
    // One slot for each of the three marks. The profiles are offered as High, Baseline, Main,
    // whatever order the device lists them in.
    o.profiles = ArenaArray<enum tt__H264Profile>(soap, 3);
    if (!o.profiles) return SOAP_EOM;
    if (marks.high) o.profiles[o.profile_count++] = tt__H264Profile__High;
    if (marks.baseline) o.profiles[o.profile_count++] = tt__H264Profile__Baseline;
    if (marks.main) o.profiles[o.profile_count++] = tt__H264Profile__Main;
    // the record's bounds are bit/s; clients see kbit/s
    const int32_t low = (int32_t)sup.bit_rate[stream].minimum, high = (int32_t)sup.bit_rate[stream].maximum;
    o.gov_length = NewIntRange(soap, GOV_LENGTH_MIN, GOV_LENGTH_MAX);
    o.frame_rate = NewIntRange(soap, 1, FrameRateCeiling(dc->chip_type, stream, standard_25fps));
    o.interval = NewIntRange(soap, 1, 1);
    // The division drops the remainder, so 64500 bit/s is offered as 64. ApplyRateControl divides
    // the same way, so the limits offered here are the limits a Set accepts.
    o.bit_rate = NewIntRange(soap, low / 1000, high / 1000);
    out->QualityRange = NewIntRange(soap, QUALITY_MIN, QUALITY_MAX);
    out->Extension = ArenaNew<tt__VideoEncoderOptionsExtension>(soap);
    if (!o.gov_length || !o.frame_rate || !o.interval || !o.bit_rate || !out->QualityRange || !out->Extension)
        return SOAP_EOM;

    // Without an H.264 code neither H.264 block is built, so a client never sees one with an empty
    // profile list.
    if (o.profile_count > 0) {
        out->H264 = ArenaNew<tt__H264Options>(soap);
        out->Extension->H264 = ArenaNew<tt__H264Options2>(soap);
        if (!out->H264 || !out->Extension->H264) return SOAP_EOM;
        OfferH264(o, out->H264);
        OfferH264(o, out->Extension->H264);
        out->Extension->H264->BitrateRange = o.bit_rate;
    }
    if (marks.jpeg) {
        out->JPEG = ArenaNew<tt__JpegOptions>(soap);
        out->Extension->JPEG = ArenaNew<tt__JpegOptions2>(soap);
        if (!out->JPEG || !out->Extension->JPEG) return SOAP_EOM;
        OfferCommon(o, out->JPEG);
        OfferCommon(o, out->Extension->JPEG);
        out->Extension->JPEG->BitrateRange = o.bit_rate;
    }
    return SOAP_OK;
}

int __trt__GetVideoEncoderConfigurationOptions(struct soap *soap,
                                               struct _trt__GetVideoEncoderConfigurationOptions *req,
                                               struct _trt__GetVideoEncoderConfigurationOptionsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int pc = 0, ps = 0, cc = 0, cs = 0;
    // Each token that is present must parse, even when the other one would settle the stream. With
    // neither token, the numbers stay 0 and the answer is for channel 0 main.
    if (req->ProfileToken && !OptionsProfileNumbers(dc, req->ProfileToken, &pc, &ps)) return -1;
    if (req->ConfigurationToken &&
        !ParseIndexedTokenPair(kVideoEncoderConfigPrefix, req->ConfigurationToken, &cc, &cs))
        return -1;
    // "profile0_1" beside "VideoEncoderConfiguration0_0" is refused because the streams differ.
    // Past this check two given tokens agree, so the choice below matters only when one is
    // missing.
    if (req->ProfileToken && req->ConfigurationToken && (pc != cc || ps != cs)) {
        printf("%s  configuration does not exist!\n", "__trt__GetVideoEncoderConfigurationOptions");
        return -1;
    }
    const int channel = req->ConfigurationToken ? cc : pc;
    const int stream = req->ConfigurationToken ? cs : ps;
    if (!StreamInRange(stream) || !ChannelInRange(dc, channel)) return -1;

    DMS_ENCODER_SUPPORT sup;
    // Zeroed first, so any size list the read leaves unfilled has width 0 at its start and counts
    // as empty.
    memset(&sup, 0, sizeof sup);
    if (GetEncodeSupportInfo(&sup) < 0) return -1;
    DMS_DEVICE_INFO dev;
    DmsRead(DMS_NET_GET_DEVICE_INFO, 0, &dev);  // a failed read reads as no 25-frame standard

    tt__VideoEncoderConfigurationOptions *o = ArenaNew<tt__VideoEncoderConfigurationOptions>(soap);
    if (!o || BuildEncoderOptions(soap, dc, stream, sup, dev.video_standard_25fps != 0, o) != SOAP_OK)
        return SOAP_EOM;
    resp->Options = o;
    return SOAP_OK;
}

// ---- setting ----

// (channel, stream) of a Set: from the token, else the Name, when one carries
// the prefix; a text whose channel cannot be read names no channel.
static void SetTarget(const tt__VideoEncoderConfiguration *cfg, int *channel, int *stream) {
    // The token wins over the Name; the Name is looked at only when the token lacks the prefix,
    // not when its numbers are bad.
    const char *text = HasTokenPrefix(cfg->token, kVideoEncoderConfigPrefix) ? cfg->token
                       : HasTokenPrefix(cfg->Name, kVideoEncoderConfigPrefix) ? cfg->Name
                                                                               : nullptr;
    *channel = 0;
    *stream = 0;
    // With the prefix in neither text the Set goes to channel 0 main.
    if (!text) return;
    if (ParseIndexedTokenPair(kVideoEncoderConfigPrefix, text, channel, stream)) return;
    // A text with only a channel is accepted: "VideoEncoderConfiguration2" means channel 2 main.
    // With no number at all the channel becomes -1, which the caller's range check refuses. The
    // stream is set again so that nothing depends on what the failed pair reading left in it.
    if (!ParseIndexedTokenStrict(kVideoEncoderConfigPrefix, text, channel)) *channel = -1;
    *stream = 0;
}

static void ApplyRateControl(const tt__VideoRateControl &rate, int chip_type, int stream,
                             const DMS_ENCODER_SUPPORT &sup, DMS_STREAM_CFG &st, int *changed) {
    // A rate out of range is skipped, not refused: the record keeps its old rate and the rest of
    // the Set goes on. For a 3518E sub stream 16 is taken and 20 is ignored.
    if (rate.FrameRateLimit >= 1 && rate.FrameRateLimit <= FrameRateCeiling(chip_type, stream, false)) {
        st.frame_rate = (uint32_t)rate.FrameRateLimit;
        *changed = 1;
    }
    // within the bounds, limit * 1000 stays below 2^31
    const int32_t low = (int32_t)sup.bit_rate[stream].minimum / 1000;
    const int32_t high = (int32_t)sup.bit_rate[stream].maximum / 1000;
    if (rate.BitrateLimit >= low && rate.BitrateLimit <= high) {
        // Clients give kbit/s and the record holds bit/s, so 2048 is stored as 2048000. A limit
        // outside the bounds leaves the stored rate alone.
        st.bit_rate = (uint32_t)(rate.BitrateLimit * 1000);
        *changed = 1;
    }
}

// The requested size's code, kept only when the stream's own list offers a
// size of that code. -1 when the size has no code at all.
static int ApplyResolution(const tt__VideoResolution &res, int stream, const DMS_ENCODER_SUPPORT &sup,
                           DMS_STREAM_CFG &st, int *changed) {
    printf("111set width:%d height:%d\n", res.Width, res.Height);
    const int code = ResolutionToCode(res.Width, res.Height);
    if (code < 0) return -1;
    // When the size has a code but the stream does not offer it, the loop ends without a match,
    // the stored resolution stays and the result is still 0. Only a size without any code makes
    // the Set fail.
    for (const DMS_RESOLUTION &r : sup.resolutions[stream]) {
        if (r.width == 0) break;
        // The comparison is by code and not by width and height, because the code is what the
        // record stores.
        if (ResolutionToCode((int)r.width, (int)r.height) != code) continue;
        printf("set width:%d height:%d\n", (int)r.width, (int)r.height);
        st.resolution_code = (uint32_t)code;
        *changed = 1;
        break;
    }
    return 0;
}

// H.264 goes out as the plain code unless the stream supports the asked profile's own code.
static int ApplyEncoding(const tt__VideoEncoderConfiguration &cfg, int stream, const DMS_ENCODER_SUPPORT &sup,
                         DMS_STREAM_CFG &st, int *changed) {
    if (cfg.Encoding == tt__VideoEncoding__JPEG) {
        st.codec = DMS_CODEC_JPEG;
        *changed = 1;
        return 0;
    }
    // Only JPEG and H.264 can be set; any other encoding, MPEG4 included, ends in the modify
    // fault.
    if (cfg.Encoding != tt__VideoEncoding__H264) return -1;
    st.codec = DMS_CODEC_H264;
    *changed = 1;
    if (!cfg.H264) return 0;
    // The codec in st has already been changed here. That does no harm, because a refusal makes
    // the caller drop the whole record. A length of 0 or 101 refuses the Set, unlike a bad frame
    // rate, which is skipped.
    if (cfg.H264->GovLength < GOV_LENGTH_MIN || cfg.H264->GovLength > GOV_LENGTH_MAX) return -1;
    st.gop = (uint32_t)cfg.H264->GovLength;
    // Main needs no search: the plain code already shows as Main when it is read back.
    if (cfg.H264->H264Profile == tt__H264Profile__Main) return 0;
    // If the stream does not list the code for High or Baseline, the plain code stays, and the
    // next read shows Main instead of the profile asked for.
    for (uint32_t code : sup.codecs[stream]) {
        if ((code == DMS_CODEC_H264_HIGH && cfg.H264->H264Profile == tt__H264Profile__High) ||
            (code == DMS_CODEC_H264_BASELINE && cfg.H264->H264Profile == tt__H264Profile__Baseline)) {
            st.codec = code;
            break;
        }
    }
    return 0;
}

// Checks the request and builds the new encoder record in rec; nothing is
// written here. *changed tells whether there is anything to write.
static int PrepareEncoderSetting(struct soap *soap, const DeviceContext *dc,
                                 const _trt__SetVideoEncoderConfiguration *req, int *changed, DMS_ENCODER_CFG *rec) {
    *changed = 0;
    const tt__VideoEncoderConfiguration *cfg = req->Configuration;
    if (!cfg) return -1;
    int channel, stream;
    SetTarget(cfg, &channel, &stream);
    // This also catches the channel -1 that SetTarget gives for an unreadable number, before any
    // device read.
    if (!StreamInRange(stream) || !ChannelInRange(dc, channel)) return -1;

    // a record that was not read is never written back
    if (DmsRead(DMS_NET_GET_ENCODER_CFG, channel, rec) != 0) {
        printf("%s:%d set para failed!\n", "__trt__SetVideoEncoderConfiguration", 12620);
        return -1;
    }
    DMS_ENCODER_SUPPORT sup;
    memset(&sup, 0, sizeof sup);
    if (GetEncodeSupportInfo(&sup) < 0) {
        printf("%s:%d get support message para failed!\n", "__trt__SetVideoEncoderConfiguration", 12626);
        return -1;
    }
    // st points into rec, so the other stream and all fields not set below go back to the device
    // exactly as they were read.
    DMS_STREAM_CFG &st = StreamOf(*rec, stream);
    if (cfg->RateControl) ApplyRateControl(*cfg->RateControl, dc->chip_type, stream, sup, st, changed);
    if (!cfg->Resolution) return SOAP_OK;  // Encoding and Quality are not looked at then

    // The rate control may already have set changed by now. The fault still prevents the write,
    // because the caller looks at changed only after a result of SOAP_OK.
    if (ApplyResolution(*cfg->Resolution, stream, sup, st, changed) != 0)
        return ConfigModifyFault(soap, kBadResolution);
    if (ApplyEncoding(*cfg, stream, sup, st, changed) != 0) return ConfigModifyFault(soap, kBadParameters);
    // NaN fails both comparisons
    if (cfg->Quality >= (float)QUALITY_MIN && cfg->Quality <= (float)QUALITY_MAX) {
        // Turns the client's scale back into the device's, the reverse of the view: 5 becomes
        // level 0 and 1 becomes level 4. Fractions are cut first, so 4.7 counts as 4 and gives
        // level 1. A quality out of range is skipped without a fault.
        st.quality = (uint32_t)(QUALITY_MAX - (int)cfg->Quality);
        *changed = 1;
    }
    return SOAP_OK;
}

// Runs after the client has its answer, so a failure can only be logged. The save is attempted
// even when the write failed.
static void WriteEncoderSetting(DMS_ENCODER_CFG *rec) {
    // the channel the read named; the video encoder settings are saved on channel 0
    if (DmsWrite(DMS_NET_SET_ENCODER_CFG, (int)rec->channel, rec) != 0)
        printf("%s:%d set para failed!\n", "soap_serve___trt__SetVideoEncoderConfiguration", 16708);
    if (DmsSave(0) != 0)
        printf("%s:%d set para failed!\n", "soap_serve___trt__SetVideoEncoderConfiguration", 16713);
}

// Answers and closes the connection itself, then writes.
int __trt__SetVideoEncoderConfiguration(struct soap *soap, struct _trt__SetVideoEncoderConfiguration *req,
                                        struct _trt__SetVideoEncoderConfigurationResponse *resp) {
    int changed = 0;
    DMS_ENCODER_CFG rec;
    memset(&rec, 0, sizeof rec);
    int rc = PrepareEncoderSetting(soap, RequestDevice(soap), req, &changed, &rec);
    // Nothing has been sent at this point, so a refusal or fault goes back through the normal
    // return path.
    if (rc != SOAP_OK) return rc;
    rc = SendReplyNow(soap, resp, "trt:SetVideoEncoderConfigurationResponse",
                      soap_serialize__trt__SetVideoEncoderConfigurationResponse,
                      soap_put__trt__SetVideoEncoderConfigurationResponse);
    if (rc != SOAP_OK) return rc;  // the client was not told: nothing is written
    // If every value was skipped, the client still gets a success reply, and the device is neither
    // written nor saved.
    if (changed) WriteEncoderSetting(&rec);
    // The response has already gone out. Returning SOAP_OK here would make the generated service
    // code send it a second time.
    return ReplySent();
}
