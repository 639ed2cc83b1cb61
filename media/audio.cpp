// Audio sources, audio source and audio encoder configurations: one audio
// input per video channel, one configuration of each kind on it. The only
// setting kept is the main stream's codec word (G.711 or G.726) in the
// channel's encoder record; source configurations are not stored at all.
// The client-created profile's slots are host memory, read through bounded
// copies.
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "media/audio_encoder_config.h"
#include "media/media_faults.h"
#include "media/tokens.h"
#include "soapH.h"

// UseCounts the readers report.
enum { SOURCE_USES = 2, ENCODER_USES = 2, COMPATIBLE_SOURCE_USES = 0, CUSTOM_NAMED_USES = 3 };
// The one bitrate and sample rate on offer. The options answer lists just these two, and
// SetAudioEncoderConfiguration refuses a request with other values. FillAudioEncoderConfig writes
// the same 8 and 16 as literals, so a change here must be made there too.
enum { AUDIO_BITRATE = 8, AUDIO_SAMPLE_RATE = 16 };

// Shared by the refusals of SetAudioSourceConfiguration: a missing configuration, an unreadable
// token and a channel out of range all give the client this one text.
static int SourceModifyFault(struct soap *soap) {
    return ConfigModifyFault(soap, "The requested configuration does not exist. ");
}

// A slot of the client-created profile as a terminated text.
struct SlotText {
    // One byte longer than the slot, so a slot filled to its last byte with no NUL keeps all its
    // characters and still gets a terminator.
    char text[CUSTOM_PROFILE_TEXT + 1];
};
// Taking the slot by array reference makes `sizeof field` the whole slot, not the size of a
// pointer. The result is a temporary: `CopySlot(x).text` lasts until the end of the full
// expression, so use it inside the call and do not keep the pointer.
static SlotText CopySlot(const char (&field)[CUSTOM_PROFILE_TEXT]) {
    SlotText s;
    memcpy(s.text, field, sizeof field);
    s.text[CUSTOM_PROFILE_TEXT] = '\0';
    return s;
}

// The custom profile exists and the slot holds exactly `token`.
static bool CustomSlotIs(const DeviceContext *dc, const char (&slot)[CUSTOM_PROFILE_TEXT], const char *token) {
    // `exists` has to be tested as well as the text, because DeleteProfile leaves the slot texts
    // in place: after a delete the slot may still hold "AudioSourceConfiguration0" and would
    // match. The null test must come before strcmp.
    return dc->custom_profile.exists && token && strcmp(CopySlot(slot).text, token) == 0;
}

// The channel a profile token selects for the compatible lists and the
// options: fixed and alias tokens only; the custom profile is each caller's.
enum ProfileChoice { CHOICE_CHANNEL, CHOICE_CUSTOM_ABSENT, CHOICE_CUSTOM, CHOICE_REFUSED };
// Writes *channel for CHOICE_CHANNEL only. A caller that accepts CHOICE_CUSTOM has to parse the
// channel out of the slot it is concerned with, since the profile's audio source and audio encoder
// slots can name different channels.
static ProfileChoice ChooseByProfile(const DeviceContext *dc, const char *token, int *channel) {
    ProfileTokenReading t = ParseProfileToken(dc, token);
    switch (t.kind) {
    case PROFILE_TOKEN_FIXED:
    case PROFILE_TOKEN_ALIAS:
        *channel = t.channel;
        return CHOICE_CHANNEL;
    case PROFILE_TOKEN_CUSTOM:
        // Kept apart because the callers answer an absent profile differently: the compatible
        // lists are empty, the encoder options give a fault, and the source options refuse both
        // cases with -1.
        return t.custom_exists ? CHOICE_CUSTOM : CHOICE_CUSTOM_ABSENT;
    default:
        return CHOICE_REFUSED;
    }
}

// The channel a GetCompatible... request names, through the custom profile's
// `slot` where the profile is the custom one. false: *reply already answers
// it (the missing-token fault, -1, or SOAP_OK for the empty list). Not
// range-checked.
static bool CompatibleChannel(struct soap *soap, const DeviceContext *dc, const char *profile_token,
                              const char *slot_prefix, const char (&slot)[CUSTOM_PROFILE_TEXT], int *channel,
                              int *reply) {
    // Tested ahead of the token reading, so that a missing token gets its own fault and not the -1
    // of a token that cannot be read as a profile.
    if (!profile_token) {
        *reply = ConfigurationTokenNullFault(soap);
        return false;
    }
    *reply = SOAP_OK;
    // *reply is SOAP_OK by now, so a case that returns false without touching it ends the request
    // as a success with no configurations. Only a refused token turns it into -1.
    switch (ChooseByProfile(dc, profile_token, channel)) {
    case CHOICE_REFUSED:
        *reply = -1;
        return false;
    // No custom profile exists, so the list stays empty and the SOAP_OK set above is the answer.
    case CHOICE_CUSTOM_ABSENT:
        return false;
    case CHOICE_CUSTOM:
        // an emptied slot names no configuration: nothing is compatible
        return ParseIndexedTokenStrict(slot_prefix, CopySlot(slot).text, channel);
    case CHOICE_CHANNEL:
        break;
    }
    return true;
}

// One configuration a channel; fill(channel, out) fills each zeroed entry.
template <typename Config, typename Fill>
static int ListPerChannel(struct soap *soap, const DeviceContext *dc, Config **list, int *size, Fill fill) {
    // A negative count is taken as 0; cast to size_t as it stands, it would ask the arena for an
    // enormous array.
    int n = dc->channel_count > 0 ? dc->channel_count : 0;
    *list = ArenaArray<Config>(soap, (size_t)n);
    if (!*list) return SOAP_EOM;
    // The size is stored after the last entry is filled, so a failure midway never announces
    // half-filled entries. Whatever `fill` returns on failure is passed on as SOAP_EOM, which is
    // also the only error the two fillers used here give.
    for (int ch = 0; ch < n; ch++)
        if (fill(ch, &(*list)[ch]) != SOAP_OK) return SOAP_EOM;
    *size = n;
    return SOAP_OK;
}

// Nothing in the request is read: the list depends on the device's channel count alone.
int __trt__GetAudioSources(struct soap *soap, struct _trt__GetAudioSources *, struct _trt__GetAudioSourcesResponse *resp) {
    return FillAudioSources(soap, RequestDevice(soap), resp);
}

int __trt__GetAudioSourceConfigurations(struct soap *soap, struct _trt__GetAudioSourceConfigurations *,
                                        struct _trt__GetAudioSourceConfigurationsResponse *resp) {
    // Each entry reports a UseCount of 2, including one that the custom profile names. The single
    // reader below is the one that raises such an entry to 3.
    return ListPerChannel(soap, RequestDevice(soap), &resp->Configurations, &resp->__sizeConfigurations,
                          [&](int ch, tt__AudioSourceConfiguration *out) {
                              return FillAudioSourceConfig(soap, ch, SOURCE_USES, out);
                          });
}

int __trt__GetAudioSourceConfiguration(struct soap *soap, struct _trt__GetAudioSourceConfiguration *req,
                                       struct _trt__GetAudioSourceConfigurationResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int channel = 0;
    // A missing token is not an error: the channel stays 0 and the first configuration is
    // returned. A token that is present must parse, so "AudioSourceConfiguration1" selects channel
    // 1.
    if (req->ConfigurationToken && !ParseIndexedToken(kAudioSourceConfigPrefix, req->ConfigurationToken, &channel))
        return NoConfigFault(soap);
    // The default channel 0 goes through this check as well, not just a channel taken from a
    // token.
    if (!ChannelInRange(dc, channel)) return NoConfigFault(soap);

    resp->Configuration = ArenaNew<tt__AudioSourceConfiguration>(soap);
    if (!resp->Configuration || FillAudioSourceConfig(soap, channel, SOURCE_USES, resp->Configuration) != SOAP_OK)
        return SOAP_EOM;
    // Compares the slot with the token just filled in, not with the request's, so a request
    // without a token is recognised too: channel 0 with "AudioSourceConfiguration0" in the slot
    // gives a UseCount of 3.
    if (CustomSlotIs(dc, dc->custom_profile.audio_source_token, resp->Configuration->token))
        resp->Configuration->UseCount = CUSTOM_NAMED_USES;
    return SOAP_OK;
}

int __trt__GetCompatibleAudioSourceConfigurations(struct soap *soap,
                                                  struct _trt__GetCompatibleAudioSourceConfigurations *req,
                                                  struct _trt__GetCompatibleAudioSourceConfigurationsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int channel = 0, reply = SOAP_OK;
    // On false, `reply` is the finished answer. Where it is SOAP_OK, `resp` has not been touched
    // and the client receives an empty list.
    if (!CompatibleChannel(soap, dc, req->ProfileToken, kAudioSourceConfigPrefix,
                           dc->custom_profile.audio_source_token, &channel, &reply))
        return reply;
    // no device call follows, so the channel is not range-checked
    resp->Configurations = ArenaNew<tt__AudioSourceConfiguration>(soap);
    if (!resp->Configurations ||
        FillAudioSourceConfig(soap, channel, COMPATIBLE_SOURCE_USES, resp->Configurations) != SOAP_OK)
        return SOAP_EOM;
    resp->__sizeConfigurations = 1;
    return SOAP_OK;
}

int __trt__SetAudioSourceConfiguration(struct soap *soap, struct _trt__SetAudioSourceConfiguration *req,
                                       struct _trt__SetAudioSourceConfigurationResponse *) {
    const DeviceContext *dc = RequestDevice(soap);
    const tt__AudioSourceConfiguration *c = req->Configuration;
    // Runs before the null test below, hence the guarded access to the token.
    printf("token is %s\n", Str(c ? c->token : nullptr));
    if (!c) return SourceModifyFault(soap);

    // Records that at least one token gave a number. The initial channel 0 cannot show this by
    // itself: a request with neither token would pass as channel 0 instead of being refused.
    bool numbered = false;
    int channel = 0;
    if (c->token) {
        // The configuration's own token must parse even when a SourceToken follows and replaces
        // its number.
        if (!ParseIndexedToken(kAudioSourceConfigPrefix, c->token, &channel)) return SourceModifyFault(soap);
        numbered = true;
    }
    // the source named wins over the configuration's own number
    if (c->SourceToken) {
        // Overwrites the channel from the token: "AudioSourceConfiguration0" with source
        // "AudioSource1" is judged as channel 1.
        if (!ParseIndexedToken(kAudioSourcePrefix, c->SourceToken, &channel)) return SourceModifyFault(soap);
        numbered = true;
    }
    // Only the channel that remains is range-checked; a number from the configuration token that
    // the source replaced is not.
    if (!numbered || !ChannelInRange(dc, channel)) return SourceModifyFault(soap);
    return SOAP_OK;
}

int __trt__GetAudioSourceConfigurationOptions(struct soap *soap,
                                              struct _trt__GetAudioSourceConfigurationOptions *req,
                                              struct _trt__GetAudioSourceConfigurationOptionsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int by_profile = 0, by_config = 0;
    // A custom profile is refused here whether it exists or not, and its audio source slot is not
    // consulted. The encoder options below do follow the slot.
    if (req->ProfileToken && ChooseByProfile(dc, req->ProfileToken, &by_profile) != CHOICE_CHANNEL) return -1;
    if (!OptionsConfigAgrees("__trt__GetAudioSourceConfigurationOptions", kAudioSourceConfigPrefix, req->ProfileToken,
                             by_profile, req->ConfigurationToken, &by_config))
        return -1;
    // The profile's channel comes first; the configuration's number counts only when no profile
    // token was sent. A fixed profile on channel 1 therefore lists "AudioSource1".
    int channel = req->ProfileToken ? by_profile : by_config;

    char source[TOKEN_TEXT];
    snprintf(source, sizeof source, AUDIO_SOURCE_TOKEN_FORMAT, channel);
    tt__AudioSourceConfigurationOptions *o = ArenaNew<tt__AudioSourceConfigurationOptions>(soap);
    char **tokens = ArenaArray<char *>(soap, 1);
    // The text is made last in the chain, because tokens[0] may be written only after the array is
    // known to exist.
    if (!o || !tokens || !(tokens[0] = ArenaText(soap, source, sizeof source))) return SOAP_EOM;
    o->InputTokensAvailable = tokens;
    o->__sizeInputTokensAvailable = 1;
    // Attached once the options are complete, so a failed allocation above leaves the response
    // without a partly built block.
    resp->Options = o;
    return SOAP_OK;
}

int __trt__GetAudioEncoderConfigurations(struct soap *soap, struct _trt__GetAudioEncoderConfigurations *,
                                         struct _trt__GetAudioEncoderConfigurationsResponse *resp) {
    // As with the sources, the list gives each entry a UseCount of 2; the custom profile is
    // consulted only by the single reader.
    return ListPerChannel(soap, RequestDevice(soap), &resp->Configurations, &resp->__sizeConfigurations,
                          [&](int ch, tt__AudioEncoderConfiguration *out) {
                              return FillAudioEncoderConfig(soap, ch, ENCODER_USES, out);
                          });
}

int __trt__GetAudioEncoderConfiguration(struct soap *soap, struct _trt__GetAudioEncoderConfiguration *req,
                                        struct _trt__GetAudioEncoderConfigurationResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    const char *token = req->ConfigurationToken;
    // The slot is printed through a terminated copy, since %s on the raw field could run past its
    // end if the NUL is lacking.
    printf("%d %s %s\n", dc->custom_profile.exists, Str(token), CopySlot(dc->custom_profile.audio_encoder_token).text);

    // The custom profile's slot is answered by the channel it names, as the
    // profile itself shows it.
    int channel = 0;
    // Without a token the channel stays 0 and the first encoder configuration is returned.
    if (token && !ParseIndexedToken(kAudioEncoderConfigPrefix, token, &channel)) return NoConfigFault(soap);
    printf("chno is %d\n", channel);
    if (!ChannelInRange(dc, channel)) return NoConfigFault(soap);

    // Compares the request's own token, unlike the source reader. A request without a token
    // therefore gets a UseCount of 2 even when the slot names channel 0.
    bool named = CustomSlotIs(dc, dc->custom_profile.audio_encoder_token, token);
    resp->Configuration = ArenaNew<tt__AudioEncoderConfiguration>(soap);
    if (!resp->Configuration ||
        FillAudioEncoderConfig(soap, channel, named ? CUSTOM_NAMED_USES : ENCODER_USES, resp->Configuration) != SOAP_OK)
        return SOAP_EOM;
    return SOAP_OK;
}

int __trt__GetCompatibleAudioEncoderConfigurations(struct soap *soap,
                                                   struct _trt__GetCompatibleAudioEncoderConfigurations *req,
                                                   struct _trt__GetCompatibleAudioEncoderConfigurationsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int channel = 0, reply = SOAP_OK;
    if (!CompatibleChannel(soap, dc, req->ProfileToken, kAudioEncoderConfigPrefix,
                           dc->custom_profile.audio_encoder_token, &channel, &reply))
        return reply;
    // Needed here and not in the source counterpart: filling an encoder configuration reads the
    // channel's record from the device, and CompatibleChannel passes on the slot's or token's
    // number unchecked.
    if (!ChannelInRange(dc, channel)) return -1;
    resp->Configurations = ArenaNew<tt__AudioEncoderConfiguration>(soap);
    if (!resp->Configurations || FillAudioEncoderConfig(soap, channel, ENCODER_USES, resp->Configurations) != SOAP_OK)
        return SOAP_EOM;
    resp->__sizeConfigurations = 1;
    return SOAP_OK;
}

// Builds two one-element lists in the arena. The sizes are set last, after both item pointers are
// known to be good, so a size of 1 never stands beside a null pointer.
static int FillAudioEncoderOption(struct soap *soap, enum tt__AudioEncoding encoding,
                                  tt__AudioEncoderConfigurationOption *out) {
    out->Encoding = encoding;
    out->BitrateList = ArenaNew<tt__IntItems>(soap);
    out->SampleRateList = ArenaNew<tt__IntItems>(soap);
    if (!out->BitrateList || !out->SampleRateList) return SOAP_EOM;
    // The cast turns the constant of the unnamed enum into an int, the type of the list's items.
    out->BitrateList->Items = ArenaValue(soap, (int)AUDIO_BITRATE);
    out->SampleRateList->Items = ArenaValue(soap, (int)AUDIO_SAMPLE_RATE);
    if (!out->BitrateList->Items || !out->SampleRateList->Items) return SOAP_EOM;
    out->BitrateList->__sizeItems = 1;
    out->SampleRateList->__sizeItems = 1;
    return SOAP_OK;
}

int __trt__GetAudioEncoderConfigurationOptions(struct soap *soap,
                                               struct _trt__GetAudioEncoderConfigurationOptions *req,
                                               struct _trt__GetAudioEncoderConfigurationOptionsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    int by_profile = 0, by_config = 0;
    if (req->ProfileToken) {
        // The channel found here serves only the agreement check further down, because the options
        // returned do not depend on it.
        switch (ChooseByProfile(dc, req->ProfileToken, &by_profile)) {
        case CHOICE_REFUSED:
            return -1;
        case CHOICE_CUSTOM_ABSENT:
            return ProfileNotExistingFault(soap);
        // The channel comes from the encoder slot, so the configuration token is held against what
        // the profile now contains. A new profile holds "AudioEncoderConfiguration0" and gives
        // channel 0.
        case CHOICE_CUSTOM:
            // an emptied slot: the profile has no encoder to give options for
            if (!ParseIndexedTokenStrict(kAudioEncoderConfigPrefix,
                                         CopySlot(dc->custom_profile.audio_encoder_token).text, &by_profile))
                return -1;
            break;
        case CHOICE_CHANNEL:
            break;
        }
    }
    // Called for its verdict only: by_config is not read afterwards. It also runs without a
    // profile token, in which case by_profile is still 0.
    if (!OptionsConfigAgrees("__trt__GetAudioEncoderConfigurationOptions", kAudioEncoderConfigPrefix, req->ProfileToken,
                             by_profile, req->ConfigurationToken, &by_config))
        return -1;

    // the same two codecs on every channel
    tt__AudioEncoderConfigurationOptions *o = ArenaNew<tt__AudioEncoderConfigurationOptions>(soap);
    tt__AudioEncoderConfigurationOption *options = ArenaArray<tt__AudioEncoderConfigurationOption>(soap, 2);
    // The null tests come first in the chain, so neither entry is filled through a null pointer,
    // and the first failure stops the rest.
    if (!o || !options || FillAudioEncoderOption(soap, tt__AudioEncoding__G711, &options[0]) != SOAP_OK ||
        FillAudioEncoderOption(soap, tt__AudioEncoding__G726, &options[1]) != SOAP_OK)
        return SOAP_EOM;
    o->Options = options;
    // Must equal the number of entries allocated and filled above, as the serializer walks the
    // array by this count.
    o->__sizeOptions = 2;
    resp->Options = o;
    return SOAP_OK;
}

int __trt__SetAudioEncoderConfiguration(struct soap *soap, struct _trt__SetAudioEncoderConfiguration *req,
                                        struct _trt__SetAudioEncoderConfigurationResponse *) {
    const DeviceContext *dc = RequestDevice(soap);
    const tt__AudioEncoderConfiguration *c = req->Configuration;
    if (!c) return NoConfigFault(soap);
    int channel = 0;
    // A missing token means channel 0 here too, so a client that omits it changes the first
    // channel's codec.
    if (c->token && !ParseIndexedToken(kAudioEncoderConfigPrefix, c->token, &channel)) return NoConfigFault(soap);
    // The encoding test keeps AAC, the other ONVIF value, away from the choice below, which takes
    // whatever is not G726 as G711. Bitrate and sample rate are not stored, so any value but the
    // fixed one is refused rather than dropped in silence.
    if (!ChannelInRange(dc, channel) ||
        (c->Encoding != tt__AudioEncoding__G711 && c->Encoding != tt__AudioEncoding__G726) ||
        c->Bitrate != AUDIO_BITRATE || c->SampleRate != AUDIO_SAMPLE_RATE)
        return NoConfigFault(soap);

    const uint16_t wanted = c->Encoding == tt__AudioEncoding__G726 ? DMS_AUDIO_G726 : DMS_AUDIO_G711;
    bool read = false;  // the change runs only after a good read
    // The callback alters only the audio codec word of the record just read, leaving its other
    // settings as they were. It returns 0 to have the change written and 1 to leave the record
    // alone: with G711 stored and G726 wanted, the word is changed and 0 returned. DmsUpdate's own
    // result is not used; `read` alone decides the answer.
    DmsUpdate<DMS_ENCODER_CFG>(DMS_NET_GET_ENCODER_CFG, channel, DMS_SAVE_ON_CHANNEL, [&](DMS_ENCODER_CFG &e) {
        read = true;
        if (e.main_stream.audio_codec == wanted) return 1;  // unchanged: nothing written
        e.main_stream.audio_codec = wanted;
        return 0;
    });
    // The callback never ran, so the record could not be read and nothing was changed.
    if (!read) {
        printf("%s:%d set para failed!\n", "__trt__SetAudioEncoderConfiguration", __LINE__);
        return -1;
    }
    // a failed write or save is not the client's to hear of
    return SOAP_OK;
}
