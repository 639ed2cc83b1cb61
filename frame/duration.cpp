// Durations in and out. The reader is lenient in the device's old way (what
// it cannot read adds nothing); the writer gives the schema's canonical form,
// which a client may compare as text.
#include "frame/duration.h"

#include <stdio.h>

// Digits build up in number until a letter multiplies them by its unit, adds them to total and
// clears number. "PT1M30S" adds 60, then 30, giving 90; digits with no letter after them are
// dropped.
int32_t ParseDuration(const char *text) {
    const int64_t cap = INT32_MAX;
    const char *p = text;
    bool negative = *p == '-';
    if (negative) p++;
    bool time_part = false;
    int64_t number = 0, total = 0;
    for (; *p; p++) {
        char c = *p;
        if (c == 'P') continue;
        if (c == 'T') {
            time_part = true;
            continue;
        }
        if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            // Capping at every digit keeps the next multiplication by ten, and the later one by
            // the unit, within 64 bits.
            if (number > cap) number = cap;
            continue;
        }
        int64_t unit = 0;
        switch (c) {
        case 'Y': unit = 31556926; break;
        // M means months before the T and minutes after it: "P1M" is 2629744, "PT1M" is 60.
        case 'M': unit = time_part ? 60 : 2629744; break;
        case 'D': unit = 86400; break;
        case 'H': unit = 3600; break;
        case 'S': unit = 1; break;
        default: break;
        }
        total += number * unit;
        if (total > cap) total = cap;
        number = 0;
    }
    return (int32_t)(negative ? -total : total);
}

void FormatDuration(int32_t seconds, char text[DURATION_TEXT]) {
    // Widened first, because negating INT32_MIN would overflow 32 bits.
    int64_t rest = seconds;
    const char *sign = rest < 0 ? "-" : "";
    if (rest < 0) rest = -rest;
    // For example, 93784 splits into 1 day, 2 hours, 3 minutes and 4 seconds.
    const long long days = rest / 86400, hours = rest / 3600 % 24, minutes = rest / 60 % 60, secs = rest % 60;
    size_t n = (size_t)snprintf(text, DURATION_TEXT, "%sP", sign);
    if (days) n += (size_t)snprintf(text + n, DURATION_TEXT - n, "%lldD", days);
    // Whole days get no T, so 86400 gives "P1D"; the !days test lets zero through to become
    // "PT0S".
    if (hours || minutes || secs || !days) {
        n += (size_t)snprintf(text + n, DURATION_TEXT - n, "T");
        if (hours) n += (size_t)snprintf(text + n, DURATION_TEXT - n, "%lldH", hours);
        if (minutes) n += (size_t)snprintf(text + n, DURATION_TEXT - n, "%lldM", minutes);
        if (secs || (!hours && !minutes)) snprintf(text + n, DURATION_TEXT - n, "%lldS", secs);
    }
}
