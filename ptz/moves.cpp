// PTZ stop, moves and status of both PTZ services. The mechanism knows only
// direction commands: an absolute or relative move is an 80 ms nudge by the
// signs of its vector (the magnitude is not used), a continuous move starts
// its dominant axis and runs until a stop. Every check runs before the first
// command, so a refused move sends nothing.
#include <math.h>
#include <stdio.h>
#include <sys/select.h>
#include <time.h>

#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "ptz/presets.h"
#include "ptz/ptz_config.h"
#include "ptz/ptz_faults.h"
#include "soapH.h"

namespace {

enum PtzGeneration { PTZ_VER10, PTZ_VER20 };

enum { PTZ_SPACE_TEXT = 128, NUDGE_USEC = 80000, VER20_ZOOM_SPEED = 32 };

// A component inside the dead band is at rest; compared in single precision.
constexpr float kDeadBand = 1e-6f;
constexpr double kPositionBound = 1.000001;
constexpr float kPanVelocityBound = 180.0f, kTiltVelocityBound = 90.0f, kZoomVelocityBound = 1000.0f;

// Every token refusal, an absent token included, is the profile fault.
constexpr PtzChannelRule kMoveRule = {PtzProfileFault, PtzProfileFault, PtzProfileFault};

bool AtRest(float v) { return -kDeadBand <= v && v <= kDeadBand; }

int PositionFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "InvalidPosition",
                         "The postion is invalid.");
}

int VelocityFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity  ",
                         "The requested velocity is out of bounds. ");
}

void Nudge(uint32_t command, int channel) {
    SendPtzControl(command, 0, channel);
    struct timeval pause = {0, NUDGE_USEC};
    select(0, nullptr, nullptr, nullptr, &pause);
    SendPtzControl(DMS_PTZ_CMD_STOP, 0, channel);
}

int StopAll(struct soap *soap, const char *token) {
    int channel;
    if (int err = SelectPtzChannel(soap, token, kMoveRule, &channel)) return err;
    SendPtzControl(DMS_PTZ_CMD_STOP, 0, channel);
    puts("00======PTZ stop======");
    return SOAP_OK;
}

// NaN is no position in any space; the current service also bounds pan/tilt.
bool PositionRefused(PtzGeneration gen, const tt__PTZVector &v) {
    if (v.PanTilt) {
        double x = v.PanTilt->x, y = v.PanTilt->y;
        if (isnan(x) || isnan(y)) return true;
        if (gen == PTZ_VER20 && (x > kPositionBound || x < -kPositionBound || y > kPositionBound || y < -kPositionBound))
            return true;
    }
    return v.Zoom && isnan(v.Zoom->x);
}

// Pan wins over tilt; both at rest still sends the "none" command.
uint32_t NudgeDirection(float x, float y) {
    if (AtRest(x)) return AtRest(y) ? DMS_PTZ_CMD_NONE : y > kDeadBand ? DMS_PTZ_CMD_UP : DMS_PTZ_CMD_DOWN;
    return x > kDeadBand ? DMS_PTZ_CMD_RIGHT : DMS_PTZ_CMD_LEFT;
}

// Absolute and relative moves alike: the pan/tilt nudge ends with its stop
// before the zoom nudge starts.
int NudgeMove(struct soap *soap, PtzGeneration gen, bool absolute, const char *token, const tt__PTZVector *v) {
    int channel;
    if (int err = SelectPtzChannel(soap, token, kMoveRule, &channel)) return err;
    if (!v) return SOAP_OK;
    if (PositionRefused(gen, *v)) return PositionFault(soap);
    if (v->PanTilt) Nudge(NudgeDirection(v->PanTilt->x, v->PanTilt->y), channel);
    if (!v->Zoom || AtRest(v->Zoom->x)) return SOAP_OK;
    bool in = v->Zoom->x > kDeadBand;
    if (gen == PTZ_VER20) puts(in ? "Zoom ++++++++ \n" : "Zoom -------- \n");
    Nudge(in ? DMS_PTZ_CMD_ZOOM_IN : DMS_PTZ_CMD_ZOOM_OUT, channel);
    if (gen == PTZ_VER20 && absolute) puts("======PTZ stop======");
    return SOAP_OK;
}

bool VelocityRefused(const tt__PTZSpeed &v) {
    if (v.PanTilt) {
        float x = v.PanTilt->x, y = v.PanTilt->y;
        // written so that NaN fails too
        if (!(x >= -kPanVelocityBound && x <= kPanVelocityBound)) return true;
        if (!(y >= -kTiltVelocityBound && y <= kTiltVelocityBound)) return true;
    }
    return v.Zoom && !(v.Zoom->x >= -kZoomVelocityBound && v.Zoom->x <= kZoomVelocityBound);
}

struct Direction {
    uint32_t command;
    const char *line;
};

// The dominant axis against exact zero; a tie goes to tilt.
Direction DominantDirection(float x, float y) {
    static const Direction kRightUpper = {DMS_PTZ_CMD_RIGHT, "======PTZ RIGHT======\n"},
                           kRight = {DMS_PTZ_CMD_RIGHT, "======PTZ right======\n"},
                           kLeft = {DMS_PTZ_CMD_LEFT, "======PTZ left======\n"},
                           kUp = {DMS_PTZ_CMD_UP, "======PTZ up======\n"},
                           kDown = {DMS_PTZ_CMD_DOWN, "======PTZ down======\n"};
    if (x > 0) return y > 0 ? (x > y ? kRightUpper : kUp) : (x > -y ? kRight : kDown);
    return y > 0 ? (-x > y ? kLeft : kUp) : (y > x ? kLeft : kDown);
}

// The diagnostic of the current service's pan/tilt line, in its historic
// step units; out-of-range values print as 0 rather than convert.
long long StepUnits(float v) {
    double units = (v * 1000.0f) / 66.667;
    return units > -1e9 && units < 1e9 ? 8 * (long long)units + 1 : 0;
}

void PrintVelocity(PtzGeneration gen, const tt__PTZSpeed &v) {
    if (v.PanTilt) {
        float x = v.PanTilt->x, y = v.PanTilt->y;
        if (gen == PTZ_VER10)
            printf("pantilt x:%f y:%f \n", x, y);
        else
            printf("pantilt x:%f y:%f, x=%f y=%f, a=%lld, b=%lld\n", x, y, (x * 1000.0f) / 66.667,
                   (y * 1000.0f) / 66.667, StepUnits(x), StepUnits(y));
    }
    if (v.Zoom) {
        if (gen == PTZ_VER10)
            printf("Zoom x:%f \n", v.Zoom->x);
        else
            printf("Zoom x:%f, y:%f \n", v.Zoom->x, v.Zoom->x);
    }
}

// A velocity whose given parts are all at rest stops the camera: the device
// has one stop for pan, tilt and zoom together.
int ContinuousMove(struct soap *soap, PtzGeneration gen, const char *token, const tt__PTZSpeed *v) {
    int channel;
    if (int err = SelectPtzChannel(soap, token, kMoveRule, &channel)) return err;
    if (!v) return SOAP_OK;
    PrintVelocity(gen, *v);
    if (VelocityRefused(*v)) return VelocityFault(soap);
    bool pan_tilt = v->PanTilt && !(AtRest(v->PanTilt->x) && AtRest(v->PanTilt->y));
    bool zoom = v->Zoom && !AtRest(v->Zoom->x);
    if (!pan_tilt && !zoom) {
        if (!v->PanTilt && !v->Zoom) return SOAP_OK;
        SendPtzControl(DMS_PTZ_CMD_STOP, 0, channel);
        puts("======PTZ stop======");
        return SOAP_OK;
    }
    if (pan_tilt) {
        Direction d = DominantDirection(v->PanTilt->x, v->PanTilt->y);
        SendPtzControl(d.command, 0, channel);
        puts(d.line);
    }
    if (zoom) {
        bool in = v->Zoom->x > kDeadBand;
        SendPtzControl(in ? DMS_PTZ_CMD_ZOOM_IN : DMS_PTZ_CMD_ZOOM_OUT, gen == PTZ_VER20 ? VER20_ZOOM_SPEED : 0,
                       channel);
        puts(in ? "Zoom ++++++++ \n" : "Zoom -------- \n");
    }
    return SOAP_OK;
}

// The position of channel 0 whatever the token; a failed read reports zeros.
// A continuous move in progress is not known here, so both axes say IDLE.
int GetStatus(struct soap *soap, PtzGeneration gen, tt__PTZStatus **out) {
    DMS_PTZ_POSITION pos;
    DmsRead(DMS_NET_GET_PTZ_POSITION, 0, &pos);
    tt__PTZStatus *s = ArenaNew<tt__PTZStatus>(soap);
    if (!s) return SOAP_EOM;
    s->Position = ArenaNew<tt__PTZVector>(soap);
    s->MoveStatus = ArenaNew<tt__PTZMoveStatus>(soap);
    if (!s->Position || !s->MoveStatus) return SOAP_EOM;
    tt__Vector2D *pt = s->Position->PanTilt = ArenaNew<tt__Vector2D>(soap);
    tt__Vector1D *zoom = s->Position->Zoom = ArenaNew<tt__Vector1D>(soap);
    if (!pt || !zoom) return SOAP_EOM;
    pt->x = pos.pan;
    pt->y = pos.tilt;
    zoom->x = pos.zoom;
    pt->space = ArenaText(soap, gen == PTZ_VER20 ? kPtzSpacePanTiltPositionGeneric : "", PTZ_SPACE_TEXT);
    zoom->space = ArenaText(soap, gen == PTZ_VER20 ? kPtzSpaceZoomPositionGeneric : "", PTZ_SPACE_TEXT);
    s->MoveStatus->PanTilt = ArenaValue(soap, tt__MoveStatus__IDLE);
    s->MoveStatus->Zoom = ArenaValue(soap, tt__MoveStatus__IDLE);
    if (!pt->space || !zoom->space || !s->MoveStatus->PanTilt || !s->MoveStatus->Zoom) return SOAP_EOM;
    s->UtcTime = time(nullptr);
    *out = s;
    return SOAP_OK;
}

}  // namespace

// Pan, tilt and zoom stop together, whatever the PanTilt and Zoom flags say.
int __tptz__Stop(struct soap *soap, struct _tptz__Stop *req, struct _tptz__StopResponse *) {
    return StopAll(soap, req->ProfileToken);
}

// A "StopRequest" element never gets here: the dispatcher's short-cut stops
// channel 0 for it. The Stop element selects its channel as above.
int __tptz10__Stop(struct soap *soap, struct _tptz10__Stop *req, struct _tptz10__StopResponse *) {
    return StopAll(soap, req->ProfileToken);
}

int __tptz__AbsoluteMove(struct soap *soap, struct _tptz__AbsoluteMove *req, struct _tptz__AbsoluteMoveResponse *) {
    return NudgeMove(soap, PTZ_VER20, true, req->ProfileToken, req->Position);
}

int __tptz10__AbsoluteMove(struct soap *soap, struct _tptz10__AbsoluteMove *req,
                           struct _tptz10__AbsoluteMoveResponse *) {
    // older clients name the vector Destination, newer ones Position
    return NudgeMove(soap, PTZ_VER10, true, req->ProfileToken, req->Destination ? req->Destination : req->Position);
}

int __tptz__RelativeMove(struct soap *soap, struct _tptz__RelativeMove *req, struct _tptz__RelativeMoveResponse *) {
    return NudgeMove(soap, PTZ_VER20, false, req->ProfileToken, req->Translation);
}

int __tptz10__RelativeMove(struct soap *soap, struct _tptz10__RelativeMove *req,
                           struct _tptz10__RelativeMoveResponse *) {
    return NudgeMove(soap, PTZ_VER10, false, req->ProfileToken, req->Translation);
}

int __tptz__ContinuousMove(struct soap *soap, struct _tptz__ContinuousMove *req,
                           struct _tptz__ContinuousMoveResponse *) {
    return ContinuousMove(soap, PTZ_VER20, req->ProfileToken, req->Velocity);
}

int __tptz10__ContinuousMove(struct soap *soap, struct _tptz10__ContinuousMove *req,
                             struct _tptz10__ContinuousMoveResponse *) {
    return ContinuousMove(soap, PTZ_VER10, req->ProfileToken, req->Velocity);
}

int __tptz__GetStatus(struct soap *soap, struct _tptz__GetStatus *, struct _tptz__GetStatusResponse *resp) {
    return GetStatus(soap, PTZ_VER20, &resp->PTZStatus);
}

int __tptz10__GetStatus(struct soap *soap, struct _tptz10__GetStatus *, struct _tptz10__GetStatusResponse *resp) {
    return GetStatus(soap, PTZ_VER10, &resp->PTZStatus);
}
