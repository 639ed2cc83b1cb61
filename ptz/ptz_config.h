// The PTZ configuration of one channel (token, Name and NodeToken
// "Qel_ptz_%d", default continuous spaces, a one-second default time-out) and
// the coordinate-space descriptions that nodes and configuration options list.
// Fixed values: nothing is read from the device or stored.
#pragma once

struct soap;
struct tt__PTZConfiguration;
struct tt__PTZSpaces;

extern const char kPtzSpacePanTiltVelocityGeneric[];
extern const char kPtzSpaceZoomVelocityGeneric[];
extern const char kPtzSpacePanTiltVelocityDegrees[];   // ver10 pan/tilt velocity
extern const char kPtzSpaceZoomVelocityMillimeter[];   // ver10 zoom velocity
extern const char kPtzSpacePanTiltVelocityFov[];
extern const char kPtzSpacePanTiltSpeedDegrees[];      // ver10 pan/tilt speed
extern const char kPtzSpaceZoomSpeedMillimeter[];      // ver10 zoom speed
extern const char kPtzSpacePanTiltPositionGeneric[];   // GetStatus of the current service
extern const char kPtzSpaceZoomPositionGeneric[];

// Which pair of spaces a configuration names as its continuous defaults: the
// generic velocity spaces (media profiles, the current PTZ service), or the
// ver10 velocity or speed spaces of the older service's list and single answers.
enum PtzDefaultSpaces {
    PTZ_SPACES_GENERIC_VELOCITY,
    PTZ_SPACES_VER10_VELOCITY,
    PTZ_SPACES_VER10_SPEED,
};

// Fills the zeroed `out` for the channel. Returns 0, or SOAP_EOM when the
// arena is exhausted.
int FillPtzConfig(struct soap *soap, int channel, int use_count, PtzDefaultSpaces spaces,
                  tt__PTZConfiguration *out);

// One space description: its URI and a range; a pan/tilt space uses the range
// for both X and Y.
struct PtzSpaceRange {
    const char *uri;
    float min, max;
};

// The continuous velocity spaces a node or an options answer lists; the
// absolute, relative and speed lists stay empty.
struct PtzContinuousSpaces {
    const PtzSpaceRange *pan_tilt;
    int pan_tilt_count;
    const PtzSpaceRange *zoom;
    int zoom_count;
};

// Fills the zeroed `out`. Returns 0, or SOAP_EOM when the arena is exhausted.
int FillPtzSpaces(struct soap *soap, const PtzContinuousSpaces &spaces, tt__PTZSpaces *out);
