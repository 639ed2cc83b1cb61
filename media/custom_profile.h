// The client-created profile's configuration slots, for the operations that
// show the profile. The slots live in host memory that may have been restored
// from storage, so their numbers are range-checked here before anyone uses
// them as an index. Every change to the block, and every read of a whole
// text through these functions, holds the library's own lock for the block.
#pragma once

#include "frame/device_record.h"

enum CustomSlot {
    CUSTOM_SLOT_AUDIO_SOURCE,   // "AudioSourceConfiguration%d"
    CUSTOM_SLOT_AUDIO_ENCODER,  // "AudioEncoderConfiguration%d"
    CUSTOM_SLOT_VIDEO_SOURCE,   // "VideoSourceConfiguration%d"
    CUSTOM_SLOT_VIDEO_ENCODER,  // "VideoEncoderConfiguration%d_%d"
    CUSTOM_SLOT_COUNT,
};

// The slot's stored text, "" when the slot is empty (its first byte is NUL).
// Read in place, without the lock.
const char *CustomSlotText(const DeviceContext *dc, CustomSlot slot);

// A copy of the whole block taken under the lock, every text terminated
// within its field: what one request shows of the profile.
CustomProfile CustomProfileSnapshot(const DeviceContext *dc);

// Whether the client-created profile exists and the slot holds exactly token.
bool CustomSlotHolds(const DeviceContext *dc, CustomSlot slot, const char *token);

// The channel (and, for the video encoder slot, the stream; 0 otherwise)
// that a slot names, read with the slot's format. False for an empty slot, a
// text without its numbers, a channel outside 0..channel_count-1 or a stream
// other than 0 and 1.
bool CustomSlotNumbers(const DeviceContext *dc, CustomSlot slot, int *channel, int *stream);

// What the client-created profile streams: the channel and stream of its
// video encoder slot; without one, its video source slot's channel and the
// main stream; without either, channel 0's main stream. Slots that name no
// channel of the device count as empty.
void CustomProfileStream(const DeviceContext *dc, int *channel, int *stream);

// The channel whose picture the client-created profile shows: its video
// source slot's; without one, its video encoder slot's; without either,
// channel 0. Slots that name no channel of the device count as empty.
int CustomProfileSourceChannel(const DeviceContext *dc);
