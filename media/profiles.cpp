// GetProfiles and GetProfile. A configuration's UseCount is its base value
// plus one when the client-created profile names it: in the list through the
// numbers its slot carries, in a single profile through the slot's exact text.
// The slots live in host memory that may have been restored from storage, so
// a slot counts only when its numbers select a channel the device has.
#include "media/profiles.h"

#include <stdio.h>
#include <string.h>

#include "events/analytics_config.h"
#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "frame/response.h"
#include "media/audio_encoder_config.h"
#include "media/custom_profile.h"
#include "media/media_faults.h"
#include "media/tokens.h"
#include "media/video_encoder_config.h"
#include "media/video_source_config.h"
#include "ptz/ptz_config.h"
#include "soapH.h"

// Every fixed profile reports the full-HD bounds, whatever the picture size.
enum { PROFILE_SOURCE_WIDTH = 1920, PROFILE_SOURCE_HEIGHT = 1080 };

// Base UseCounts of a fixed profile's configurations.
enum { SOURCE_USES = 2, VIDEO_ENCODER_USES = 1, AUDIO_ENCODER_USES = 2, ANALYTICS_USES = 2, PTZ_USES = 2 };

// Tries all three members before testing any, so the one check at the end covers each allocation.
// Fixed profiles pass the same text for name and token.
static int NameProfile(struct soap *soap, const char *name, const char *token, bool fixed, tt__Profile *out) {
    out->Name = ArenaText(soap, name, CUSTOM_PROFILE_TEXT);
    out->token = ArenaText(soap, token, CUSTOM_PROFILE_TEXT);
    out->fixed = ArenaBool(soap, fixed);
    return out->Name && out->token && out->fixed ? SOAP_OK : SOAP_EOM;
}

// Works in steps that each return at once on failure, so `out` may be partly filled then; callers
// attach it to a response only after SOAP_OK.
int BuildFixedProfile(struct soap *soap, const DeviceContext *dc, int channel, int stream, const char *token,
                      ChannelSources *sources, tt__Profile *out) {
    StreamEncodeInfo info[2];
    memset(info, 0, sizeof info);
    // One call fetches the summary of both streams, and info[stream] picks the wanted one below.
    // That index is why the stream must already be known to be 0 or 1.
    if (GetStreamEncodeInfo((uint32_t)channel, info) != 0) return -1;
    if (NameProfile(soap, token, token, true, out) != SOAP_OK) return SOAP_EOM;

    // The first profile of a channel makes this object and the second reuses it. ListCustomProfile
    // depends on the sharing: it raises UseCount once, and both fixed profiles must show the new
    // value.
    if (!sources->video) {
        sources->video = ArenaNew<tt__VideoSourceConfiguration>(soap);
        if (!sources->video || FillVideoSourceConfig(soap, channel, SOURCE_USES, PROFILE_SOURCE_WIDTH,
                                                     PROFILE_SOURCE_HEIGHT, sources->video) != SOAP_OK)
            return SOAP_EOM;
    }
    out->VideoSourceConfiguration = sources->video;

    // Made anew for each profile, because the main and sub streams have their own encoder settings
    // and their own count.
    out->VideoEncoderConfiguration = ArenaNew<tt__VideoEncoderConfiguration>(soap);
    if (!out->VideoEncoderConfiguration ||
        FillVideoEncoderConfig(soap, channel, stream, info[stream], dc->chip_type, VIDEO_ENCODER_USES,
                               out->VideoEncoderConfiguration) != SOAP_OK)
        return SOAP_EOM;

    // Shared between the channel's two profiles in the same way as the video source.
    if (!sources->audio) {
        sources->audio = ArenaNew<tt__AudioSourceConfiguration>(soap);
        if (!sources->audio || FillAudioSourceConfig(soap, channel, SOURCE_USES, sources->audio) != SOAP_OK)
            return SOAP_EOM;
    }
    out->AudioSourceConfiguration = sources->audio;

    // Not shared, although both profiles describe the same channel's encoder. Whoever changes its
    // UseCount in a list must therefore change two objects.
    out->AudioEncoderConfiguration = ArenaNew<tt__AudioEncoderConfiguration>(soap);
    if (!out->AudioEncoderConfiguration ||
        FillAudioEncoderConfig(soap, channel, AUDIO_ENCODER_USES, out->AudioEncoderConfiguration) != SOAP_OK)
        return SOAP_EOM;

    DMS_MOTION_CFG motion;
    // A failed read ends the whole profile with -1, and in GetProfiles the whole list; no profile
    // is shown without its analytics part.
    if (DmsRead(DMS_NET_GET_MOTION_CFG, channel, &motion) != 0) return -1;
    out->VideoAnalyticsConfiguration = ArenaNew<tt__VideoAnalyticsConfiguration>(soap);
    out->PTZConfiguration = ArenaNew<tt__PTZConfiguration>(soap);
    if (!out->VideoAnalyticsConfiguration || !out->PTZConfiguration ||
        FillVideoAnalyticsConfig(soap, channel, ANALYTICS_USES, motion, out->VideoAnalyticsConfiguration) != SOAP_OK ||
        FillPtzConfig(soap, channel, PTZ_USES, PTZ_SPACES_GENERIC_VELOCITY, out->PTZConfiguration) != SOAP_OK)
        return SOAP_EOM;
    return SOAP_OK;
}

// The client-created profile as the list shows it: its members are the fixed
// profiles' own objects, each counted once more.
static int ListCustomProfile(struct soap *soap, const DeviceContext *dc, const CustomProfile &c, tt__Profile *fixed,
                             tt__Profile *out) {
    // Name and token come from the caller's snapshot, where each text is terminated within its
    // field.
    if (NameProfile(soap, c.name, c.token, false, out) != SOAP_OK) return SOAP_EOM;
    int ch, s;
    // A slot that is empty or names no channel of the device is skipped and its member left unset;
    // the profile is still listed. The range check behind this call is also what keeps the index
    // into `fixed` within the array.
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_AUDIO_SOURCE, &ch, &s)) {
        printf("ch = %d\n", ch);
        out->AudioSourceConfiguration = fixed[2 * ch].AudioSourceConfiguration;
        // One increment is enough, since both fixed profiles and this one point at the same
        // object: its count goes from 2 to 3 in all three.
        out->AudioSourceConfiguration->UseCount++;
    }
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_AUDIO_ENCODER, &ch, &s)) {
        printf("AudioEncoderConfiguration ch = %d\n", ch);
        out->AudioEncoderConfiguration = fixed[2 * ch].AudioEncoderConfiguration;
        // Each fixed profile has its own copy of this configuration, so both are raised from 2 to
        // 3. Raising one alone would give two counts for the same token in one reply.
        fixed[2 * ch].AudioEncoderConfiguration->UseCount++;
        fixed[2 * ch + 1].AudioEncoderConfiguration->UseCount++;
    }
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_VIDEO_SOURCE, &ch, &s)) {
        printf("VideoSourceConfiguration ch = %d\n", ch);
        out->VideoSourceConfiguration = fixed[2 * ch].VideoSourceConfiguration;
        out->VideoSourceConfiguration->UseCount++;
    }
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_VIDEO_ENCODER, &ch, &s)) {
        printf("ch = %d index = %d\n", ch, s);
        // The video encoder belongs to one stream, so only that profile's object is counted:
        // channel 1 with stream 1 selects fixed[3], whose count goes from 1 to 2.
        out->VideoEncoderConfiguration = fixed[2 * ch + s].VideoEncoderConfiguration;
        out->VideoEncoderConfiguration->UseCount++;
    }
    return SOAP_OK;
}

int __trt__GetProfiles(struct soap *soap, struct _trt__GetProfiles *, struct _trt__GetProfilesResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    const CustomProfile custom = CustomProfileSnapshot(dc);
    size_t channels = dc->channel_count > 0 ? (size_t)dc->channel_count : 0;
    // Two entries per channel and one more for the client's profile: four channels with it make 9,
    // the limit MaximumMediaProfiles states.
    size_t count = 2 * channels + (custom.exists ? 1 : 0);
    tt__Profile *list = ArenaArray<tt__Profile>(soap, count);
    if (!list) return SOAP_EOM;

    for (size_t ch = 0; ch < channels; ch++) {
        // Emptied for every channel but kept across its two streams, so stream 0 makes the source
        // objects, stream 1 reuses them and no other channel gets them.
        ChannelSources sources = {nullptr, nullptr};
        for (int s = 0; s < 2; s++) {
            char token[TOKEN_TEXT];
            snprintf(token, sizeof token, PROFILE_TOKEN_FORMAT, (int)ch, s);
            // The position 2 * ch + s is a contract with ListCustomProfile, which finds a
            // channel's profiles by the same sum.
            int rc = BuildFixedProfile(soap, dc, (int)ch, s, token, &sources, &list[2 * ch + s]);
            if (rc != SOAP_OK) return rc;
        }
    }
    if (custom.exists) {
        // Has to follow the loop, because it borrows objects from the finished fixed profiles and
        // raises their counts. Its own entry is the last, at 2 * channels.
        int rc = ListCustomProfile(soap, dc, custom, list, &list[2 * channels]);
        if (rc != SOAP_OK) return rc;
    }
    // Set only once every profile is built, so a failure on the way leaves the response without a
    // partial list.
    resp->__sizeProfiles = (int)count;
    resp->Profiles = list;
    return SOAP_OK;
}

// A member of the single custom profile: the configuration `fill` builds,
// under its slot's own text as Name and token.
template <class T, class Fill> static T *SlotMember(struct soap *soap, const char *slot, Fill fill) {
    T *m = ArenaNew<T>(soap);
    // The fill runs first because it writes a token of its own, which the slot's text then
    // replaces. Callers report a null result as SOAP_EOM, whatever made the fill fail.
    if (!m || fill(m) != SOAP_OK) return nullptr;
    m->Name = ArenaText(soap, slot, CUSTOM_PROFILE_TEXT);
    m->token = ArenaText(soap, slot, CUSTOM_PROFILE_TEXT);
    return m->Name && m->token ? m : nullptr;
}

// The client-created profile on its own: each member built for the channel
// its slot names, with the count that profile gives it.
static int BuildCustomProfile(struct soap *soap, const DeviceContext *dc, const CustomProfile &c, tt__Profile *out) {
    if (NameProfile(soap, c.name, c.token, false, out) != SOAP_OK) return SOAP_EOM;
    int ch, s;
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_AUDIO_SOURCE, &ch, &s)) {
        // The count is 2 + 1 = 3, the value the list reaches by incrementing. The lambda captures
        // `ch` by reference, which holds because SlotMember calls it before the next slot
        // overwrites the variable.
        out->AudioSourceConfiguration = SlotMember<tt__AudioSourceConfiguration>(
            soap, c.audio_source_token, [&](auto *m) { return FillAudioSourceConfig(soap, ch, SOURCE_USES + 1, m); });
        if (!out->AudioSourceConfiguration) return SOAP_EOM;
    }
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_AUDIO_ENCODER, &ch, &s)) {
        out->AudioEncoderConfiguration = SlotMember<tt__AudioEncoderConfiguration>(
            soap, c.audio_encoder_token,
            [&](auto *m) { return FillAudioEncoderConfig(soap, ch, AUDIO_ENCODER_USES + 1, m); });
        if (!out->AudioEncoderConfiguration) return SOAP_EOM;
    }
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_VIDEO_SOURCE, &ch, &s)) {
        printf("ch = %d\n", ch);
        out->VideoSourceConfiguration =
            SlotMember<tt__VideoSourceConfiguration>(soap, c.video_source_token, [&](auto *m) {
                return FillVideoSourceConfig(soap, ch, SOURCE_USES + 1, PROFILE_SOURCE_WIDTH, PROFILE_SOURCE_HEIGHT, m);
            });
        if (!out->VideoSourceConfiguration) return SOAP_EOM;
    }
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_VIDEO_ENCODER, &ch, &s)) {
        printf("ch = %d index = %d\n", ch, s);
        StreamEncodeInfo info[2];
        memset(info, 0, sizeof info);
        // Answers with a fault here, whereas BuildFixedProfile returns a bare -1 for the same
        // failed read.
        if (GetStreamEncodeInfo((uint32_t)ch, info) != 0) return ProfileNotExistingFault(soap);
        out->VideoEncoderConfiguration =
            SlotMember<tt__VideoEncoderConfiguration>(soap, c.video_encoder_token, [&](auto *m) {
                return FillVideoEncoderConfig(soap, ch, s, info[s], dc->chip_type, VIDEO_ENCODER_USES + 1, m);
            });
        if (!out->VideoEncoderConfiguration) return SOAP_EOM;
    }
    return SOAP_OK;
}

// The test of the first byte keeps an empty slot from matching an empty token. strcmp relies on
// the slot coming from the snapshot, which terminates each text.
static bool SlotNames(const char *slot, const char *token) { return slot[0] && token && strcmp(slot, token) == 0; }

int __trt__GetProfile(struct soap *soap, struct _trt__GetProfile *req, struct _trt__GetProfileResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    const CustomProfile custom = CustomProfileSnapshot(dc);
    ProfileTokenReading t = ParseProfileToken(dc, req->ProfileToken);
    if (t.kind == PROFILE_TOKEN_ABSENT) return ProfileTokenNullFault(soap);
    // The token has the fixed-profile prefix but not two numbers joined by '_' after it.
    if (t.kind == PROFILE_TOKEN_MALFORMED) return -1;

    tt__Profile *p = ArenaNew<tt__Profile>(soap);
    if (!p) return SOAP_EOM;
    if (t.kind == PROFILE_TOKEN_CUSTOM) {
        printf("token is %s %s\n", Str(req->ProfileToken), custom.token);
        // The stored token can match while the profile itself does not exist, so the match alone
        // is not enough.
        if (!t.custom_exists) return ProfileNotExistingFault(soap);
        int rc = BuildCustomProfile(soap, dc, custom, p);
        if (rc != SOAP_OK) return rc;
        resp->Profile = p;
        return SOAP_OK;
    }

    // A token that is neither fixed nor the client's selects channel 0's main stream.
    int channel = t.kind == PROFILE_TOKEN_FIXED ? t.channel : 0;
    int stream = t.kind == PROFILE_TOKEN_FIXED ? t.stream : 0;
    // Needed before BuildFixedProfile, which indexes by stream unchecked. Numbers too large for
    // int arrive saturated and are refused here, and a device with no channels refuses even
    // channel 0.
    if (!StreamInRange(stream) || !ChannelInRange(dc, channel)) return -1;
    ChannelSources sources = {nullptr, nullptr};
    // The profile carries the token as the client sent it, also when that was an alias.
    int rc = BuildFixedProfile(soap, dc, channel, stream, req->ProfileToken, &sources, p);
    if (rc != SOAP_OK) return rc;

    if (custom.exists) {
        // The members can be dereferenced without a test because BuildFixedProfile succeeded,
        // which means it made all four. Each is an object of this reply alone, so the increment
        // does not carry over to later requests.
        if (SlotNames(custom.video_source_token, p->VideoSourceConfiguration->token))
            p->VideoSourceConfiguration->UseCount++;
        if (SlotNames(custom.video_encoder_token, p->VideoEncoderConfiguration->token))
            p->VideoEncoderConfiguration->UseCount++;
        if (SlotNames(custom.audio_encoder_token, p->AudioEncoderConfiguration->token))
            p->AudioEncoderConfiguration->UseCount++;
        if (SlotNames(custom.audio_source_token, p->AudioSourceConfiguration->token))
            p->AudioSourceConfiguration->UseCount++;
    }
    resp->Profile = p;
    return SOAP_OK;
}
