// xs:duration texts: the one reader of the durations clients send (event
// lifetimes, tour dwell times, relay delays) and the canonical writer of the
// durations the device reports back.
#pragma once

#include <stddef.h>
#include <stdint.h>

// An xsd:duration subset (Y, M, D, T, H, M, S; no fractions) in seconds.
// Unreadable text adds nothing; numbers and the total saturate at
// INT32_MAX, so the result lies in [-INT32_MAX, INT32_MAX]. text not NULL.
int32_t ParseDuration(const char *text);

// The canonical form of a number of seconds: days, hours, minutes and seconds
// with the zero parts left out ("PT1M30S", "P1DT2H", "-PT5S"), "PT0S" for 0.
enum { DURATION_TEXT = 24 };  // the longest, "-P24855DT3H14M8S", fits
void FormatDuration(int32_t seconds, char text[DURATION_TEXT]);
