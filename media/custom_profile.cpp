// The one client-created profile: CreateProfile and DeleteProfile, and the
// Add/Remove family over its four configuration slots, driven by one table.
// The block lives in the host's device record and is never saved here; a text
// that XML cannot carry is refused, the others are cut on a whole character.
// No mutex of the device record covers the block, so the library keeps one
// of its own: each operation that changes it tests and writes under it, and
// two CreateProfile requests at once cannot both find the block free.
#include "media/custom_profile.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/fault.h"
#include "frame/lock.h"
#include "frame/request.h"
#include "media/media_faults.h"
#include "media/tokens.h"
#include "soapH.h"

namespace {

// Library state beside the event port's context: guards the custom-profile
// block of every device record (a host has one).
pthread_mutex_t g_custom_profile_lock = PTHREAD_MUTEX_INITIALIZER;

typedef char SlotField[CUSTOM_PROFILE_TEXT];

struct SlotFamily {
    const char *prefix;
    bool pair;  // "%d_%d": channel and stream
    SlotField CustomProfile::*field;
};

const SlotFamily kSlots[CUSTOM_SLOT_COUNT] = {
    {kAudioSourceConfigPrefix, false, &CustomProfile::audio_source_token},
    {kAudioEncoderConfigPrefix, false, &CustomProfile::audio_encoder_token},
    {kVideoSourceConfigPrefix, false, &CustomProfile::video_source_token},
    {kVideoEncoderConfigPrefix, true, &CustomProfile::video_encoder_token},
};

const char *const kNewProfileSlots[CUSTOM_SLOT_COUNT] = {
    "AudioSourceConfiguration0", "AudioEncoderConfiguration0", "VideoSourceConfiguration0",
    "VideoEncoderConfiguration0_0"};

// A field restored by the host may lack its NUL; read a terminated copy.
void ReadField(const SlotField &field, char (&out)[CUSTOM_PROFILE_TEXT + 1]) {
    CopyText(out, sizeof out, field);
}

// Whether a Token, once stored, reads back as the client's profile: one the
// profile-token reading takes for a fixed, malformed or alias token
// ("profile...", "axxon...") would leave the new profile unreachable. The
// Name is never read as a token, so it is free text.
bool ReadsAsCustomToken(const char *text) {
    return !text || ParseProfileToken(nullptr, text).kind == PROFILE_TOKEN_OTHER;
}

int CreateProfileFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:Action", "ter:CreateProfile",
                         "The CreateProfile Name is NULL");
}

// The checks run in this order, and nothing is stored unless all pass. An
// encoder token with the right prefix but unreadable or out-of-range numbers
// is answered -1, every other refusal with NoConfig.
int AddConfiguration(struct soap *soap, CustomSlot slot, const char *profile_token, const char *config_token) {
    DeviceContext *dc = RequestDevice(soap);
    CustomProfile &cp = dc->custom_profile;
    const SlotFamily &family = kSlots[slot];
    ScopedLock lock(g_custom_profile_lock);
    if (family.pair)
        printf("token is %s*******************%.*s\n", Str(profile_token), (int)sizeof cp.token, cp.token);
    int channel = 0, stream = 0;
    if (!cp.exists || !IsCustomProfileToken(dc, profile_token) || !IsXmlText(config_token) ||
        !ParseIndexedToken(family.prefix, config_token, &channel))
        return NoConfigFault(soap);
    if (family.pair && (!ParseIndexedTokenPair(family.prefix, config_token, &channel, &stream) ||
                        !StreamInRange(stream)))
        return -1;
    if (!ChannelInRange(dc, channel)) return family.pair ? -1 : NoConfigFault(soap);
    CopyText(cp.*family.field, config_token);
    return SOAP_OK;
}

// Also empties a slot of a deleted profile whose old token is given.
int RemoveConfiguration(struct soap *soap, CustomSlot slot, const char *profile_token) {
    DeviceContext *dc = RequestDevice(soap);
    ScopedLock lock(g_custom_profile_lock);
    if (IsCustomProfileToken(dc, profile_token)) CopyText(dc->custom_profile.*kSlots[slot].field, "");
    return SOAP_OK;
}

}  // namespace

const char *CustomSlotText(const DeviceContext *dc, CustomSlot slot) {
    return dc->custom_profile.*kSlots[slot].field;
}

CustomProfile CustomProfileSnapshot(const DeviceContext *dc) {
    CustomProfile c;
    {
        ScopedLock lock(g_custom_profile_lock);
        c = dc->custom_profile;
    }
    for (char *text : {c.token, c.name, c.audio_source_token, c.audio_encoder_token, c.video_source_token,
                       c.video_encoder_token})
        text[CUSTOM_PROFILE_TEXT - 1] = '\0';
    return c;
}

bool CustomSlotHolds(const DeviceContext *dc, CustomSlot slot, const char *token) {
    if (!dc || !token) return false;
    char text[CUSTOM_PROFILE_TEXT + 1];
    {
        ScopedLock lock(g_custom_profile_lock);
        if (!dc->custom_profile.exists) return false;
        ReadField(dc->custom_profile.*kSlots[slot].field, text);
    }
    return strcmp(text, token) == 0;
}

bool CustomSlotNumbers(const DeviceContext *dc, CustomSlot slot, int *channel, int *stream) {
    const SlotFamily &family = kSlots[slot];
    char text[CUSTOM_PROFILE_TEXT + 1];
    {
        ScopedLock lock(g_custom_profile_lock);
        ReadField(dc->custom_profile.*family.field, text);
    }
    int c = 0, s = 0;
    bool read = family.pair ? ParseIndexedTokenPair(family.prefix, text, &c, &s)
                            : ParseIndexedTokenStrict(family.prefix, text, &c);
    if (!read || !ChannelInRange(dc, c) || !StreamInRange(s)) return false;
    *channel = c;
    *stream = s;
    return true;
}

void CustomProfileStream(const DeviceContext *dc, int *channel, int *stream) {
    int ch = 0, s = 0;
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_VIDEO_ENCODER, &ch, &s) ||
        CustomSlotNumbers(dc, CUSTOM_SLOT_VIDEO_SOURCE, &ch, &s)) {
        *channel = ch;
        *stream = s;
        return;
    }
    *channel = 0;
    *stream = 0;
}

int CustomProfileSourceChannel(const DeviceContext *dc) {
    int channel = 0, stream = 0;
    if (CustomSlotNumbers(dc, CUSTOM_SLOT_VIDEO_SOURCE, &channel, &stream) ||
        CustomSlotNumbers(dc, CUSTOM_SLOT_VIDEO_ENCODER, &channel, &stream))
        return channel;
    return 0;
}

int __trt__CreateProfile(struct soap *soap, struct _trt__CreateProfile *req,
                         struct _trt__CreateProfileResponse *resp) {
    DeviceContext *dc = RequestDevice(soap);
    CustomProfile &cp = dc->custom_profile;
    ScopedLock lock(g_custom_profile_lock);
    if (!req->Name || cp.exists || !IsXmlText(req->Name) || !IsXmlText(req->Token)) return CreateProfileFault(soap);
    if (!ReadsAsCustomToken(req->Token)) return ProfileExistsFault(soap);

    SlotField name, token;
    CopyText(name, req->Name);
    CopyText(token, req->Token);
    tt__Profile *profile = ArenaNew<tt__Profile>(soap);
    if (!profile || !(profile->Name = ArenaText(soap, name, sizeof name)) ||
        !(profile->token = ArenaText(soap, token, sizeof token)))
        return SOAP_EOM;

    memcpy(cp.name, name, sizeof name);
    memcpy(cp.token, token, sizeof token);
    for (int slot = 0; slot < CUSTOM_SLOT_COUNT; slot++) CopyText(cp.*kSlots[slot].field, kNewProfileSlots[slot]);
    cp.exists = 1;
    resp->Profile = profile;
    return SOAP_OK;
}

// The stored texts stay, so deleting again with the old token succeeds.
int __trt__DeleteProfile(struct soap *soap, struct _trt__DeleteProfile *req, struct _trt__DeleteProfileResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    ScopedLock lock(g_custom_profile_lock);
    if (!IsCustomProfileToken(dc, req->ProfileToken)) return ProfileTokenNullFault(soap);
    dc->custom_profile.exists = 0;
    return SOAP_OK;
}

int __trt__AddAudioSourceConfiguration(struct soap *soap, struct _trt__AddAudioSourceConfiguration *req,
                                       struct _trt__AddAudioSourceConfigurationResponse *) {
    return AddConfiguration(soap, CUSTOM_SLOT_AUDIO_SOURCE, req->ProfileToken, req->ConfigurationToken);
}

int __trt__AddAudioEncoderConfiguration(struct soap *soap, struct _trt__AddAudioEncoderConfiguration *req,
                                        struct _trt__AddAudioEncoderConfigurationResponse *) {
    return AddConfiguration(soap, CUSTOM_SLOT_AUDIO_ENCODER, req->ProfileToken, req->ConfigurationToken);
}

int __trt__AddVideoSourceConfiguration(struct soap *soap, struct _trt__AddVideoSourceConfiguration *req,
                                       struct _trt__AddVideoSourceConfigurationResponse *) {
    return AddConfiguration(soap, CUSTOM_SLOT_VIDEO_SOURCE, req->ProfileToken, req->ConfigurationToken);
}

int __trt__AddVideoEncoderConfiguration(struct soap *soap, struct _trt__AddVideoEncoderConfiguration *req,
                                        struct _trt__AddVideoEncoderConfigurationResponse *) {
    return AddConfiguration(soap, CUSTOM_SLOT_VIDEO_ENCODER, req->ProfileToken, req->ConfigurationToken);
}

int __trt__RemoveAudioSourceConfiguration(struct soap *soap, struct _trt__RemoveAudioSourceConfiguration *req,
                                          struct _trt__RemoveAudioSourceConfigurationResponse *) {
    return RemoveConfiguration(soap, CUSTOM_SLOT_AUDIO_SOURCE, req->ProfileToken);
}

int __trt__RemoveAudioEncoderConfiguration(struct soap *soap, struct _trt__RemoveAudioEncoderConfiguration *req,
                                           struct _trt__RemoveAudioEncoderConfigurationResponse *) {
    return RemoveConfiguration(soap, CUSTOM_SLOT_AUDIO_ENCODER, req->ProfileToken);
}

int __trt__RemoveVideoSourceConfiguration(struct soap *soap, struct _trt__RemoveVideoSourceConfiguration *req,
                                          struct _trt__RemoveVideoSourceConfigurationResponse *) {
    return RemoveConfiguration(soap, CUSTOM_SLOT_VIDEO_SOURCE, req->ProfileToken);
}

int __trt__RemoveVideoEncoderConfiguration(struct soap *soap, struct _trt__RemoveVideoEncoderConfiguration *req,
                                           struct _trt__RemoveVideoEncoderConfigurationResponse *) {
    return RemoveConfiguration(soap, CUSTOM_SLOT_VIDEO_ENCODER, req->ProfileToken);
}
