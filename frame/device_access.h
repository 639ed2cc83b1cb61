// Device-access helpers shared by several services: relay and PTZ control, the
// per-stream encoder summary, the wired network, RTSP port, image, encoder
// support and colour records, the firmware version, and the records of the
// interface a request arrived on. Built on the record access of dms_access.h.
#pragma once

#include <stdint.h>

#include "frame/dms.h"

struct soap;

// One stream's encoder settings; GetStreamEncodeInfo fills two (main, sub).
struct StreamEncodeInfo {
    uint8_t valid;       // 1 once filled
    uint8_t quality;     // 0 best to 4
    uint32_t codec;      // DmsCodec
    uint32_t width;
    uint32_t height;
    uint32_t bit_rate;   // kbit/s, remainder dropped
    uint32_t frame_rate;
    uint32_t gop;
};

// Senders: the device's answer is not reported; always 0.
int SendRelayControl(uint32_t relay, uint16_t state, uint16_t delay);
int SendPtzControl(uint32_t command, int32_t parameter, int channel);
int SetWiredNetConfig(DMS_NETWORK_CFG *cfg);

// -1 when `info` is NULL or the channel does not fit the call's int (nothing
// sent), else 0; a failed device read gives valid summaries of zeros. Any
// channel is asked for: callers keep it below the device record's channel_count.
int GetStreamEncodeInfo(uint32_t channel, StreamEncodeInfo info[2]);

// The RTSP port, 554 when the device does not answer.
int GetRtspPort(void);

// Record readers: -1 for a NULL record (nothing sent), -2 when the command
// fails, 0 on success.
int GetVideoInputCfg(uint32_t channel, DMS_IMAGE_CFG *cfg);
int GetEncodeSupportInfo(DMS_ENCODER_SUPPORT *support);
int set_color_param(uint32_t channel, DMS_COLOR_CFG *cfg);
int get_color_param(uint32_t channel, DMS_COLOR_CFG *cfg);
int get_color_param_range(DMS_COLOR_RANGE *range);

// Writes "a.b.c.d" (at most 15 characters) into `text`, which holds at least
// 16 bytes; "0.0.0.0" when the device does not answer. Returns 0.
int GetFirmwareVersion(char *text);

// Reads the wired and the wireless record and sets *is_wireless to 1 when the
// request's connection arrived on the wireless address, else 0. -1 (nothing
// written) when the request has no host connection.
int GetNetInfo(struct soap *soap, DMS_NETWORK_CFG *wired, DMS_WIFI_CFG *wifi, int *is_wireless);
