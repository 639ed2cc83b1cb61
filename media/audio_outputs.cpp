// The one audio output and its one decoder, both under the fixed token
// "G711", and the two fixed metadata configurations. No device call: the
// output level, the only setting, is a word of the host's device record, and
// setting a metadata configuration stores nothing.
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "media/media_faults.h"
#include "soapH.h"

// One text for everything: the name and token of the output configuration and of the decoder, the
// output's own token, and the profile token the options accept. It is an identifier here and
// selects no codec.
constexpr const char kAudioOutputToken[] = "G711";
constexpr const char kSendPrimacy[] = "www.onvif.org/ver20/HalfDuplex/Auto";
// The level limits serve both the options answer and the setter's check, so what is offered and
// what is accepted stay the same.
enum { OUTPUT_LEVEL_MIN = 0, OUTPUT_LEVEL_MAX = 100, OUTPUT_USES = 1, DECODER_USES = 1 };
enum { METADATA_COUNT = 2, METADATA_NAME_TEXT = 8, METADATA_ADDRESS_TEXT = 16, METADATA_TTL = 5 };

// Null counts as no match, so callers cover a missing and a wrong token with one test. The
// comparison is exact: "g711" is refused.
static bool IsOutputToken(const char *token) { return token && strcmp(token, kAudioOutputToken) == 0; }

// The same tuple as the shared one, without its trailing blank.
static int OutputTokenNullFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ConfigurationToken",
                         "The ConfigurationToken is NULL.");
}

// The setter's only refusal. It is also given for a missing configuration or a level out of range,
// so the text does not prove that the token was at fault.
static int OutputTokenErrorFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ConfigurationToken",
                         "The ConfigurationToken is error.");
}

// The constants are duplicated into the arena because the response's fields are writable pointers.
// The four results are tested together at the end, so on SOAP_EOM `out` may be partly filled.
static int FillAudioOutputConfig(struct soap *soap, const DeviceContext *dc, tt__AudioOutputConfiguration *out) {
    out->Name = ArenaStrdup(soap, kAudioOutputToken);
    out->token = ArenaStrdup(soap, kAudioOutputToken);
    out->OutputToken = ArenaStrdup(soap, kAudioOutputToken);
    out->SendPrimacy = ArenaStrdup(soap, kSendPrimacy);
    out->UseCount = OUTPUT_USES;
    // Read from the device record on each call, so a level just set shows in the next answer. It
    // is reported as stored, with no clamping to the limits.
    out->OutputLevel = dc->audio_output_level;
    return out->Name && out->token && out->OutputToken && out->SendPrimacy ? SOAP_OK : SOAP_EOM;
}

// The same token as the output's, though the two are separate configurations; each is reached
// through its own requests.
static int FillAudioDecoderConfig(struct soap *soap, tt__AudioDecoderConfiguration *out) {
    out->Name = ArenaStrdup(soap, kAudioOutputToken);
    out->token = ArenaStrdup(soap, kAudioOutputToken);
    out->UseCount = DECODER_USES;
    return out->Name && out->token ? SOAP_OK : SOAP_EOM;
}

// Entry i of the fixed pair: "user%d", IPv4 0.0.0.0, port 0, TTL 5, a session
// time-out of one year ("P1Y": years have no place after the T of a duration).
static int FillMetadataConfig(struct soap *soap, int i, tt__MetadataConfiguration *out) {
    char name[METADATA_NAME_TEXT];
    snprintf(name, sizeof name, "user%d", i);
    out->Name = ArenaText(soap, name, sizeof name);
    out->token = ArenaText(soap, name, sizeof name);
    out->SessionTimeout = ArenaStrdup(soap, "P1Y");
    // Both blocks are requested before the shared test below, which must come before any field of
    // either is written.
    tt__MulticastConfiguration *m = ArenaNew<tt__MulticastConfiguration>(soap);
    tt__IPAddress *a = ArenaNew<tt__IPAddress>(soap);
    if (!out->Name || !out->token || !out->SessionTimeout || !m || !a) return SOAP_EOM;
    a->Type = tt__IPType__IPv4;
    a->IPv4Address = ArenaText(soap, "0.0.0.0", METADATA_ADDRESS_TEXT);
    // Tested separately, because the address text can be made only after `a` is known to exist.
    if (!a->IPv4Address) return SOAP_EOM;
    m->Address = a;
    // Port is not assigned in this function; the 0 comes from the zeroed block.
    m->TTL = METADATA_TTL;
    m->AutoStart = xsd__boolean__false_;
    // Attached last, so `out` never points to a multicast block without its address.
    out->Multicast = m;
    return SOAP_OK;
}

int __trt__GetAudioOutputConfigurations(struct soap *soap, struct _trt__GetAudioOutputConfigurations *,
                                        struct _trt__GetAudioOutputConfigurationsResponse *resp) {
    resp->Configurations = ArenaNew<tt__AudioOutputConfiguration>(soap);
    // Fills the entry before the count is set, so a failure leaves the list without an announced
    // entry.
    if (!resp->Configurations || FillAudioOutputConfig(soap, RequestDevice(soap), resp->Configurations) != SOAP_OK)
        return SOAP_EOM;
    resp->__sizeConfigurations = 1;
    return SOAP_OK;
}

int __trt__GetAudioOutputConfiguration(struct soap *soap, struct _trt__GetAudioOutputConfiguration *req,
                                       struct _trt__GetAudioOutputConfigurationResponse *resp) {
    // the video source reader's tuple, reason and all
    if (!IsOutputToken(req->ConfigurationToken)) return NoVideoSourceFault(soap);
    // The same contents as the list's single entry, as both go through FillAudioOutputConfig.
    resp->Configuration = ArenaNew<tt__AudioOutputConfiguration>(soap);
    if (!resp->Configuration || FillAudioOutputConfig(soap, RequestDevice(soap), resp->Configuration) != SOAP_OK)
        return SOAP_EOM;
    return SOAP_OK;
}

int __trt__GetAudioOutputConfigurationOptions(struct soap *soap, struct _trt__GetAudioOutputConfigurationOptions *req,
                                              struct _trt__GetAudioOutputConfigurationOptionsResponse *resp) {
    // the output's token is the profile token too: the one output is in every profile
    bool any = req->ConfigurationToken || req->ProfileToken;
    // At least one token must be given, and each one given must be "G711". A ConfigurationToken of
    // "G711" beside a ProfileToken of "profile1" is refused, and a wrong token gets the same fault
    // as a missing one.
    if (!any || (req->ConfigurationToken && !IsOutputToken(req->ConfigurationToken)) ||
        (req->ProfileToken && !IsOutputToken(req->ProfileToken)))
        return OutputTokenNullFault(soap);

    tt__AudioOutputConfigurationOptions *o = ArenaNew<tt__AudioOutputConfigurationOptions>(soap);
    char **outputs = ArenaArray<char *>(soap, 1);
    char **primacy = ArenaArray<char *>(soap, 1);
    tt__IntRange *range = ArenaNew<tt__IntRange>(soap);
    // The order matters: the null tests precede the two assignments, which write through `outputs`
    // and `primacy`.
    if (!o || !outputs || !primacy || !range || !(outputs[0] = ArenaStrdup(soap, kAudioOutputToken)) ||
        !(primacy[0] = ArenaStrdup(soap, "nothing")))
        return SOAP_EOM;
    range->Min = OUTPUT_LEVEL_MIN;
    range->Max = OUTPUT_LEVEL_MAX;
    o->OutputTokensAvailable = outputs;
    o->__sizeOutputTokensAvailable = 1;
    o->SendPrimacyOptions = primacy;
    o->__sizeSendPrimacyOptions = 1;
    o->OutputLevelRange = range;
    // The response receives the options only when the range and both lists are in place.
    resp->Options = o;
    return SOAP_OK;
}

int __trt__SetAudioOutputConfiguration(struct soap *soap, struct _trt__SetAudioOutputConfiguration *req,
                                       struct _trt__SetAudioOutputConfigurationResponse *) {
    const tt__AudioOutputConfiguration *c = req->Configuration;
    // `c` is tested first, as the later terms read through it. The limits are inclusive: 0 and 100
    // are accepted, -1 and 101 refused.
    if (!c || !IsOutputToken(c->token) || c->OutputLevel < OUTPUT_LEVEL_MIN || c->OutputLevel > OUTPUT_LEVEL_MAX)
        return OutputTokenErrorFault(soap);
    // The level is the only field taken over; the name, output token and SendPrimacy of the
    // request are neither checked nor stored. The write follows all the checks, so a refused
    // request leaves the old level.
    RequestDevice(soap)->audio_output_level = c->OutputLevel;
    return SOAP_OK;
}

int __trt__GetAudioDecoderConfigurations(struct soap *soap, struct _trt__GetAudioDecoderConfigurations *,
                                         struct _trt__GetAudioDecoderConfigurationsResponse *resp) {
    // One entry is enough for the list, so a single object is allocated and the count set to 1.
    resp->Configurations = ArenaNew<tt__AudioDecoderConfiguration>(soap);
    if (!resp->Configurations || FillAudioDecoderConfig(soap, resp->Configurations) != SOAP_OK) return SOAP_EOM;
    resp->__sizeConfigurations = 1;
    return SOAP_OK;
}

// The request is not read: whatever token it carries, or none, the one decoder is returned. The
// output reader, by contrast, insists on its token.
int __trt__GetAudioDecoderConfiguration(struct soap *soap, struct _trt__GetAudioDecoderConfiguration *,
                                        struct _trt__GetAudioDecoderConfigurationResponse *resp) {
    resp->Configuration = ArenaNew<tt__AudioDecoderConfiguration>(soap);
    if (!resp->Configuration || FillAudioDecoderConfig(soap, resp->Configuration) != SOAP_OK) return SOAP_EOM;
    return SOAP_OK;
}

// The profile token is not looked at, so the same pair is given for any profile, even one that
// does not exist.
int __trt__GetCompatibleMetadataConfigurations(struct soap *soap, struct _trt__GetCompatibleMetadataConfigurations *,
                                               struct _trt__GetCompatibleMetadataConfigurationsResponse *resp) {
    resp->Configurations = ArenaArray<tt__MetadataConfiguration>(soap, METADATA_COUNT);
    if (!resp->Configurations) return SOAP_EOM;
    // The index becomes the name, giving "user0" and "user1". The count is set after both are
    // filled.
    for (int i = 0; i < METADATA_COUNT; i++)
        if (FillMetadataConfig(soap, i, &resp->Configurations[i]) != SOAP_OK) return SOAP_EOM;
    resp->__sizeConfigurations = METADATA_COUNT;
    return SOAP_OK;
}

int __trt__SetMetadataConfiguration(struct soap *soap, struct _trt__SetMetadataConfiguration *req,
                                    struct _trt__SetMetadataConfigurationResponse *) {
    const tt__MetadataConfiguration *c = req->Configuration;
    // The one case refused is a time-out whose text is exactly "invalid". A missing configuration,
    // a missing time-out or any other text is answered as a success, and the tokens are not
    // compared with "user0" or "user1".
    if (c && c->SessionTimeout && strcmp(c->SessionTimeout, "invalid") == 0)
        return ConfigModifyFault(soap, "The ConfigurationToken error");
    return SOAP_OK;
}
