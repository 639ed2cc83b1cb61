// The PTZ configuration of one channel: token, Name and NodeToken
// "Qel_ptz_%d", default continuous spaces, a one-second default time-out.
// Fixed values: nothing is read from the device or stored. Also the
// coordinate-space URIs the PTZ descriptions name.
#pragma once

struct soap;
struct tt__PTZConfiguration;

extern const char kPtzSpacePanTiltVelocityGeneric[];
extern const char kPtzSpaceZoomVelocityGeneric[];
extern const char kPtzSpacePanTiltVelocityDegrees[];   // ver10 pan/tilt velocity
extern const char kPtzSpaceZoomVelocityMillimeter[];   // ver10 zoom velocity
extern const char kPtzSpacePanTiltVelocityFov[];
extern const char kPtzSpacePanTiltSpeedDegrees[];      // ver10 pan/tilt speed
extern const char kPtzSpaceZoomSpeedMillimeter[];      // ver10 zoom speed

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
