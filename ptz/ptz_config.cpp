// The one PTZ configuration view and the space descriptions. Only the
// continuous velocity defaults and the time-out are set in a configuration;
// every other member stays absent.
#include "ptz/ptz_config.h"

#include <stdio.h>

#include "frame/arena.h"
#include "media/tokens.h"
#include "soapH.h"

// Builds two kinds of answer in the soap arena. One is a channel's PTZ configuration, filled
// member by member into the caller's record. The other is a pair of lists describing continuous
// velocity spaces, attached to the caller's record only once they are complete. The space URIs are
// built here from one common prefix and shared with other code as constants; the fillers keep no
// state between calls.
#define PTZ_SPACE "http://www.onvif.org/ver10/tptz/"
const char kPtzSpacePanTiltVelocityGeneric[] = PTZ_SPACE "PanTiltSpaces/VelocityGenericSpace";
const char kPtzSpaceZoomVelocityGeneric[] = PTZ_SPACE "ZoomSpaces/VelocityGenericSpace";
const char kPtzSpacePanTiltVelocityDegrees[] = PTZ_SPACE "PanTiltSpaces/VelocitySpaceDegrees";
const char kPtzSpaceZoomVelocityMillimeter[] = PTZ_SPACE "ZoomSpaces/VelocitySpaceMillimeter";
const char kPtzSpacePanTiltVelocityFov[] = PTZ_SPACE "PanTiltSpaces/VelocitySpaceFOV";
const char kPtzSpacePanTiltSpeedDegrees[] = PTZ_SPACE "PanTiltSpaces/SpeedSpaceDegrees";
const char kPtzSpaceZoomSpeedMillimeter[] = PTZ_SPACE "ZoomSpaces/SpeedSpaceMillimeter";
const char kPtzSpacePanTiltPositionGeneric[] = PTZ_SPACE "PanTiltSpaces/PositionGenericSpace";
const char kPtzSpaceZoomPositionGeneric[] = PTZ_SPACE "ZoomSpaces/PositionGenericSpace";
#undef PTZ_SPACE

// The longest URI above has 66 characters, well inside SPACE_TEXT; a token with an
// eleven-character number, the longest an int can print, needs 20 bytes with its NUL.
enum { PTZ_TOKEN_TEXT = 32, SPACE_TEXT = 128, TIMEOUT_TEXT = 8 };

int FillPtzConfig(struct soap *soap, int channel, int use_count, PtzDefaultSpaces spaces,
                  tt__PTZConfiguration *out) {
    // The generic pair is the starting choice, so PTZ_SPACES_GENERIC_VELOCITY needs no branch. An
    // enum value added without its own branch would get the generic pair too.
    const char *pan_tilt = kPtzSpacePanTiltVelocityGeneric, *zoom = kPtzSpaceZoomVelocityGeneric;
    if (spaces == PTZ_SPACES_VER10_VELOCITY) {
        pan_tilt = kPtzSpacePanTiltVelocityDegrees;
        zoom = kPtzSpaceZoomVelocityMillimeter;
    } else if (spaces == PTZ_SPACES_VER10_SPEED) {
        pan_tilt = kPtzSpacePanTiltSpeedDegrees;
        zoom = kPtzSpaceZoomSpeedMillimeter;
    }
    char token[PTZ_TOKEN_TEXT];
    snprintf(token, sizeof token, PTZ_TOKEN_FORMAT, channel);
    // Three members carry the same text: channel 0 gives "Qel_ptz_0" as Name, token and NodeToken
    // alike.
    out->Name = ArenaText(soap, token, sizeof token);
    out->token = ArenaText(soap, token, sizeof token);
    out->NodeToken = ArenaText(soap, token, sizeof token);
    out->DefaultContinuousPanTiltVelocitySpace = ArenaText(soap, pan_tilt, SPACE_TEXT);
    out->DefaultContinuousZoomVelocitySpace = ArenaText(soap, zoom, SPACE_TEXT);
    out->DefaultPTZTimeout = ArenaText(soap, "PT1S", TIMEOUT_TEXT);
    // One check covers all six allocations. After SOAP_EOM the record may be partly filled, so a
    // caller must not send it.
    if (!out->Name || !out->token || !out->NodeToken || !out->DefaultContinuousPanTiltVelocitySpace ||
        !out->DefaultContinuousZoomVelocitySpace || !out->DefaultPTZTimeout)
        return SOAP_EOM;
    out->UseCount = use_count;
    return SOAP_OK;
}

// Returns NULL when the allocation fails. Each call makes a new object, so the X and Y ranges of a
// pan/tilt space are equal but separate.
static tt__FloatRange *NewRange(struct soap *soap, const PtzSpaceRange &r) {
    tt__FloatRange *range = ArenaNew<tt__FloatRange>(soap);
    if (range) {
        range->Min = r.min;
        range->Max = r.max;
    }
    return range;
}

int FillPtzSpaces(struct soap *soap, const PtzContinuousSpaces &spaces, tt__PTZSpaces *out) {
    tt__Space2DDescription *pt = ArenaArray<tt__Space2DDescription>(soap, spaces.pan_tilt_count);
    tt__Space1DDescription *zoom = ArenaArray<tt__Space1DDescription>(soap, spaces.zoom_count);
    if (!pt || !zoom) return SOAP_EOM;
    for (int i = 0; i < spaces.pan_tilt_count; i++) {
        pt[i].URI = ArenaText(soap, spaces.pan_tilt[i].uri, SPACE_TEXT);
        pt[i].XRange = NewRange(soap, spaces.pan_tilt[i]);
        pt[i].YRange = NewRange(soap, spaces.pan_tilt[i]);
        if (!pt[i].URI || !pt[i].XRange || !pt[i].YRange) return SOAP_EOM;
    }
    for (int i = 0; i < spaces.zoom_count; i++) {
        zoom[i].URI = ArenaText(soap, spaces.zoom[i].uri, SPACE_TEXT);
        zoom[i].XRange = NewRange(soap, spaces.zoom[i]);
        if (!zoom[i].URI || !zoom[i].XRange) return SOAP_EOM;
    }
    // The sizes and pointers are stored last: a failure in either loop returns with out untouched,
    // and a size never stands there without its array.
    out->__sizeContinuousPanTiltVelocitySpace = spaces.pan_tilt_count;
    out->ContinuousPanTiltVelocitySpace = pt;
    out->__sizeContinuousZoomVelocitySpace = spaces.zoom_count;
    out->ContinuousZoomVelocitySpace = zoom;
    return SOAP_OK;
}
