// The device's time zones: the reading of a client's POSIX-style zone text
// onto one of the fixed-offset zones of the firmware's zone table.
#pragma once

#include "frame/dms.h"  // TimeZoneTable, shared with the host

enum {
    SETTABLE_ZONE_COUNT = 34,  // 0 to 33 have a fixed offset; 34 to 48 carry daylight-saving rules
};

// The zone index 0 to 33 that the text names, or -1 when it is refused
// (NULL, no offset or abbreviation found, or an hour outside -12 to 13).
int ParseTimeZone(const char *text);
