// The host's device record. The host owns, lays out and initialises it; the
// library reaches it through the request context. Offsets are part of the
// host interface on the 32-bit target and are asserted there; on a 64-bit
// build the pointers widen and the record takes its natural layout. The
// README's integration guide lists the fields a host sets before the first
// call, with start values.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

// Lays out the state that the host and the library share: callbacks, one custom profile, settings,
// three user slots, and two tables of ten slots for pull points and subscriptions, each with its
// own mutex and last id. Fixed-width fields and fixed arrays keep every offset predictable on the
// 32-bit target. The size and offset assertions turn a moved field into a build error there. A
// table slot is free when its id is 0, so clearing the id is what gives it back.
struct DMS_SYSTIME;

enum HostAction {
    HOST_ACTION_NONE = 0,
    HOST_ACTION_REBOOT = 1,
    HOST_ACTION_SOFT_RESET = 2,
    HOST_ACTION_HARD_RESET = 3,
    HOST_ACTION_SCOPES_CHANGED = 5,
};

// These counts size arrays inside the shared record, so changing one moves every later field.
// USER_SLOTS * USER_TEXT is 96 bytes, which is why user_passwords starts at 568 + 96 = 664.
enum { CUSTOM_PROFILE_TEXT = 64, USER_SLOTS = 3, USER_TEXT = 32, TABLE_SLOTS = 10 };

// One 4-byte flag and six 64-byte texts make 388 bytes. With no pointer inside, the size is the
// same on 32-bit and 64-bit builds, so its assertion stands outside the target check.
struct CustomProfile {
    int32_t exists;
    char token[CUSTOM_PROFILE_TEXT];
    char name[CUSTOM_PROFILE_TEXT];
    char audio_source_token[CUSTOM_PROFILE_TEXT];
    char audio_encoder_token[CUSTOM_PROFILE_TEXT];
    char video_source_token[CUSTOM_PROFILE_TEXT];
    char video_encoder_token[CUSTOM_PROFILE_TEXT];
};
static_assert(sizeof(CustomProfile) == 388, "CustomProfile size");

// Four 4-byte words and four single bytes fill 20 bytes without padding; one more byte flag would
// grow each slot to 24 and shift everything behind the table.
struct PullPointEntry {
    uint32_t id;          // 0 marks a free slot
    int32_t end_time;     // system clock seconds
    uint32_t host_word1;
    uint32_t host_word2;
    uint8_t first_pull_done;
    uint8_t pulled;
    uint8_t want_motion;
    uint8_t want_input;
};
static_assert(sizeof(PullPointEntry) == 20, "PullPointEntry size");

struct SubscriptionEntry {
    uint32_t id;          // 0 marks a free slot
    uint32_t host_word1;
    uint32_t host_word2;
    // The client's address, a copy from malloc that the slot owns: the
    // library allocates it in Subscribe and frees it in Unsubscribe; a host
    // that clears the slot (expiry, shutdown) frees it with free() and sets
    // it NULL first, as a new subscription overwrites the pointer.
    char *consumer_address;
    int32_t end_time;        // system clock seconds
    uint8_t host_flag1;
    uint8_t host_flag2;
    uint8_t want_motion;
    uint8_t want_input;
};

// Host callbacks, set before the first call and never NULL: the library
// calls them untested, from request threads, with no lock held, and uses no
// result.
//
// The device clock: writes *now (seconds since 1970 on time()'s scale; the
// device clock may run apart from the system clock) and, when utc is not
// NULL, the same instant as UTC year, month (1-12), day, hour, minute and
// second. What it leaves unwritten stays 0: times of 1970-01-01T00:00:00Z,
// and "0-00-00T00:00:00Z" as a pulled message's UtcTime.
typedef int (*GetDeviceClockFn)(time_t *now, struct DMS_SYSTIME *utc);
// The OSD channel name between "GB2312" and "UTF-8" (from, to): in_len bytes
// of in into out, NUL-terminated within out_size (64). out is cleared before
// and terminated after the call, and whatever is left there is used; an
// empty result for a name that is not empty refuses the SetScopes.
typedef int (*ConvertCharsetFn)(const char *from, const char *to, const char *in, int in_len,
                                char *out, int out_size);
// The UTC offset of device zone index `zone` (TimeZoneTable in dms.h; the
// index comes from the firmware's DMS_ZONE_CFG, so it may be any value):
// local = UTC + 3600 * hours + 60 * minutes, minutes with the sign of hours.
// Write both; 0 and 0 for an index the host does not know.
typedef int (*GetZoneOffsetFn)(int zone, int *hours, int *minutes);

struct DeviceContext {
    GetDeviceClockFn get_device_clock;
    ConvertCharsetFn convert_charset;
    GetZoneOffsetFn get_zone_offset;
    char search_domain[20];  // the DNS search domain GetDNS shows
    int32_t host_action;     // HostAction: raised by requests, taken by the host in one atomic exchange
    int32_t channel_count;   // video channels, 1 to 32
    uint32_t motion_state;   // bit n = channel n; the host keeps it current
    uint32_t input_state;    // bit n = input n; the host keeps it current
    int32_t chip_type;       // frame rates up to 25 on CHIP_3516, 16 on CHIP_3518E's sub stream, else 30
    CustomProfile custom_profile;
    char time_zone[128];     // the last zone text set; "" shows the firmware's zone
    char user_names[USER_SLOTS][USER_TEXT];  // "" marks a free slot
    char user_passwords[USER_SLOTS][USER_TEXT];
    int32_t user_levels[USER_SLOTS];
    int32_t ntp_from_dhcp;       // 1: the NTP servers come from DHCP
    int32_t http_enabled;        // the protocols' Enabled flags
    int32_t rtsp_enabled;
    int32_t relay_mode;          // 0 Monostable, 1 Bistable
    int32_t relay_idle_state;    // 0 closed, 1 open
    int32_t relay_delay_time;    // seconds a monostable relay stays switched; 0 when bistable
    int32_t video_source_width;  // the video sources' bounds
    int32_t video_source_height;
    int32_t audio_output_level;  // 0 to 100
    PullPointEntry pull_points[TABLE_SLOTS];
    pthread_mutex_t pull_points_lock;  // the host initialises both locks
    uint32_t last_pull_point_id;
    SubscriptionEntry subscriptions[TABLE_SLOTS];
    int32_t subscription_count;  // used slots: the host lowers it when it frees one
    pthread_mutex_t subscriptions_lock;
    uint32_t last_subscription_id;
    int32_t discoverable;  // the discovery mode SetDiscoveryMode set, for the host; never read
};

// The first value is decimal and the second hexadecimal (217486 in decimal), since its trailing E
// is a digit. Compare chip_type with these names rather than with typed-in numbers.
enum { CHIP_3516 = 3516, CHIP_3518E = 0x3518E };

#if defined(__arm__) || defined(__i386__)
static_assert(sizeof(SubscriptionEntry) == 24, "SubscriptionEntry size");
// Three 4-byte callback pointers come first, hence 12.
static_assert(offsetof(DeviceContext, search_domain) == 12, "search_domain");
static_assert(offsetof(DeviceContext, host_action) == 32, "host_action");
static_assert(offsetof(DeviceContext, channel_count) == 36, "channel_count");
static_assert(offsetof(DeviceContext, motion_state) == 40, "motion_state");
static_assert(offsetof(DeviceContext, input_state) == 44, "input_state");
static_assert(offsetof(DeviceContext, chip_type) == 48, "chip_type");
static_assert(offsetof(DeviceContext, custom_profile) == 52, "custom_profile");
static_assert(offsetof(DeviceContext, time_zone) == 440, "time_zone");
static_assert(offsetof(DeviceContext, user_names) == 568, "user_names");
static_assert(offsetof(DeviceContext, user_passwords) == 664, "user_passwords");
static_assert(offsetof(DeviceContext, user_levels) == 760, "user_levels");
static_assert(offsetof(DeviceContext, ntp_from_dhcp) == 772, "ntp_from_dhcp");
static_assert(offsetof(DeviceContext, http_enabled) == 776, "http_enabled");
static_assert(offsetof(DeviceContext, rtsp_enabled) == 780, "rtsp_enabled");
static_assert(offsetof(DeviceContext, relay_mode) == 784, "relay_mode");
static_assert(offsetof(DeviceContext, relay_idle_state) == 788, "relay_idle_state");
static_assert(offsetof(DeviceContext, relay_delay_time) == 792, "relay_delay_time");
static_assert(offsetof(DeviceContext, video_source_width) == 796, "video_source_width");
static_assert(offsetof(DeviceContext, video_source_height) == 800, "video_source_height");
static_assert(offsetof(DeviceContext, audio_output_level) == 804, "audio_output_level");
static_assert(offsetof(DeviceContext, pull_points) == 808, "pull_points");
static_assert(offsetof(DeviceContext, pull_points_lock) == 1008, "pull_points_lock");
static_assert(offsetof(DeviceContext, last_pull_point_id) == 1032, "last_pull_point_id");
static_assert(offsetof(DeviceContext, subscriptions) == 1036, "subscriptions");
static_assert(offsetof(DeviceContext, subscription_count) == 1276, "subscription_count");
static_assert(offsetof(DeviceContext, subscriptions_lock) == 1280, "subscriptions_lock");
static_assert(offsetof(DeviceContext, last_subscription_id) == 1304, "last_subscription_id");
static_assert(offsetof(DeviceContext, discoverable) == 1308, "discoverable");
// The last field starts at 1308 and takes 4 bytes, so the record ends without tail padding.
static_assert(sizeof(DeviceContext) == 1312, "DeviceContext size");
#endif
