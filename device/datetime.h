// The device's time zones: its zone texts by zone index, and the reading of a
// client's POSIX-style zone text onto one of the fixed-offset zones.
#pragma once

enum {
    TIME_ZONE_COUNT = 50,     // device zone indices 0 to 49
    SETTABLE_ZONE_COUNT = 34, // 0 to 33 have a fixed offset; 34 to 48 carry daylight-saving rules
};

// Entries 34 to 48 end in a newline, as the device keeps them; 49 is "".
extern const char *const TimeZoneTable[TIME_ZONE_COUNT];

// The zone index 0 to 33 that the text names, or -1 when it is refused
// (NULL, no offset or abbreviation found, or an hour outside -12 to 13).
int ParseTimeZone(const char *text);
