// The device's time zones: its zone texts by zone index, and the reading of a
// client's POSIX-style zone text onto one of the fixed-offset zones.
#pragma once

enum {
    TIME_ZONE_COUNT = 50,     // device zone indices 0 to 49
    SETTABLE_ZONE_COUNT = 34, // 0 to 33 have a fixed offset; 34 to 48 carry daylight-saving rules
};

// Entries 34 to 48 end in a newline, as the device keeps them; 49 is "".
// The host derives its zone offsets from the same texts.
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

// The zone index 0 to 33 that the text names, or -1 when it is refused
// (NULL, no offset or abbreviation found, or an hour outside -12 to 13).
int ParseTimeZone(const char *text);
