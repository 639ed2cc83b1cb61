// The tests' own reading of UTC instants, on a 64-bit time_t whatever the
// target's time_t is, so that instants past 2038 and before 1901 read alike
// on the 32-bit target.
#pragma once

#include <string>

// Seconds since 1970 of a UTC date and time.
long long Utc(int year, int month, int day, int hour, int minute, int second);
// "2026-12-27T10:00:00Z" as seconds since 1970; -1 when unreadable.
long long XsdTime(const std::string &text);
