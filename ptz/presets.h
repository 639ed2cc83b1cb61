// What the preset, tour and focus operations share: the PTZ control command
// with the device's answer (SendPtzControl drops it), the channel's preset
// list, and the selection of a channel from a profile token under each
// operation's own rule for an absent, foreign or out-of-range token.
#pragma once

#include <stdint.h>

struct soap;
struct DMS_ALL_PRESET;

// The fault (or other answer) for each way a profile token can be refused.
// absent == NULL: an absent token selects channel 0, after a diagnostic line.
struct PtzChannelRule {
    int (*absent)(struct soap *);
    int (*foreign)(struct soap *);       // neither "axxon..." nor "profile..."
    int (*out_of_range)(struct soap *);
};

// 0 with *channel set, or the rule's fault.
int SelectPtzChannel(struct soap *soap, const char *token, const PtzChannelRule &rule, int *channel);

// DMS_NET_CMD_PTZ_CONTROL on the channel; name (may be NULL) is cut to the
// record's 63 characters at a UTF-8 character boundary. Returns the device's
// result (negative: refused).
int SendPtzCommand(int channel, uint32_t command, int32_t parameter, const char *name);

// The channel's preset list, its count capped at the record's 255 entries.
// Returns the device's result; on failure the record is zeros.
int ReadPresetList(int channel, DMS_ALL_PRESET *list);

// A client's preset token as the device's preset number: the leading
// decimal number (space and sign allowed, saturating), 0 without digits.
int PresetNumber(const char *token);
