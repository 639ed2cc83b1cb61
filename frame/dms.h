// The camera firmware's device-management interface: the one call, its
// command codes and the records that travel with them. Offsets and sizes are
// the wire contract with the firmware and are asserted below; records hold no
// pointers, so the layout is the same on the 32-bit target and on a host build.
// Bytes that no field names are kept as reserved arrays: the firmware owns them
// and a read-modify-write carries them back unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The firmware provides the one call. type is DMS_CALL_TYPE; command a code
// below; channel 0, or the video channel for a per-channel command; record
// the caller's memory of exactly the command's length (kDmsCommands), NULL
// and 0 for DMS_NET_CMD_SAVE_PARAM. Before a read or an action the record is
// zero-filled and carries its size and channel words. Return 0 on success,
// a negative value on failure, never a positive one. After a failed read
// the library works with zeros, never with what the call left there, and a
// setting whose read failed is not written back. Called from any number of
// request threads at once, with no lock held.
extern "C" int dms_sysnetapi_ioctrl(int type, unsigned int command, int channel, void *record,
                                    int length);

// The call's first argument.
constexpr int DMS_CALL_TYPE = 1;

// ---- command codes (a writing command is its reading command plus one) ----
constexpr uint32_t DMS_NET_GET_DEVICE_INFO = 0x20000;
constexpr uint32_t DMS_NET_GET_NETWORK_CFG = 0x20100;
constexpr uint32_t DMS_NET_SET_NETWORK_CFG = 0x20101;
constexpr uint32_t DMS_NET_GET_WIFI_CFG = 0x20160;
constexpr uint32_t DMS_NET_SET_WIFI_CFG = 0x20161;
constexpr uint32_t DMS_NET_GET_ONVIF_CFG = 0x20193;
constexpr uint32_t DMS_NET_SET_ONVIF_CFG = 0x20194;
constexpr uint32_t DMS_NET_GET_ENCODER_CFG = 0x20200;
constexpr uint32_t DMS_NET_SET_ENCODER_CFG = 0x20201;
constexpr uint32_t DMS_NET_GET_ENCODER_SUPPORT = 0x20202;
constexpr uint32_t DMS_NET_GET_OSD_CFG = 0x20210;
constexpr uint32_t DMS_NET_SET_OSD_CFG = 0x20211;
constexpr uint32_t DMS_NET_GET_COLOR_CFG = 0x20220;
constexpr uint32_t DMS_NET_SET_COLOR_CFG = 0x20221;
constexpr uint32_t DMS_NET_GET_COLOR_RANGE = 0x20222;
constexpr uint32_t DMS_NET_SET_IMAGE_ITEM = 0x20223;
constexpr uint32_t DMS_NET_GET_IMAGE_CFG = 0x20226;
constexpr uint32_t DMS_NET_GET_MOTION_CFG = 0x20240;
constexpr uint32_t DMS_NET_SET_MOTION_CFG = 0x20241;
constexpr uint32_t DMS_NET_GET_PTZ_POSITION = 0x2031a;
constexpr uint32_t DMS_NET_GET_ALL_PRESET = 0x20427;
constexpr uint32_t DMS_NET_GET_CRUISE_CFG = 0x20428;
constexpr uint32_t DMS_NET_SET_CRUISE_INFO = 0x20429;
constexpr uint32_t DMS_NET_GET_ZONE_CFG = 0x20510;
constexpr uint32_t DMS_NET_SET_ZONE_CFG = 0x20511;
constexpr uint32_t DMS_NET_GET_NTP_CFG = 0x20520;
constexpr uint32_t DMS_NET_SET_NTP_CFG = 0x20521;
constexpr uint32_t DMS_NET_GET_USER_CFG = 0x20800;
constexpr uint32_t DMS_NET_CMD_SAVE_PARAM = 0x30303;
constexpr uint32_t DMS_NET_GET_RTSP_CFG = 0x30304;
constexpr uint32_t DMS_NET_CMD_PTZ_CONTROL = 0xa0100007;
constexpr uint32_t DMS_NET_CMD_RELAY_CONTROL = 0xa0100008;
constexpr uint32_t DMS_NET_CMD_REQUEST_IFRAME = 0xa010000b;
constexpr uint32_t DMS_NET_CMD_GET_SYSTIME = 0xa0100013;
constexpr uint32_t DMS_NET_CMD_SET_SYSTIME = 0xa0100014;

// ---- value sets ----
enum DmsPtzCommand : uint32_t {
    DMS_PTZ_CMD_NONE = 0,
    DMS_PTZ_CMD_UP = 1,
    DMS_PTZ_CMD_DOWN = 2,
    DMS_PTZ_CMD_LEFT = 3,
    DMS_PTZ_CMD_RIGHT = 4,
    DMS_PTZ_CMD_FOCUS_NEG = 5,   // parameter: speed -64 to -1
    DMS_PTZ_CMD_FOCUS_POS = 6,   // parameter: speed 1 to 64
    DMS_PTZ_CMD_ZOOM_OUT = 7,
    DMS_PTZ_CMD_ZOOM_IN = 8,
    DMS_PTZ_CMD_STOP = 11,
    DMS_PTZ_CMD_SET_PRESET = 12,    // parameter: preset number; name in the record
    DMS_PTZ_CMD_GOTO_PRESET = 13,
    DMS_PTZ_CMD_CLEAR_PRESET = 23,
    DMS_PTZ_CMD_START_CRUISE = 28,  // parameter: tour index 0 to 4
    DMS_PTZ_CMD_STOP_CRUISE = 29,
};

enum DmsCodec : uint32_t {
    DMS_CODEC_H264 = 96,  // reported as Main profile
    DMS_CODEC_H264_HIGH = 1003,
    DMS_CODEC_H264_MAIN = 1004,
    DMS_CODEC_H264_BASELINE = 1005,
    DMS_CODEC_JPEG = 1002,
    DMS_CODEC_JPEG_OLD = 26,  // read only
    DMS_CODEC_MPEG4 = 99,     // read only
};

enum DmsAudioCodec : uint16_t {
    DMS_AUDIO_G711 = 19,
    DMS_AUDIO_G726 = 21,
};

// Picture sizes by the firmware's resolution code (DMS_STREAM_CFG). Several
// sizes share a code: the PAL and the NTSC form of one picture, PAL first; the
// firmware sets a stream's width and height from the code it is given.
struct DmsResolutionCode {
    uint32_t code;
    uint16_t width, height;
};
inline constexpr DmsResolutionCode kDmsResolutionCodes[] = {
    {0, 352, 288},   {0, 360, 240},    {1, 704, 576},   {1, 720, 480},   {2, 704, 288},
    {2, 720, 240},   {3, 176, 144},    {3, 180, 120},   {4, 640, 480},   {5, 320, 240},
    {6, 1280, 720},  {7, 1280, 1024},  {8, 2048, 1536}, {9, 160, 120},   {10, 1600, 1200},
    {11, 800, 600},  {12, 1920, 1080}, {13, 1024, 768}, {14, 1280, 960}, {15, 640, 360},
};

enum DmsImageItemSelector : uint32_t {
    DMS_IMAGE_ITEM_WDR_MODE = 0x100000,
    DMS_IMAGE_ITEM_WDR_LEVEL = 0x200000,
};

enum DmsProductCode : uint32_t {
    DMS_PRODUCT_A100 = 0xa1080006,
    DMS_PRODUCT_B200 = 0xa1080004,
};

enum {
    DMS_ADDRESS_TEXT = 16,     // dotted IPv4 and its NUL
    DMS_SCOPE_SLOTS = 3,
    DMS_SCOPE_TEXT = 64,
    DMS_STREAMS = 2,           // 0 main, 1 sub
    DMS_CODECS_PER_STREAM = 4,
    DMS_RESOLUTIONS_PER_STREAM = 10,
    DMS_MOTION_COLUMNS = 44,
    DMS_MOTION_ROWS = 36,
    DMS_MOTION_CELL_BYTES = 198,  // 44 x 36 bits
    DMS_PRESET_MAX = 255,
    DMS_PRESET_NAME = 64,
    DMS_TOUR_SLOTS = 5,
    DMS_TOUR_POINTS = 32,
    DMS_NTP_SERVER_TEXT = 66,
    DMS_USER_TEXT = 32,
    DMS_OSD_NAME_TEXT = 64,
    DMS_RELAY_NO_RETURN = 0xFFFF,  // relay delay of a bistable relay
};

// The device's time zones by the zone index of DMS_ZONE_CFG, as POSIX TZ
// texts (the offset counts west of Greenwich: "CST-8" is UTC+8). Entries 34
// to 48 carry daylight-saving rules and end in a newline, as the device
// keeps them; 49 is "". GetSystemDateAndTime shows the firmware's entry, and
// the host's zone-offset callback gives each entry's standard offset.
enum { TIME_ZONE_COUNT = 50 };
inline constexpr const char *TimeZoneTable[TIME_ZONE_COUNT] = {
    "GMT12",    "SST11",    "HAST10",   "AKST9",   "PST8",     "MST7",    "CST6",
    "EST5",     "VET4:30",  "AST4",     "NST3:30", "BRT3",     "GST2",    "CVT1",
    "GMT0",     "CET-1",    "EET-2",    "AST-3",   "IRT-3:30", "GMT-4",   "AFT-4:30",
    "PKT-5",    "IST-5:30", "NPT-5:45", "BDT-6",   "MMT-6:30", "ICT-7",   "CST-8",
    "JST-9",    "CST-9:30", "EST-10",   "SBT-11",  "NZST-12",  "TOT-13",
    "AKST9AKDT\n",
    "PST8PDT,M3.2.0/02:00:00,M11.1.0/02:00:00\n",
    "MST7MDT\n",
    "GMT+0IST-1,M3.5.0/01:00:00,M10.5.0/02:00:00\n",
    "WET-0WEST-1,M3.5.0/01:00:00,M10.5.0/02:00:00\n",
    "GMT+0BST-1,M3.5.0/01:00:00,M10.5.0/02:00:00\n",
    "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00\n",
    "CFT-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00\n",
    "EET-2EEST-3,M3.5.0/03:00:00,M10.5.0/04:00:00\n",
    "MSK-3MSD,M3.5.0/2,M10.5.0/3\n",
    "MST-3MDT,M3.5.0/2,M10.5.0/3\n",
    "CST-9:30CDT-10:30,M10.5.0/02:00:00,M3.5.0/03:00:00\n",
    "EST-10EDT-11,M10.5.0/02:00:00,M3.5.0/03:00:00\n",
    "EST-10EDT-11,M10.1.0/02:00:00,M3.5.0/03:00:00\n",
    "NZST-12NZDT-13,M10.1.0/02:00:00,M3.3.0/03:00:00\n",
    "",
};

// ---- records ----
struct DMS_DEVICE_INFO {
    uint32_t size;
    uint8_t reserved_4[40];
    uint8_t video_standard_25fps;  // non-zero: 25-frame-per-second standard
    uint8_t reserved_45[7];
    uint32_t firmware_version;     // four 8-bit parts, most significant first
    uint8_t reserved_56[92];
    uint32_t product_code;
    uint8_t reserved_152[16];
};

struct DMS_NETWORK_CFG {
    uint8_t reserved_0[4];
    char ip_address[DMS_ADDRESS_TEXT];
    uint8_t reserved_20[128];
    char netmask[DMS_ADDRESS_TEXT];
    uint8_t reserved_164[134];
    uint16_t mtu;
    uint8_t mac_address[6];
    uint8_t reserved_306[514];
    char gateway[DMS_ADDRESS_TEXT];
    uint8_t reserved_836[272];
    char dns1[DMS_ADDRESS_TEXT];
    uint8_t reserved_1124[128];
    char dns2[DMS_ADDRESS_TEXT];
    uint8_t reserved_1268[128];
    uint8_t dhcp;
    uint8_t reserved_1397[3];
    uint16_t http_port;
    uint8_t reserved_1402[10];
};

struct DMS_WIFI_CFG {
    uint8_t reserved_0[4];
    uint8_t dhcp;
    uint8_t reserved_5[3];
    char ip_address[DMS_ADDRESS_TEXT];
    uint8_t reserved_24[128];
    char netmask[DMS_ADDRESS_TEXT];
    uint8_t reserved_168[128];
    char gateway[DMS_ADDRESS_TEXT];
    uint8_t reserved_312[128];
    char dns[DMS_ADDRESS_TEXT];  // written, never read back
    uint8_t reserved_456[196];
};

struct DMS_ONVIF_CFG {
    uint32_t size;
    uint32_t discoverable;                        // 1 Discoverable, 0 NonDiscoverable
    char scopes[DMS_SCOPE_SLOTS][DMS_SCOPE_TEXT];  // without "onvif://www.onvif.org/"; "" free
    uint32_t authentication;                      // 0 off
    uint8_t reserved_204[124];
};

struct DMS_STREAM_CFG {
    uint32_t codec;            // DmsCodec
    uint32_t frame_rate;
    uint32_t resolution_code;  // kDmsResolutionCodes; written, never read
    uint16_t height;
    uint16_t width;
    uint8_t reserved_16[4];
    uint32_t bit_rate;         // bit/s
    uint32_t quality;          // 0 best to 4
    uint32_t gop;
    uint8_t reserved_32[4];
    uint16_t audio_codec;      // DmsAudioCodec; the main stream's only
    uint8_t reserved_38[18];
};

struct DMS_ENCODER_CFG {
    uint32_t size;
    uint32_t channel;
    uint8_t reserved_8[32];
    DMS_STREAM_CFG main_stream;
    DMS_STREAM_CFG sub_stream;
    uint8_t reserved_152[112];
};

struct DMS_RESOLUTION {
    uint32_t width;  // 0 ends a list
    uint32_t height;
};

struct DMS_RANGE {
    uint32_t minimum;
    uint32_t maximum;
};

struct DMS_ENCODER_SUPPORT {
    uint8_t reserved_0[8];
    uint32_t codecs[DMS_STREAMS][DMS_CODECS_PER_STREAM];
    uint8_t reserved_40[16];
    DMS_RANGE bit_rate[DMS_STREAMS];  // bit/s
    uint8_t reserved_72[8];
    DMS_RESOLUTION resolutions[DMS_STREAMS][DMS_RESOLUTIONS_PER_STREAM];
    uint8_t reserved_240[148];
};

struct DMS_OSD_CFG {
    uint8_t reserved_0[27];
    uint8_t show_name;
    uint8_t reserved_28[8];
    char channel_name[DMS_OSD_NAME_TEXT];  // GB2312
    uint8_t reserved_100[808];
};

struct DMS_COLOR_CFG {
    uint32_t size;
    uint32_t channel;
    uint32_t persist;  // on writing: 1 keeps the values across restarts
    uint32_t carried;  // the firmware's; written back as read
    uint32_t saturation;
    uint32_t contrast;
    uint32_t brightness;
    uint32_t sharpness;
};

struct DMS_COLOR_RANGE {
    uint8_t reserved_0[8];
    DMS_RANGE brightness;
    uint8_t reserved_16[8];
    DMS_RANGE saturation;
    DMS_RANGE contrast;
    DMS_RANGE sharpness;
    uint8_t reserved_48[32];
};

struct DMS_IMAGE_ITEM {
    uint32_t size;
    uint32_t channel;
    uint32_t item;  // DmsImageItemSelector
    uint32_t one;   // always 1
    uint32_t value;
    uint8_t reserved_20[4];
};

struct DMS_IMAGE_CFG {
    uint32_t size;
    uint32_t channel;
    uint8_t reserved_8[12];
    uint32_t white_balance_mode;  // 0 manual, else automatic
    uint32_t red_gain;
    uint32_t blue_gain;
    uint8_t reserved_32[36];
    uint32_t wdr;                 // 1 on, 0 off
    uint32_t wdr_level;
    uint8_t reserved_76[40];
};

struct DMS_MOTION_CFG {
    uint32_t size;
    uint32_t channel;
    uint32_t enabled;
    uint32_t level;  // ONVIF sensitivity = 100 - level
    uint8_t reserved_16[4];
    uint8_t cells[DMS_MOTION_CELL_BYTES];  // cell (x, y) at bit 44 * y + x, LSB first
    uint8_t reserved_218[266];
};

struct DMS_PTZ_POSITION {
    uint32_t size;
    uint8_t reserved_4[4];
    float pan;
    float tilt;
    float zoom;
    uint8_t reserved_20[8];
};

struct DMS_ALL_PRESET {
    uint32_t size;
    uint16_t channel;
    uint16_t count;
    uint32_t numbers[DMS_PRESET_MAX];              // 1 to 255
    char names[DMS_PRESET_MAX][DMS_PRESET_NAME];  // entry i names numbers[i]
};

struct DMS_CRUISE_POINT {
    uint8_t reserved_0;
    uint8_t preset;  // 1 to 255
    uint8_t dwell;   // seconds, 1 to 60
    uint8_t speed;   // 1 to 7
};

struct DMS_CRUISE_INFO {
    uint8_t count;
    uint8_t index;    // tour 0 to 4
    uint8_t created;
    uint8_t reserved_3;
    DMS_CRUISE_POINT points[DMS_TOUR_POINTS];
};

struct DMS_CRUISE_CFG {
    uint32_t size;
    uint32_t channel;
    uint8_t touring;       // non-zero while a tour runs
    uint8_t running_tour;
    uint8_t current_spot;
    uint8_t reserved_11;
    DMS_CRUISE_INFO tours[DMS_TOUR_SLOTS];
};

struct DMS_ZONE_CFG {
    uint8_t reserved_0[4];
    uint32_t zone;  // device zone index 0 to 49
    uint8_t reserved_8[12];
    uint32_t daylight_saving;
    uint8_t reserved_24[44];
};

struct DMS_NTP_CFG {
    uint8_t reserved_0[4];
    char server[DMS_NTP_SERVER_TEXT];
    uint8_t time_source;  // 1 NTP, 0 manual
    uint8_t reserved_71[13];
};

struct DMS_USER_CFG {
    uint8_t reserved_0[4];
    uint32_t authentication;  // 0 off
    uint8_t reserved_8[4];
    char name[DMS_USER_TEXT];
    char password[DMS_USER_TEXT];
    uint8_t reserved_76[492];
};

struct DMS_RTSP_CFG {
    uint8_t reserved_0[4];
    uint32_t port;
    uint8_t reserved_8[32];
};

struct DMS_RELAY_CONTROL {
    uint32_t size;
    uint32_t relay;
    uint16_t state;  // idle state: 0 closed, 1 open
    uint16_t delay;  // seconds, DMS_RELAY_NO_RETURN for bistable
};

struct DMS_PTZ_CONTROL {
    uint32_t size;
    uint32_t channel;
    uint32_t command;  // DmsPtzCommand
    int32_t parameter;
    char preset_name[DMS_PRESET_NAME];
};

// The device's local time on DMS_NET_CMD_GET_SYSTIME and _SET_SYSTIME (UTC
// plus the offset of the DMS_ZONE_CFG zone); the host's clock callback fills
// the same record with UTC. A firmware that leaves it zero has
// GetSystemDateAndTime answer a date in the year -1.
struct DMS_SYSTIME {
    uint16_t year;
    uint16_t month;
    uint16_t day_of_week;  // written 0, never read
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;  // written 0, never read
};

struct DMS_IFRAME_REQUEST {
    uint32_t stream;  // 0 main, 1 sub
};

// ---- layout checks ----
#define DMS_AT(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field)
#define DMS_SIZE(rec, n) static_assert(sizeof(rec) == (n), #rec " size")

DMS_AT(DMS_DEVICE_INFO, size, 0);
DMS_AT(DMS_DEVICE_INFO, video_standard_25fps, 44);
DMS_AT(DMS_DEVICE_INFO, firmware_version, 52);
DMS_AT(DMS_DEVICE_INFO, product_code, 148);
DMS_SIZE(DMS_DEVICE_INFO, 168);

DMS_AT(DMS_NETWORK_CFG, ip_address, 4);
DMS_AT(DMS_NETWORK_CFG, netmask, 148);
DMS_AT(DMS_NETWORK_CFG, mtu, 298);
DMS_AT(DMS_NETWORK_CFG, mac_address, 300);
DMS_AT(DMS_NETWORK_CFG, gateway, 820);
DMS_AT(DMS_NETWORK_CFG, dns1, 1108);
DMS_AT(DMS_NETWORK_CFG, dns2, 1252);
DMS_AT(DMS_NETWORK_CFG, dhcp, 1396);
DMS_AT(DMS_NETWORK_CFG, http_port, 1400);
DMS_SIZE(DMS_NETWORK_CFG, 1412);

DMS_AT(DMS_WIFI_CFG, dhcp, 4);
DMS_AT(DMS_WIFI_CFG, ip_address, 8);
DMS_AT(DMS_WIFI_CFG, netmask, 152);
DMS_AT(DMS_WIFI_CFG, gateway, 296);
DMS_AT(DMS_WIFI_CFG, dns, 440);
DMS_SIZE(DMS_WIFI_CFG, 652);

DMS_AT(DMS_ONVIF_CFG, size, 0);
DMS_AT(DMS_ONVIF_CFG, discoverable, 4);
DMS_AT(DMS_ONVIF_CFG, scopes, 8);
DMS_AT(DMS_ONVIF_CFG, scopes[1], 72);
DMS_AT(DMS_ONVIF_CFG, scopes[2], 136);
DMS_AT(DMS_ONVIF_CFG, authentication, 200);
DMS_SIZE(DMS_ONVIF_CFG, 328);

DMS_AT(DMS_STREAM_CFG, codec, 0);
DMS_AT(DMS_STREAM_CFG, frame_rate, 4);
DMS_AT(DMS_STREAM_CFG, resolution_code, 8);
DMS_AT(DMS_STREAM_CFG, height, 12);
DMS_AT(DMS_STREAM_CFG, width, 14);
DMS_AT(DMS_STREAM_CFG, bit_rate, 20);
DMS_AT(DMS_STREAM_CFG, quality, 24);
DMS_AT(DMS_STREAM_CFG, gop, 28);
DMS_AT(DMS_STREAM_CFG, audio_codec, 36);
DMS_SIZE(DMS_STREAM_CFG, 56);

DMS_AT(DMS_ENCODER_CFG, size, 0);
DMS_AT(DMS_ENCODER_CFG, channel, 4);
DMS_AT(DMS_ENCODER_CFG, main_stream, 40);
DMS_AT(DMS_ENCODER_CFG, sub_stream, 96);
DMS_SIZE(DMS_ENCODER_CFG, 264);

DMS_SIZE(DMS_RESOLUTION, 8);
DMS_SIZE(DMS_RANGE, 8);
DMS_AT(DMS_ENCODER_SUPPORT, codecs[0], 8);
DMS_AT(DMS_ENCODER_SUPPORT, codecs[1], 24);
DMS_AT(DMS_ENCODER_SUPPORT, bit_rate[0].minimum, 56);
DMS_AT(DMS_ENCODER_SUPPORT, bit_rate[0].maximum, 60);
DMS_AT(DMS_ENCODER_SUPPORT, bit_rate[1].minimum, 64);
DMS_AT(DMS_ENCODER_SUPPORT, bit_rate[1].maximum, 68);
DMS_AT(DMS_ENCODER_SUPPORT, resolutions[0], 80);
DMS_AT(DMS_ENCODER_SUPPORT, resolutions[1], 160);
DMS_SIZE(DMS_ENCODER_SUPPORT, 388);

DMS_AT(DMS_OSD_CFG, show_name, 27);
DMS_AT(DMS_OSD_CFG, channel_name, 36);
DMS_SIZE(DMS_OSD_CFG, 908);

DMS_AT(DMS_COLOR_CFG, size, 0);
DMS_AT(DMS_COLOR_CFG, channel, 4);
DMS_AT(DMS_COLOR_CFG, persist, 8);
DMS_AT(DMS_COLOR_CFG, carried, 12);
DMS_AT(DMS_COLOR_CFG, saturation, 16);
DMS_AT(DMS_COLOR_CFG, contrast, 20);
DMS_AT(DMS_COLOR_CFG, brightness, 24);
DMS_AT(DMS_COLOR_CFG, sharpness, 28);
DMS_SIZE(DMS_COLOR_CFG, 32);

DMS_AT(DMS_COLOR_RANGE, brightness.minimum, 8);
DMS_AT(DMS_COLOR_RANGE, brightness.maximum, 12);
DMS_AT(DMS_COLOR_RANGE, saturation.minimum, 24);
DMS_AT(DMS_COLOR_RANGE, saturation.maximum, 28);
DMS_AT(DMS_COLOR_RANGE, contrast.minimum, 32);
DMS_AT(DMS_COLOR_RANGE, contrast.maximum, 36);
DMS_AT(DMS_COLOR_RANGE, sharpness.minimum, 40);
DMS_AT(DMS_COLOR_RANGE, sharpness.maximum, 44);
DMS_SIZE(DMS_COLOR_RANGE, 80);

DMS_AT(DMS_IMAGE_ITEM, size, 0);
DMS_AT(DMS_IMAGE_ITEM, channel, 4);
DMS_AT(DMS_IMAGE_ITEM, item, 8);
DMS_AT(DMS_IMAGE_ITEM, one, 12);
DMS_AT(DMS_IMAGE_ITEM, value, 16);
DMS_SIZE(DMS_IMAGE_ITEM, 24);

DMS_AT(DMS_IMAGE_CFG, size, 0);
DMS_AT(DMS_IMAGE_CFG, channel, 4);
DMS_AT(DMS_IMAGE_CFG, white_balance_mode, 20);
DMS_AT(DMS_IMAGE_CFG, red_gain, 24);
DMS_AT(DMS_IMAGE_CFG, blue_gain, 28);
DMS_AT(DMS_IMAGE_CFG, wdr, 68);
DMS_AT(DMS_IMAGE_CFG, wdr_level, 72);
DMS_SIZE(DMS_IMAGE_CFG, 116);

DMS_AT(DMS_MOTION_CFG, size, 0);
DMS_AT(DMS_MOTION_CFG, channel, 4);
DMS_AT(DMS_MOTION_CFG, enabled, 8);
DMS_AT(DMS_MOTION_CFG, level, 12);
DMS_AT(DMS_MOTION_CFG, cells, 20);
DMS_SIZE(DMS_MOTION_CFG, 484);

DMS_AT(DMS_PTZ_POSITION, size, 0);
DMS_AT(DMS_PTZ_POSITION, pan, 8);
DMS_AT(DMS_PTZ_POSITION, tilt, 12);
DMS_AT(DMS_PTZ_POSITION, zoom, 16);
DMS_SIZE(DMS_PTZ_POSITION, 28);

DMS_AT(DMS_ALL_PRESET, size, 0);
DMS_AT(DMS_ALL_PRESET, channel, 4);
DMS_AT(DMS_ALL_PRESET, count, 6);
DMS_AT(DMS_ALL_PRESET, numbers, 8);
DMS_AT(DMS_ALL_PRESET, names, 1028);
DMS_SIZE(DMS_ALL_PRESET, 17348);

DMS_AT(DMS_CRUISE_POINT, preset, 1);
DMS_AT(DMS_CRUISE_POINT, dwell, 2);
DMS_AT(DMS_CRUISE_POINT, speed, 3);
DMS_SIZE(DMS_CRUISE_POINT, 4);

DMS_AT(DMS_CRUISE_INFO, count, 0);
DMS_AT(DMS_CRUISE_INFO, index, 1);
DMS_AT(DMS_CRUISE_INFO, created, 2);
DMS_AT(DMS_CRUISE_INFO, reserved_3, 3);
DMS_AT(DMS_CRUISE_INFO, points, 4);
DMS_SIZE(DMS_CRUISE_INFO, 132);

DMS_AT(DMS_CRUISE_CFG, size, 0);
DMS_AT(DMS_CRUISE_CFG, channel, 4);
DMS_AT(DMS_CRUISE_CFG, touring, 8);
DMS_AT(DMS_CRUISE_CFG, running_tour, 9);
DMS_AT(DMS_CRUISE_CFG, current_spot, 10);
DMS_AT(DMS_CRUISE_CFG, tours, 12);
DMS_AT(DMS_CRUISE_CFG, tours[4], 12 + 132 * 4);
DMS_SIZE(DMS_CRUISE_CFG, 672);

DMS_AT(DMS_ZONE_CFG, zone, 4);
DMS_AT(DMS_ZONE_CFG, daylight_saving, 20);
DMS_SIZE(DMS_ZONE_CFG, 68);

DMS_AT(DMS_NTP_CFG, server, 4);
DMS_AT(DMS_NTP_CFG, time_source, 70);
DMS_SIZE(DMS_NTP_CFG, 84);

DMS_AT(DMS_USER_CFG, authentication, 4);
DMS_AT(DMS_USER_CFG, name, 12);
DMS_AT(DMS_USER_CFG, password, 44);
DMS_SIZE(DMS_USER_CFG, 568);

DMS_AT(DMS_RTSP_CFG, port, 4);
DMS_SIZE(DMS_RTSP_CFG, 40);

DMS_AT(DMS_RELAY_CONTROL, size, 0);
DMS_AT(DMS_RELAY_CONTROL, relay, 4);
DMS_AT(DMS_RELAY_CONTROL, state, 8);
DMS_AT(DMS_RELAY_CONTROL, delay, 10);
DMS_SIZE(DMS_RELAY_CONTROL, 12);

DMS_AT(DMS_PTZ_CONTROL, size, 0);
DMS_AT(DMS_PTZ_CONTROL, channel, 4);
DMS_AT(DMS_PTZ_CONTROL, command, 8);
DMS_AT(DMS_PTZ_CONTROL, parameter, 12);
DMS_AT(DMS_PTZ_CONTROL, preset_name, 16);
DMS_SIZE(DMS_PTZ_CONTROL, 80);

DMS_AT(DMS_SYSTIME, year, 0);
DMS_AT(DMS_SYSTIME, month, 2);
DMS_AT(DMS_SYSTIME, day_of_week, 4);
DMS_AT(DMS_SYSTIME, day, 6);
DMS_AT(DMS_SYSTIME, hour, 8);
DMS_AT(DMS_SYSTIME, minute, 10);
DMS_AT(DMS_SYSTIME, second, 12);
DMS_AT(DMS_SYSTIME, millisecond, 14);
DMS_SIZE(DMS_SYSTIME, 16);

DMS_SIZE(DMS_IFRAME_REQUEST, 4);

#undef DMS_AT
#undef DMS_SIZE

// ---- the command table: what each command carries ----
// Shared by the library's record access and by any stand-in of the firmware,
// so that lengths and the size/channel words are written down once.
enum DmsKind : uint8_t { DMS_KIND_READ, DMS_KIND_WRITE, DMS_KIND_ACTION, DMS_KIND_COMMIT };

enum DmsChannelWord : uint8_t {
    DMS_CHWORD_NONE,  // the record carries no channel
    DMS_CHWORD_U32,   // u32 at +4
    DMS_CHWORD_U16,   // u16 at +4
};

// Which channel the command's third argument takes.
enum DmsCallChannel : uint8_t {
    DMS_CALL_DEVICE,   // always 0 (device-wide record, or the channel rides in the record)
    DMS_CALL_CHANNEL,  // the video channel
};

// What follows a write (library policy; a caller may override it, see DmsUpdate).
enum DmsSaveRule : uint8_t {
    DMS_SAVE_NONE,
    DMS_SAVE_ON_ZERO,     // DMS_NET_CMD_SAVE_PARAM on channel 0
    DMS_SAVE_ON_CHANNEL,  // DMS_NET_CMD_SAVE_PARAM on the channel just written
};

struct DmsCommandInfo {
    uint32_t code;
    const char *name;
    DmsKind kind;
    uint32_t length;       // record bytes, 0 for the commit
    bool size_word;        // u32 record length at +0
    DmsChannelWord channel_word;
    DmsCallChannel call_channel;
    DmsSaveRule save;      // for writes
};

inline constexpr DmsCommandInfo kDmsCommands[] = {
#define R DMS_KIND_READ
#define W DMS_KIND_WRITE
#define A DMS_KIND_ACTION
    {DMS_NET_GET_DEVICE_INFO, "DMS_NET_GET_DEVICE_INFO", R, sizeof(DMS_DEVICE_INFO), true, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_GET_NETWORK_CFG, "DMS_NET_GET_NETWORK_CFG", R, sizeof(DMS_NETWORK_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_SET_NETWORK_CFG, "DMS_NET_SET_NETWORK_CFG", W, sizeof(DMS_NETWORK_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_ON_ZERO},
    {DMS_NET_GET_WIFI_CFG, "DMS_NET_GET_WIFI_CFG", R, sizeof(DMS_WIFI_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_SET_WIFI_CFG, "DMS_NET_SET_WIFI_CFG", W, sizeof(DMS_WIFI_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_ON_ZERO},
    {DMS_NET_GET_ONVIF_CFG, "DMS_NET_GET_ONVIF_CFG", R, sizeof(DMS_ONVIF_CFG), true, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_SET_ONVIF_CFG, "DMS_NET_SET_ONVIF_CFG", W, sizeof(DMS_ONVIF_CFG), true, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_ON_ZERO},
    {DMS_NET_GET_ENCODER_CFG, "DMS_NET_GET_ENCODER_CFG", R, sizeof(DMS_ENCODER_CFG), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    // the video encoder settings save on channel 0; the audio settings pass DMS_SAVE_ON_CHANNEL
    {DMS_NET_SET_ENCODER_CFG, "DMS_NET_SET_ENCODER_CFG", W, sizeof(DMS_ENCODER_CFG), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_ON_ZERO},
    {DMS_NET_GET_ENCODER_SUPPORT, "DMS_NET_GET_ENCODER_SUPPORT", R, sizeof(DMS_ENCODER_SUPPORT), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_GET_OSD_CFG, "DMS_NET_GET_OSD_CFG", R, sizeof(DMS_OSD_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_SET_OSD_CFG, "DMS_NET_SET_OSD_CFG", W, sizeof(DMS_OSD_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_ON_ZERO},
    {DMS_NET_GET_COLOR_CFG, "DMS_NET_GET_COLOR_CFG", R, sizeof(DMS_COLOR_CFG), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_SET_COLOR_CFG, "DMS_NET_SET_COLOR_CFG", W, sizeof(DMS_COLOR_CFG), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_GET_COLOR_RANGE, "DMS_NET_GET_COLOR_RANGE", R, sizeof(DMS_COLOR_RANGE), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_SET_IMAGE_ITEM, "DMS_NET_SET_IMAGE_ITEM", A, sizeof(DMS_IMAGE_ITEM), true, DMS_CHWORD_U32, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_GET_IMAGE_CFG, "DMS_NET_GET_IMAGE_CFG", R, sizeof(DMS_IMAGE_CFG), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_GET_MOTION_CFG, "DMS_NET_GET_MOTION_CFG", R, sizeof(DMS_MOTION_CFG), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_SET_MOTION_CFG, "DMS_NET_SET_MOTION_CFG", W, sizeof(DMS_MOTION_CFG), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_ON_CHANNEL},
    {DMS_NET_GET_PTZ_POSITION, "DMS_NET_GET_PTZ_POSITION", R, sizeof(DMS_PTZ_POSITION), true, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_GET_ALL_PRESET, "DMS_NET_GET_ALL_PRESET", R, sizeof(DMS_ALL_PRESET), true, DMS_CHWORD_U16, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_GET_CRUISE_CFG, "DMS_NET_GET_CRUISE_CFG", R, sizeof(DMS_CRUISE_CFG), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_SET_CRUISE_INFO, "DMS_NET_SET_CRUISE_INFO", A, sizeof(DMS_CRUISE_INFO), false, DMS_CHWORD_NONE, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_GET_ZONE_CFG, "DMS_NET_GET_ZONE_CFG", R, sizeof(DMS_ZONE_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_SET_ZONE_CFG, "DMS_NET_SET_ZONE_CFG", W, sizeof(DMS_ZONE_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_GET_NTP_CFG, "DMS_NET_GET_NTP_CFG", R, sizeof(DMS_NTP_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    // saved after SetNTP; the date-and-time setter passes DMS_SAVE_NONE
    {DMS_NET_SET_NTP_CFG, "DMS_NET_SET_NTP_CFG", W, sizeof(DMS_NTP_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_ON_ZERO},
    {DMS_NET_GET_USER_CFG, "DMS_NET_GET_USER_CFG", R, sizeof(DMS_USER_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_CMD_SAVE_PARAM, "DMS_NET_CMD_SAVE_PARAM", DMS_KIND_COMMIT, 0, false, DMS_CHWORD_NONE, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_GET_RTSP_CFG, "DMS_NET_GET_RTSP_CFG", R, sizeof(DMS_RTSP_CFG), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_CMD_PTZ_CONTROL, "DMS_NET_CMD_PTZ_CONTROL", A, sizeof(DMS_PTZ_CONTROL), true, DMS_CHWORD_U32, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_CMD_RELAY_CONTROL, "DMS_NET_CMD_RELAY_CONTROL", A, sizeof(DMS_RELAY_CONTROL), true, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_CMD_REQUEST_IFRAME, "DMS_NET_CMD_REQUEST_IFRAME", A, sizeof(DMS_IFRAME_REQUEST), false, DMS_CHWORD_NONE, DMS_CALL_CHANNEL, DMS_SAVE_NONE},
    {DMS_NET_CMD_GET_SYSTIME, "DMS_NET_CMD_GET_SYSTIME", R, sizeof(DMS_SYSTIME), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
    {DMS_NET_CMD_SET_SYSTIME, "DMS_NET_CMD_SET_SYSTIME", A, sizeof(DMS_SYSTIME), false, DMS_CHWORD_NONE, DMS_CALL_DEVICE, DMS_SAVE_NONE},
#undef R
#undef W
#undef A
};

// Index of the command in kDmsCommands, or -1.
inline constexpr int DmsCommandIndex(uint32_t code) {
    for (size_t i = 0; i < sizeof kDmsCommands / sizeof kDmsCommands[0]; i++)
        if (kDmsCommands[i].code == code) return static_cast<int>(i);
    return -1;
}

// The command's table entry, or NULL for an unknown code.
inline const DmsCommandInfo *DmsCommandFind(uint32_t code) {
    int i = DmsCommandIndex(code);
    return i < 0 ? nullptr : &kDmsCommands[i];
}

// The command's name for diagnostics, or NULL for an unknown code.
inline const char *DmsCommandName(uint32_t code) {
    const DmsCommandInfo *info = DmsCommandFind(code);
    return info ? info->name : nullptr;
}

// Compile-time guard on the table itself: every write sits one above its read
// and carries the same record with the same words.
inline constexpr bool DmsWritesPairWithReads() {
    for (const DmsCommandInfo &w : kDmsCommands) {
        if (w.kind != DMS_KIND_WRITE) continue;
        int i = DmsCommandIndex(w.code - 1);
        if (i < 0) return false;
        const DmsCommandInfo &r = kDmsCommands[i];
        if (r.kind != DMS_KIND_READ || r.length != w.length || r.size_word != w.size_word ||
            r.channel_word != w.channel_word || r.call_channel != w.call_channel)
            return false;
    }
    return true;
}
static_assert(DmsWritesPairWithReads(), "every write pairs with the read one below it");
static_assert(DmsCommandIndex(0x12345) < 0, "unknown codes are not found");
