// Focus of the current imaging service: continuous moves only, sent as the
// firmware's focus commands with a signed speed step -64..64, and the stop.
// The focus position is never read, so the status is a fixed answer. A
// refused focus command is printed, not reported: like the PTZ moves, a
// motion command changes no stored state. The older service answers empty.
#include <stdio.h>

#include "frame/arena.h"
#include "frame/dms.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "ptz/imaging.h"
#include "ptz/presets.h"
#include "soapH.h"

namespace {

// Largest speed step in either direction. GetMoveOptions publishes it and __timg__Move derives its
// limits from it, so the advertised and the accepted range change together.
constexpr float kFocusSpeedMax = 64.0f;

// The refusal for a focus move without a continuous part and for a speed out of range.
int NoImagingFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoImagingForSource",
                         "The requested VideoSource does not support imaging settings.");
}

// First step of the four current-service operations. Callers return a nonzero result at once, and
// channel is written only on success, so it must not be read after a fault.
int FocusChannel(struct soap *soap, const char *token, int *channel) {
    return ImagingVideoSourceChannel(RequestDevice(soap), token, channel) ? 0 : NoSourceFault(soap);
}

}  // namespace

int __timg__GetMoveOptions(struct soap *soap, struct _timg__GetMoveOptions *req,
                           struct _timg__GetMoveOptionsResponse *resp) {
    int channel;
    if (int fault = FocusChannel(soap, req->VideoSourceToken, &channel)) return fault;
    tt__MoveOptions20 *o = ArenaNew<tt__MoveOptions20>(soap);
    // Each level is allocated and tested before the next is reached through it; the first null
    // ends the chain.
    if (!o || !(o->Continuous = ArenaNew<tt__ContinuousFocusOptions>(soap)) ||
        !(o->Continuous->Speed = ArenaNew<tt__FloatRange>(soap)))
        return SOAP_EOM;
    o->Continuous->Speed->Min = -kFocusSpeedMax;
    o->Continuous->Speed->Max = kFocusSpeedMax;
    resp->MoveOptions = o;
    return SOAP_OK;
}

int __timg__GetStatus(struct soap *soap, struct _timg__GetStatus *req, struct _timg__GetStatusResponse *resp) {
    int channel;
    if (int fault = FocusChannel(soap, req->VideoSourceToken, &channel)) return fault;
    tt__ImagingStatus20 *s = ArenaNew<tt__ImagingStatus20>(soap);
    if (!s || !(s->FocusStatus20 = ArenaNew<tt__FocusStatus20>(soap))) return SOAP_EOM;
    // These values do not depend on the channel, which is resolved only to refuse an unknown
    // token.
    s->FocusStatus20->Position = 1.0f;
    s->FocusStatus20->MoveStatus = tt__MoveStatus__MOVING;
    resp->Status = s;
    return SOAP_OK;
}

int __timg__Stop(struct soap *soap, struct _timg__Stop *req, struct _timg__StopResponse *) {
    int channel;
    if (int fault = FocusChannel(soap, req->VideoSourceToken, &channel)) return fault;
    // The same command serves both directions, since no record of the last move is kept here.
    int ret = SendPtzCommand(channel, DMS_PTZ_CMD_STOP, 0, nullptr);
    if (ret < 0) printf("%s DMS_NET_CMD_PTZ_CONTROL error!ret=%d\n", "__timg__Stop", ret);
    return SOAP_OK;
}

int __timg__Move(struct soap *soap, struct _timg__Move *req, struct _timg__MoveResponse *) {
    const char *op = "__timg__Move";
    int channel;
    if (int fault = FocusChannel(soap, req->VideoSourceToken, &channel)) return fault;
    // A request without Focus succeeds and sends nothing, whereas a Focus without Continuous is
    // refused.
    if (!req->Focus) return SOAP_OK;
    if (!req->Focus->Continuous) return NoImagingFault(soap);
    float speed = req->Focus->Continuous->Speed;
    printf("%s, Focus mode:Continuous speed:%f\n", op, speed);
    // the range test comes before the truncation, and refuses NaN
    if (!(speed > -(kFocusSpeedMax + 1.0f) && speed < kFocusSpeedMax + 1.0f)) return NoImagingFault(soap);
    // Truncation is toward zero, so the exclusive limits of 65 admit exactly the steps -64 to 64:
    // 64.9 becomes 64, and 65.0 was already refused. A speed of 0.5 becomes 0 and sends no
    // command.
    int32_t step = static_cast<int32_t>(speed);
    if (step == 0) return SOAP_OK;
    // The sign picks the command and also stays in the step: 10 goes out as FOCUS_POS with 10, -10
    // as FOCUS_NEG with -10.
    uint32_t command = step > 0 ? DMS_PTZ_CMD_FOCUS_POS : DMS_PTZ_CMD_FOCUS_NEG;
    int ret = SendPtzCommand(channel, command, step, nullptr);
    if (ret < 0) printf("%s, DMS_NET_CMD_PTZ_CONTROL error!ret=%d\n", op, ret);
    return SOAP_OK;
}

// The request is not looked at in any of these four, so an unknown source token succeeds too.
int __timg10__Move(struct soap *, struct _timg10__Move *, struct _timg10__MoveResponse *) { return SOAP_OK; }

int __timg10__Stop(struct soap *, struct _timg10__Stop *, struct _timg10__StopResponse *) { return SOAP_OK; }

int __timg10__GetStatus(struct soap *, struct _timg10__GetStatus *, struct _timg10__GetStatusResponse *) {
    return SOAP_OK;
}

int __timg10__GetMoveOptions(struct soap *, struct _timg10__GetMoveOptions *,
                             struct _timg10__GetMoveOptionsResponse *) {
    return SOAP_OK;
}
