// Calendar arithmetic in the proleptic Gregorian calendar on 64-bit numbers:
// civil date and time to seconds since 1970 and back, with no time zone of
// the process and no 32-bit time range involved.
#pragma once

#include <stdint.h>

struct CivilTime {
    int64_t year, month, day, hour, minute, second;
};

// a / b rounded towards minus infinity; b not 0.
int64_t FloorDiv(int64_t a, int64_t b);

// Days from 1970-01-01; a month or day outside its range carries into the
// neighbouring ones.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// The date of a day count from 1970-01-01 (the time fields are left alone).
void CivilFromDays(int64_t days, CivilTime *t);

// Seconds from 1970-01-01T00:00:00 to t, every field carrying as in
// DaysFromCivil; t's fields within a few times the 32-bit range never
// overflow.
int64_t SecondsFromCivil(const CivilTime &t);
// t moved by seconds, with every field back in its range.
CivilTime Shifted(const CivilTime &t, int64_t seconds);

bool LeapYear(int64_t y);
// month 1 to 12.
int DaysInMonth(int64_t year, int month);
