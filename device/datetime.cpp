// Date, time and time zones of the device service. The device keeps local
// time, a zone index with a daylight-saving flag and an NTP switch; the host's
// zone-offset callback turns the index into an offset. Conversions are 64-bit
// calendar arithmetic with that offset alone: the process time zone and the
// daylight-saving flag take no part, and no 32-bit time range limits them.
#include "device/datetime.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/calendar.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "soapH.h"

namespace {

// ---- reading a zone text ----

struct ZoneAbbreviation {
    const char *name;
    int hours;  // UTC offset
};

// Consulted only for a text without digits; the longest matching prefix wins.
const ZoneAbbreviation kZoneAbbreviations[] = {
    {"IDLW", -12}, {"NT", -11},   {"AHST", -10},   {"CAT", -10},    {"HST", -10},   {"HAST", -10},
    {"HDT", -9},   {"YST", -9},   {"PST", -8},     {"YDT", -8},     {"MST", -7},    {"PDT", -7},
    {"CST", -6},   {"MDT", -6},   {"EST", -5},     {"CDT", -5},     {"AST", -4},    {"EDT", -4},
    {"ADT", -3},   {"AT", -2},    {"WAT", -1},     {"GMT", 0},      {"UT", 0},      {"UTC", 0},
    {"WET", 0},    {"CET", 1},    {"MET", 1},      {"MEWT", 1},     {"SWT", 1},     {"MESZ", 1},
    {"FST", 1},    {"DNT", 1},    {"MEZ", 1},      {"NOR", 1},      {"SET", 1},     {"WETDST", 1},
    {"BST", 1},    {"EET", 2},    {"FWT", 2},      {"MEST", 2},     {"SST", 2},     {"CETDST", 2},
    {"IST", 2},    {"METDST", 2}, {"BT", 3},       {"EETDST", 3},   {"AWST", 8},    {"WST", 8},
    {"CCT", 8},    {"JST", 9},    {"WDT", 9},      {"AWSST", 9},    {"ACT", 10},    {"EAST", 10},
    {"GST", 10},   {"LIGT", 10},  {"AESST", 11},   {"SBT", 11},     {"IDLE", 12},   {"NZST", 12},
    {"NZT", 12},
};

// Minutes rules of the offset table; exact values are written as themselves.
enum { WHOLE_HOUR = 100, NONZERO_MINUTES = 101 };

struct ZoneByOffset {
    int hours;
    int minutes;  // WHOLE_HOUR takes any minutes, so it comes last for its hour
    int index;
};

const ZoneByOffset kZoneByOffset[] = {
    {-12, WHOLE_HOUR, 0}, {-11, WHOLE_HOUR, 1}, {-10, WHOLE_HOUR, 2}, {-9, WHOLE_HOUR, 3},
    {-8, WHOLE_HOUR, 4},  {-7, WHOLE_HOUR, 5},  {-6, WHOLE_HOUR, 6},  {-5, WHOLE_HOUR, 7},
    {-4, NONZERO_MINUTES, 8}, {-4, WHOLE_HOUR, 9},
    {-3, NONZERO_MINUTES, 10}, {-3, WHOLE_HOUR, 11},
    {-2, WHOLE_HOUR, 12}, {-1, WHOLE_HOUR, 13}, {0, WHOLE_HOUR, 14}, {1, WHOLE_HOUR, 15},
    {2, WHOLE_HOUR, 16},
    {3, NONZERO_MINUTES, 18}, {3, WHOLE_HOUR, 17},
    {4, NONZERO_MINUTES, 20}, {4, WHOLE_HOUR, 19},
    {5, 30, 22}, {5, 45, 23}, {5, WHOLE_HOUR, 21},
    {6, NONZERO_MINUTES, 25}, {6, WHOLE_HOUR, 24},
    {7, WHOLE_HOUR, 26}, {8, WHOLE_HOUR, 27},
    {9, NONZERO_MINUTES, 29}, {9, WHOLE_HOUR, 28},
    {10, WHOLE_HOUR, 30}, {11, WHOLE_HOUR, 31}, {12, WHOLE_HOUR, 32}, {13, WHOLE_HOUR, 33},
};

// Any number beyond every offset saturates here, so no text overflows an int.
enum { NUMBER_CAP = 100000 };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int ReadNumber(const char **p) {
    int value = 0;
    for (; IsDigit(**p); (*p)++) value = value < NUMBER_CAP ? value * 10 + (**p - '0') : NUMBER_CAP;
    return value;
}

int NumberAt(const char *p) { return ReadNumber(&p); }

// A signed decimal read the way "%d" reads it; false without a digit.
bool ReadSigned(const char **p, int *out) {
    while (**p == ' ' || (**p >= '\t' && **p <= '\r')) (*p)++;
    bool negative = **p == '-';
    if (**p == '-' || **p == '+') (*p)++;
    if (!IsDigit(**p)) return false;
    int value = ReadNumber(p);
    *out = negative ? -value : value;
    return true;
}

// East of UTC after the first '-', west from the first digit; minutes after
// the first ':' carry the sign. false sends the text to the GMT fallback.
bool ReadNumericOffset(const char *text, int *hours, bool *found, int *minutes) {
    const char *dash = strchr(text, '-');
    if (dash) {
        if (!IsDigit(dash[1])) return false;
        *hours = NumberAt(dash + 1);
        *found = true;
    } else if (const char *digit = strpbrk(text, "0123456789")) {
        *hours = -NumberAt(digit);
        *found = true;
    }
    if (const char *colon = strchr(text, ':')) {
        if (!IsDigit(colon[1])) return false;
        int m = NumberAt(colon + 1);
        if (m > 59) return false;
        *minutes = dash ? m : -m;
    }
    return true;
}

bool AbbreviationOffset(const char *text, int *hours) {
    size_t best = 0;
    for (const ZoneAbbreviation &a : kZoneAbbreviations) {
        size_t len = strlen(a.name);
        if (len > best && strncmp(text, a.name, len) == 0) {
            best = len;
            *hours = a.hours;
        }
    }
    return best > 0;
}

// "GMT<hours>:<minutes>" with only the device's real offsets accepted.
bool GmtFallback(const char *text, int *hours, int *minutes) {
    int h = -1, m = -1;
    const char *p = text;
    if (strncmp(p, "GMT", 3) == 0) {
        p += 3;
        if (ReadSigned(&p, &h) && *p == ':') {
            p++;
            ReadSigned(&p, &m);
        }
    }
    if (h == -1 || m == -1 || h < -12 || h > 13) return false;
    bool half = h == -4 || h == -3 || h == 3 || h == 4 || h == 5 || h == 6 || h == 9;
    if (!(m == 0 || (m == 45 && h == 5) || (m == 30 && half))) return false;
    *hours = h;
    *minutes = m;
    return true;
}

int ZoneIndexOf(int hours, int minutes) {
    for (const ZoneByOffset &z : kZoneByOffset) {
        if (z.hours != hours) continue;
        if (z.minutes == WHOLE_HOUR || z.minutes == minutes || (z.minutes == NONZERO_MINUTES && minutes != 0))
            return z.index;
    }
    return -1;
}

// The request's UTC date and time when it names a real instant: every field
// in range and the day within its month.
bool ReadUtc(const tt__DateTime *dt, CivilTime *out) {
    if (!dt->Date || !dt->Time) return false;
    const tt__Date &d = *dt->Date;
    const tt__Time &t = *dt->Time;
    if (d.Year < 1900 || d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > DaysInMonth(d.Year, d.Month))
        return false;
    if (t.Hour < 0 || t.Hour > 23 || t.Minute < 0 || t.Minute > 59 || t.Second < 0 || t.Second > 59) return false;
    *out = CivilTime{d.Year, d.Month, d.Day, t.Hour, t.Minute, t.Second};
    return true;
}

// local = UTC + this; the callback writes both outputs on every call.
int64_t ZoneOffsetSeconds(const DeviceContext *dc, uint32_t zone) {
    int hours = 0, minutes = 0;
    dc->get_zone_offset(static_cast<int>(zone), &hours, &minutes);
    return 3600LL * hours + 60LL * minutes;
}

// ---- faults ----

int ZoneFault(struct soap *soap, const char *reason) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidTimeZone", reason);
}

int DateFault(struct soap *soap) {
    puts("check date time failed!");
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidDateTime",
                         "An invalid date or time was specified.");
}

// ---- device records ----

enum { NTP_UNCHANGED = 1 };

// Turns the NTP switch when it differs; written without a save, unlike the
// NTP settings. -1 when the record cannot be read: then nothing is written.
int SetNtpSwitch(bool on) {
    bool read = false;
    DmsUpdate<DMS_NTP_CFG>(DMS_NET_GET_NTP_CFG, 0, DMS_SAVE_NONE, [&](DMS_NTP_CFG &ntp) -> int {
        read = true;
        uint8_t want = on ? 1 : 0;
        if (ntp.time_source == want) return NTP_UNCHANGED;
        if (!on) puts("close ntp!");
        ntp.time_source = want;
        return 0;
    });
    return read ? 0 : -1;
}

DMS_SYSTIME SystimeOf(const CivilTime &t) {
    DMS_SYSTIME s;
    memset(&s, 0, sizeof s);
    s.year = static_cast<uint16_t>(t.year);
    s.month = static_cast<uint16_t>(t.month);
    s.day = static_cast<uint16_t>(t.day);
    s.hour = static_cast<uint16_t>(t.hour);
    s.minute = static_cast<uint16_t>(t.minute);
    s.second = static_cast<uint16_t>(t.second);
    return s;
}

tt__DateTime *NewDateTime(struct soap *soap, const CivilTime &t) {
    tt__DateTime *dt = ArenaNew<tt__DateTime>(soap);
    if (!dt) return nullptr;
    dt->Date = ArenaNew<tt__Date>(soap);
    dt->Time = ArenaNew<tt__Time>(soap);
    if (!dt->Date || !dt->Time) return nullptr;
    dt->Date->Year = static_cast<int>(t.year);
    dt->Date->Month = static_cast<int>(t.month);
    dt->Date->Day = static_cast<int>(t.day);
    dt->Time->Hour = static_cast<int>(t.hour);
    dt->Time->Minute = static_cast<int>(t.minute);
    dt->Time->Second = static_cast<int>(t.second);
    return dt;
}

}  // namespace

int ParseTimeZone(const char *text) {
    if (!text) return -1;
    int hours = 0, minutes = 0;
    bool found = false;
    bool read = ReadNumericOffset(text, &hours, &found, &minutes);
    if (read && !found) {
        read = AbbreviationOffset(text, &hours);
        if (!read) printf("%s  %d,  unknow time zone : %s\n", "ParseTimeZone", __LINE__, text);
    }
    if (!read && !GmtFallback(text, &hours, &minutes)) {
        printf("%s  %d, unknow time zone name: %s\n", "__tds__SetSystemDateAndTime", __LINE__, text);
        return -1;
    }
    int index = ZoneIndexOf(hours, minutes);
    if (index < 0) printf("timezone error!tz_hour=%d, tz_min=%d\n", hours, minutes);
    return index;
}

// Everything the request says is checked before the first write, so a refused
// request leaves the switch, the zone, the clock and the stored text as they were.
int __tds__SetSystemDateAndTime(struct soap *soap, struct _tds__SetSystemDateAndTime *req,
                                struct _tds__SetSystemDateAndTimeResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    const bool ntp = req->DateTimeType == tt__SetDateTimeType__NTP;
    const char *tz = nullptr;
    int zone_index = -1;
    if (req->TimeZone) {
        tz = req->TimeZone->TZ;
        if (!tz) return ZoneFault(soap, "time zone null");
        printf("time zone:%s\n", tz);
        // the stored text goes back unauthenticated to every client
        zone_index = IsXmlText(tz) ? ParseTimeZone(tz) : -1;
        if (zone_index < 0) return ZoneFault(soap, "the matching rule specified is not supported");
    }
    // under NTP the device takes its time from the server; the date is not looked at
    const bool set_clock = !ntp && req->UTCDateTime;
    CivilTime utc{};
    if (set_clock && !ReadUtc(req->UTCDateTime, &utc)) return DateFault(soap);

    DMS_ZONE_CFG zone;
    if (DmsRead(DMS_NET_GET_ZONE_CFG, 0, &zone) != 0) return -1;
    bool zone_changed = false;
    const uint32_t daylight = req->DaylightSavings ? 1 : 0;
    if (zone.daylight_saving != daylight) {
        zone.daylight_saving = daylight;
        zone_changed = true;
    }
    if (zone_index >= 0 && zone.zone != static_cast<uint32_t>(zone_index)) {
        zone.zone = static_cast<uint32_t>(zone_index);
        zone_changed = true;
    }
    DMS_SYSTIME local{};
    if (set_clock) {
        CivilTime t = Shifted(utc, ZoneOffsetSeconds(dc, zone.zone));
        if (t.year < 0 || t.year > UINT16_MAX) return DateFault(soap);  // beyond the record's year field
        local = SystimeOf(t);
    }

    if (SetNtpSwitch(ntp) != 0) return -1;
    if (set_clock) DmsAction(DMS_NET_CMD_SET_SYSTIME, 0, &local);
    if (zone_changed) DmsWrite(DMS_NET_SET_ZONE_CFG, 0, &zone);
    if (tz) {
        CopyText(dc->time_zone, tz);
        printf("setsystem datetime:%s\n", dc->time_zone);
    }
    return 0;
}

int __tds__GetSystemDateAndTime(struct soap *soap, struct _tds__GetSystemDateAndTime *,
                                struct _tds__GetSystemDateAndTimeResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    // a device that does not answer shows as zeros
    DMS_NTP_CFG ntp;
    DMS_SYSTIME now;
    DMS_ZONE_CFG zone;
    DmsRead(DMS_NET_GET_NTP_CFG, 0, &ntp);
    DmsRead(DMS_NET_CMD_GET_SYSTIME, 0, &now);
    DmsRead(DMS_NET_GET_ZONE_CFG, 0, &zone);

    const CivilTime local{now.year, now.month, now.day, now.hour, now.minute, now.second};
    const CivilTime utc = Shifted(local, -ZoneOffsetSeconds(dc, zone.zone));
    printf("curtime is %d-%d-%d:%d-%d-%d utc time is %d-%d-%d:%d-%d-%d\n", (int)local.year, (int)local.month,
           (int)local.day, (int)local.hour, (int)local.minute, (int)local.second, (int)utc.year, (int)utc.month,
           (int)utc.day, (int)utc.hour, (int)utc.minute, (int)utc.second);
    printf("getsystem datetime:%.*s\n", (int)sizeof dc->time_zone - 1, dc->time_zone);

    const char *tz = dc->time_zone[0] ? dc->time_zone : zone.zone < TIME_ZONE_COUNT ? TimeZoneTable[zone.zone] : "";
    tt__SystemDateTime *sdt = ArenaNew<tt__SystemDateTime>(soap);
    if (!sdt) return SOAP_EOM;
    sdt->DateTimeType = ntp.time_source == 1 ? tt__SetDateTimeType__NTP : tt__SetDateTimeType__Manual;
    sdt->DaylightSavings = zone.daylight_saving ? xsd__boolean__true_ : xsd__boolean__false_;
    sdt->TimeZone = ArenaNew<tt__TimeZone>(soap);
    if (!sdt->TimeZone) return SOAP_EOM;
    sdt->TimeZone->TZ = ArenaText(soap, tz, sizeof dc->time_zone);
    sdt->UTCDateTime = NewDateTime(soap, utc);
    sdt->LocalDateTime = NewDateTime(soap, local);
    if (!sdt->TimeZone->TZ || !sdt->UTCDateTime || !sdt->LocalDateTime) return SOAP_EOM;
    resp->SystemDateAndTime = sdt;
    return SOAP_OK;
}
