// The media service's capability answer and its fixed number of encoder
// instances. Every profile GetProfiles can list is counted: two fixed ones
// per video channel and the client-created one.
#include "media/media_capabilities.h"

#include <limits.h>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/request.h"
#include "frame/response.h"
#include "soapH.h"

// Both operations answer from constants, except that the profile limit follows the channel count
// of the request's device. MaximumMediaProfiles works that limit out in a wide type, and
// __trt__GetServiceCapabilities narrows it to the int the reply carries. The parts of the reply
// are allocated, filled and checked before the response points at them, so an exhausted arena
// returns SOAP_EOM and leaves the response as it was.
enum { PROFILES_PER_CHANNEL = 2, CLIENT_PROFILES = 1, GUARANTEED_ENCODER_INSTANCES = 2 };

long long MaximumMediaProfiles(int channel_count) {
    // The cast comes before the multiplication, so a count near INT_MAX cannot overflow. A
    // negative count is taken as 0: four channels give 2 * 4 + 1 = 9, none gives 1.
    return PROFILES_PER_CHANNEL * (long long)(channel_count > 0 ? channel_count : 0) + CLIENT_PROFILES;
}

int __trt__GetServiceCapabilities(struct soap *soap, struct _trt__GetServiceCapabilities *,
                                  struct _trt__GetServiceCapabilitiesResponse *resp) {
    const long long most = MaximumMediaProfiles(RequestDevice(soap)->channel_count);
    // Clamped before the cast, because a larger value would not survive the narrowing to int.
    const int profiles = most > INT_MAX ? INT_MAX : (int)most;

    trt__Capabilities *c = ArenaNew<trt__Capabilities>(soap);
    trt__ProfileCapabilities *p = ArenaNew<trt__ProfileCapabilities>(soap);
    trt__StreamingCapabilities *s = ArenaNew<trt__StreamingCapabilities>(soap);
    if (!c || !p || !s) return SOAP_EOM;
    p->MaximumNumberOfProfiles = ArenaValue(soap, profiles);
    s->RTPMulticast = ArenaBool(soap, false);
    s->RTP_USCORETCP = ArenaBool(soap, true);
    s->RTP_USCORERTSP_USCORETCP = ArenaBool(soap, true);
    s->NonAggregateControl = ArenaBool(soap, false);
    c->SnapshotUri = ArenaBool(soap, true);
    c->Rotation = ArenaBool(soap, false);
    if (!p->MaximumNumberOfProfiles || !s->RTPMulticast || !s->RTP_USCORETCP || !s->RTP_USCORERTSP_USCORETCP ||
        !s->NonAggregateControl || !c->SnapshotUri || !c->Rotation)
        return SOAP_EOM;
    c->ProfileCapabilities = p;
    c->StreamingCapabilities = s;
    resp->Capabilities = c;
    return SOAP_OK;
}

int __trt__GetGuaranteedNumberOfVideoEncoderInstances(
    struct soap *, struct _trt__GetGuaranteedNumberOfVideoEncoderInstances *,
    struct _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse *resp) {
    resp->TotalNumber = GUARANTEED_ENCODER_INSTANCES;
    return SOAP_OK;
}
