// The stand-in host's duties toward the device record: setting it up, the
// three callbacks the library calls, acting on the after-reply action code,
// and expiring subscriptions and pull points, which the library never does.
// One device per process: the clock offset and the start values that a
// factory default restores are kept here, not in the record.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <time.h>

#include "frame/device_record.h"

struct DMS_SYSTIME;
struct HttpdConnection;

// Start values of the record's settings fields (the integration guide's
// table in the README); a factory default restores them.
struct HostConfig {
    int channel_count = 1;  // clamped to 1..32: motion_state has one bit a channel
    int chip_type = CHIP_3516;
    int relay_mode = 1;        // Bistable
    int relay_idle_state = 0;  // closed
    int relay_delay_time = 0;  // 0 while bistable
    int http_enabled = 1;
    int rtsp_enabled = 1;
    int audio_output_level = 50;
    int video_source_width = 1920;
    int video_source_height = 1080;
    const char *search_domain = "";  // copied; NULL counts as ""
    int ntp_from_dhcp = 0;
    int discoverable = 1;  // the store's ONVIF record overrides it when it answers
};

// Zeroes the record, initialises both mutexes and fills callbacks and start
// values. NULL config takes the defaults above. 0, or -1 when a mutex fails.
int HostInitDevice(DeviceContext *dc, const HostConfig *config);

// Frees the consumer addresses and destroys the mutexes; no entry may run.
void HostDestroyDevice(DeviceContext *dc);

// Around each Onvif_Server call, by the reset_on_send rule of
// frame/httpd_connection.h: Before sets the word non-zero; Release closes
// the socket when it is still the host's and returns false, or returns true
// when the library had closed it, whose number is not touched again.
void HostBeforeRequest(HttpdConnection *conn);

// The record of a POST on fd whose header, and the body bytes that came with
// it, the host holds in buf (total bytes, the body from body_start), with the
// Content-Length it announced; every other word 0.
HttpdConnection HostConnection(const sockaddr_in &peer, char *buf, size_t total, size_t body_start,
                               long content_length, int fd);
// 127.0.0.1, for a connection that is a socketpair.
sockaddr_in HostLoopbackPeer();
bool HostReleaseSocket(HttpdConnection *conn);

// The status code of the first reply that the calling thread writes through
// httpd_write_fully after HttpdCaptureStatus, for the host's request line;
// HttpdCapturedStatus ends the capture and gives 0 when nothing was written.
void HttpdCaptureStatus();
int HttpdCapturedStatus();

// Acts on host_action and clears it; returns the action handled (0 none).
int HostActAfterRequest(DeviceContext *dc);

// Frees subscriptions and pull points whose end_time is before now (system
// clock); returns how many slots were freed.
int HostExpireSubscriptions(DeviceContext *dc, time_t now);

// The stand-in web server's URL decoder: '+' becomes a blank, %XX its byte
// (%00 is kept), never longer than its input. The library does not call it:
// it takes a SOAP body as the client sent it.
extern "C" void httpd_strdecode(char *dst, const char *src);

// Device clock (UTC) = system clock + offset. The store keeps the device's
// local time, which setting the system time moves; these follow it.
void HostSetClockOffset(long long seconds);
long long HostClockOffset();

// The callbacks, also callable directly.
int HostGetDeviceClock(time_t *now, DMS_SYSTIME *utc);
// Converts in_len bytes; out always holds a terminated text when out_size > 0.
// Returns the output length, or -1 when the input could not be converted
// whole (unknown character set, invalid or cut input, or no room: out then
// holds what was converted up to the last whole character).
int HostConvertCharset(const char *from, const char *to, const char *in, int in_len, char *out,
                       int out_size);
// Offset of a device zone index 0..49; any other index gives 0:0. Always
// writes both outputs (minutes carry the sign of hours). 0, or -1 out of range.
int HostGetZoneOffset(int zone, int *hours, int *minutes);
