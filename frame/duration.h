// xs:duration texts: the one reader of the durations clients send (pull
// time-outs, event lifetimes, tour dwell times, relay delays) and the
// canonical writer of the durations the device reports back.
#pragma once

#include <stddef.h>
#include <stdint.h>

// An xs:duration in milliseconds: an optional leading '-', 'P', then years,
// months and days, then after a 'T' hours, minutes and seconds, each a
// decimal with its letter, in that order, each at most once, at least one of
// them and at least one after a 'T'; only the seconds may have a fraction.
// Blanks around the text are allowed, as the schema collapses them. A year
// counts 31556926 s, a month 2629744 s. Digits past the milliseconds are
// dropped; the value is held within +-DURATION_MS_MAX. false, with *ms
// untouched, for any other text ("PT-5S", "PT", "P1S", "PT5", "PT1.5M").
const int64_t DURATION_MS_MAX = INT64_MAX / 4;
bool ReadDurationMs(const char *text, int64_t *ms);

// The same for a field the device keeps in whole seconds: rounded to the
// nearest second (a half away from zero) and held within
// [-INT32_MAX, INT32_MAX].
bool ReadDurationSeconds(const char *text, int32_t *seconds);

// The canonical form of a number of seconds: days, hours, minutes and seconds
// with the zero parts left out ("PT1M30S", "P1DT2H", "-PT5S"), "PT0S" for 0.
enum { DURATION_TEXT = 24 };  // the longest, "-P24855DT3H14M8S", fits
void FormatDuration(int32_t seconds, char text[DURATION_TEXT]);
