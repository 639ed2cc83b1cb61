// The readers of client texts, one chosen by the first input byte, the rest
// the text: the profile and indexed token readers, the duration reader (and
// its writer, which must read back as the same number), the termination-time
// and path-id readers, the cell-map decoder (what it decodes must encode and
// decode back the same), the zone parser and the text rule (whatever it
// copies for a reply must be text XML can carry). A broken property aborts.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "device/datetime.h"
#include "events/cell_map.h"
#include "events/event_basics.h"
#include "frame/device_record.h"
#include "frame/duration.h"
#include "frame/text.h"
#include "media/tokens.h"
#include "soapH.h"

namespace {

struct soap *g_soap;
DeviceContext g_device;

void Check(bool property) {
    if (!property) abort();
}

void Tokens(const char *text) {
    ProfileTokenReading r = ParseProfileToken(&g_device, text);
    Check(r.kind >= PROFILE_TOKEN_ABSENT && r.kind <= PROFILE_TOKEN_OTHER);
    ParseProfileChannel(&g_device, text);
    IsCustomProfileToken(&g_device, text);
    int a = 0, b = 0;
    for (const char *prefix : {kProfilePrefix, kVideoSourceConfigPrefix, kVideoEncoderConfigPrefix, kPtzPrefix}) {
        ParseIndexedToken(prefix, text, &a);
        ParseIndexedTokenStrict(prefix, text, &a);
        ParseIndexedTokenPair(prefix, text, &a, &b);
    }
    TokenLastDigit(text);
    uint32_t id = 0;
    ReadPathId(text, "/onvif/Pull?Idx=", &id);
}

void Duration(const char *text) {
    int64_t ms = 0;
    int32_t seconds = 0;
    bool read = ReadDurationMs(text, &ms);
    Check(read == ReadDurationSeconds(text, &seconds));
    if (!read) return;
    Check(ms >= -DURATION_MS_MAX && ms <= DURATION_MS_MAX && seconds >= -INT32_MAX);
    char back[DURATION_TEXT];
    FormatDuration(seconds, back);
    int32_t again = 0;
    Check(ReadDurationSeconds(back, &again) && again == seconds);
}

void TerminationTime(const char *text) {
    for (int64_t device_now : {(int64_t)0, (int64_t)1798400000, (int64_t)INT32_MAX, (int64_t)-1}) {
        int64_t end = 12345;
        if (ReadTerminationTime(text, device_now, &end)) {
            StoredEnd(end, 1798400000, device_now);
            SentTime(end);
        } else {
            Check(end == 12345);
        }
    }
}

void CellMap(const char *text) {
    uint8_t map[CELL_MAP_BYTES], grid[MOTION_GRID_BYTES], again[CELL_MAP_BYTES];
    g_soap->error = 0;
    bool decoded = DecodeActiveCells(g_soap, text, map);
    Check(g_soap->error == 0);
    if (!decoded) return;
    UnpackMotionGrid(map, grid);
    char *encoded = EncodeActiveCells(g_soap, grid);
    Check(encoded && strlen(encoded) < ACTIVE_CELLS_TEXT);
    Check(DecodeActiveCells(g_soap, encoded, again));
    // the last byte's four high bits lie beyond the 396 cells: not carried
    map[CELL_MAP_BYTES - 1] &= 0x0F;
    Check(memcmp(map, again, sizeof map) == 0);
}

void Zone(const char *text) {
    int zone = ParseTimeZone(text);
    Check(zone >= -1 && zone < TIME_ZONE_COUNT);
}

void TextRule(const char *text, size_t length) {
    char field[40], reply[64];
    Check(TextCut(text, sizeof field - 1) <= sizeof field - 1);
    CopyText(field, text);
    Check(field[sizeof field - 1] == '\0');
    if (IsXmlText(text)) Check(IsXmlText(field));
    // a stored field need not hold a NUL: the bytes as the firmware left them
    memset(field, 0, sizeof field);
    memcpy(field, text, length < sizeof field ? length : sizeof field);
    size_t written = CopySafeText(reply, sizeof reply, field, sizeof field);
    Check(written < sizeof reply && reply[written] == '\0' && IsXmlText(reply));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // the readers print what they refuse; libFuzzer reports on stderr
    if (!freopen("/dev/null", "w", stdout)) abort();
    g_soap = soap_new();
    memset(&g_device, 0, sizeof g_device);
    g_device.channel_count = 2;
    g_device.custom_profile.exists = 1;
    CopyText(g_device.custom_profile.token, "MyToken");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);  // up to its first NUL
    const char *t = text.c_str();
    switch (data[0] % 6) {
        case 0: Tokens(t); break;
        case 1: Duration(t); break;
        case 2: TerminationTime(t); break;
        case 3: CellMap(t); break;
        case 4: Zone(t); break;
        default: TextRule(t, size - 1); break;
    }
    soap_end(g_soap);
    return 0;
}
