// The imaging services' video source reading and the fault for a refused
// source, shared by the settings and the focus operations of both imaging
// services.
#pragma once

struct soap;
struct DeviceContext;

// "VideoSource<n>" with 0 <= n < channel_count; text after the digits is
// ignored and no digits give channel 0. An absent token selects channel 0.
bool ImagingVideoSourceChannel(const DeviceContext *dc, const char *token, int *channel);

// Sender / InvalidArgVal / NoSource, "The requested VideoSource does not exist."
int NoSourceFault(struct soap *soap);
