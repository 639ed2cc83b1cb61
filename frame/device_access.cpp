// Device-access helpers. Each one is a single record access; the conventions
// (zero-fill, size and channel words, call channel) live in dms_access.
#include "frame/device_access.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "frame/dms_access.h"
#include "frame/httpd_connection.h"
#include "frame/request.h"

namespace {

// Record readers report a failed command as -2.
int ReaderResult(int device_result) {
    return device_result != 0 ? -2 : 0;
}

// A channel given as unsigned becomes the call's int; one beyond INT_MAX is
// refused by the access layer as negative.
int ChannelArg(uint32_t channel) {
    return static_cast<int>(channel);
}

// Marks the summary valid whatever the record holds, so a zeroed record also gives valid = 1. The
// division takes the device's bit/s to kbit/s: 2048500 becomes 2048, and anything below 1000
// becomes 0.
void Summarise(const DMS_STREAM_CFG &stream, StreamEncodeInfo *out) {
    out->valid = 1;
    out->quality = static_cast<uint8_t>(stream.quality & 0xff);
    out->codec = stream.codec;
    out->width = stream.width;
    out->height = stream.height;
    out->bit_rate = stream.bit_rate / 1000;
    out->frame_rate = stream.frame_rate;
    out->gop = stream.gop;
}

// The dotted IPv4 local address of a socket, "" when it has none.
void LocalAddressText(int fd, char *text, socklen_t size) {
    // Emptied first, so that a bad descriptor, a failed getsockname, an unmapped IPv6 address or
    // another address family all leave "" without further code.
    text[0] = '\0';
    struct sockaddr_storage addr;
    socklen_t len = sizeof addr;
    memset(&addr, 0, sizeof addr);
    if (fd < 0 || getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0) return;
    if (addr.ss_family == AF_INET) {
        const struct sockaddr_in *in4 = reinterpret_cast<const struct sockaddr_in *>(&addr);
        if (!inet_ntop(AF_INET, &in4->sin_addr, text, size)) text[0] = '\0';
    } else if (addr.ss_family == AF_INET6) {
        // a dual-stack listener sees IPv4 peers as mapped addresses
        const struct sockaddr_in6 *in6 = reinterpret_cast<const struct sockaddr_in6 *>(&addr);
        // A mapped address is ::ffff:a.b.c.d, so its last four bytes, from index 12, are the IPv4
        // address in network order, which is what inet_ntop expects.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) &&
            !inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, size))
            text[0] = '\0';
    }
}

}  // namespace

// The record is cleared before its fields are set, so whatever is not assigned here reaches the
// device as zero rather than as stack contents. Relays are not tied to a video channel; the call
// goes out on channel 0.
int SendRelayControl(uint32_t relay, uint16_t state, uint16_t delay) {
    DMS_RELAY_CONTROL rec;
    memset(&rec, 0, sizeof rec);
    rec.relay = relay;
    rec.state = state;
    rec.delay = delay;
    DmsAction(DMS_NET_CMD_RELAY_CONTROL, 0, &rec);
    return 0;
}

int SendPtzControl(uint32_t command, int32_t parameter, int channel) {
    DMS_PTZ_CONTROL rec;
    memset(&rec, 0, sizeof rec);
    rec.command = command;
    rec.parameter = parameter;
    DmsAction(DMS_NET_CMD_PTZ_CONTROL, channel, &rec);
    return 0;
}

// A NULL record sends nothing and still returns 0, so the result does not tell a caller whether
// anything was written.
int SetWiredNetConfig(DMS_NETWORK_CFG *cfg) {
    if (cfg) DmsWrite(DMS_NET_SET_NETWORK_CFG, 0, cfg);
    return 0;
}

int GetStreamEncodeInfo(uint32_t channel, StreamEncodeInfo info[2]) {
    // Checked before ChannelArg, because a larger value would turn negative in the cast. Here it
    // ends in -1 with info untouched, instead of in two summaries of zeros.
    if (!info || channel > (uint32_t)INT_MAX) return -1;
    DMS_ENCODER_CFG cfg;
    DmsRead(DMS_NET_GET_ENCODER_CFG, ChannelArg(channel), &cfg);  // zeros on failure
    Summarise(cfg.main_stream, &info[0]);
    Summarise(cfg.sub_stream, &info[1]);
    return 0;
}

int GetRtspPort(void) {
    DMS_RTSP_CFG cfg;
    if (DmsRead(DMS_NET_GET_RTSP_CFG, 0, &cfg) != 0) return 554;
    return static_cast<int>(cfg.port);
}

int GetVideoInputCfg(uint32_t channel, DMS_IMAGE_CFG *cfg) {
    if (!cfg) return -1;
    return ReaderResult(DmsRead(DMS_NET_GET_IMAGE_CFG, ChannelArg(channel), cfg));
}

int GetEncodeSupportInfo(DMS_ENCODER_SUPPORT *support) {
    if (!support) return -1;
    return ReaderResult(DmsRead(DMS_NET_GET_ENCODER_SUPPORT, 0, support));
}

int set_color_param(uint32_t channel, DMS_COLOR_CFG *cfg) {
    if (!cfg) return -1;
    return ReaderResult(DmsWrite(DMS_NET_SET_COLOR_CFG, ChannelArg(channel), cfg));
}

int get_color_param(uint32_t channel, DMS_COLOR_CFG *cfg) {
    if (!cfg) return -1;
    return ReaderResult(DmsRead(DMS_NET_GET_COLOR_CFG, ChannelArg(channel), cfg));
}

int get_color_param_range(DMS_COLOR_RANGE *range) {
    if (!range) return -1;
    return ReaderResult(DmsRead(DMS_NET_GET_COLOR_RANGE, 0, range));
}

int GetFirmwareVersion(char *text) {
    if (!text) return 0;
    DMS_DEVICE_INFO dev;
    uint32_t v = DmsRead(DMS_NET_GET_DEVICE_INFO, 0, &dev) == 0 ? dev.firmware_version : 0;
    snprintf(text, 16, "%u.%u.%u.%u", (unsigned)(v >> 24) & 0xff, (unsigned)(v >> 16) & 0xff,
             (unsigned)(v >> 8) & 0xff, (unsigned)v & 0xff);
    return 0;
}

int GetNetInfo(struct soap *soap, DMS_NETWORK_CFG *wired, DMS_WIFI_CFG *wifi, int *is_wireless) {
    HttpdConnection *conn = soap ? RequestHostConnection(soap) : nullptr;
    // All arguments are checked before the first device read, so -1 leaves the caller's records
    // and flag as they were.
    if (!conn || !wired || !wifi || !is_wireless) return -1;

    char local[INET_ADDRSTRLEN];
    // The address is taken from the socket the request came in on. When it has no IPv4 form the
    // text is "", and the test below then yields 0 even if the wireless address is empty too.
    LocalAddressText(conn->socket_fd, local, sizeof local);

    DmsRead(DMS_NET_GET_NETWORK_CFG, 0, wired);  // zeros on failure
    DmsRead(DMS_NET_GET_WIFI_CFG, 0, wifi);

    // the firmware's text need not be terminated within its field
    char wireless[DMS_ADDRESS_TEXT + 1];
    // The full field is copied and a NUL added after it, so strcmp stops inside the buffer even
    // when the address fills the field.
    memcpy(wireless, wifi->ip_address, DMS_ADDRESS_TEXT);
    wireless[DMS_ADDRESS_TEXT] = '\0';
    *is_wireless = local[0] != '\0' && strcmp(local, wireless) == 0;
    return 0;
}
