// Durations in and out. The reader takes the schema's whole grammar and
// nothing else, so that a text it refuses gets the operation's fault rather
// than a value nobody asked for; the writer gives the canonical form, which
// a client may compare as text.
#include "frame/duration.h"

#include <stdio.h>

namespace {

struct Field {
    char letter;
    bool after_t;  // a time field, allowed only after the 'T'
    int64_t ms;
};

// In the order the grammar takes them; a month before the 'T', a minute after it.
const Field kFields[] = {
    {'Y', false, 31556926000}, {'M', false, 2629744000}, {'D', false, 86400000},
    {'H', true, 3600000},      {'M', true, 60000},       {'S', true, 1000},
};
const size_t kFieldCount = sizeof kFields / sizeof kFields[0];
const size_t kFirstTimeField = 3;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at *p, held at DURATION_MS_MAX; how many were read.
size_t ReadDigits(const char **p, int64_t *value) {
    const char *start = *p;
    int64_t v = 0;
    for (; IsDigit(**p); (*p)++) {
        int d = **p - '0';
        v = v > (DURATION_MS_MAX - d) / 10 ? DURATION_MS_MAX : v * 10 + d;
    }
    *value = v;
    return (size_t)(*p - start);
}

// The first three digits of a fraction as milliseconds; the rest are read and dropped.
size_t ReadFractionMs(const char **p, int64_t *ms) {
    const char *start = *p;
    int64_t v = 0, scale = 100;
    for (; IsDigit(**p); (*p)++, scale /= 10) v += (**p - '0') * scale;
    *ms = v;
    return (size_t)(*p - start);
}

int64_t Scaled(int64_t n, int64_t unit_ms) { return n > DURATION_MS_MAX / unit_ms ? DURATION_MS_MAX : n * unit_ms; }

}  // namespace

bool ReadDurationMs(const char *text, int64_t *ms) {
    if (!text) return false;
    const char *p = text;
    while (IsBlank(*p)) p++;
    const bool negative = *p == '-';
    if (negative) p++;
    if (*p++ != 'P') return false;
    size_t next = 0;  // the first field still allowed
    bool after_t = false, any = false, any_after_t = false;
    int64_t total = 0;
    while (*p && !IsBlank(*p)) {
        if (*p == 'T') {
            if (after_t) return false;
            after_t = true;
            if (next < kFirstTimeField) next = kFirstTimeField;
            p++;
            continue;
        }
        int64_t whole = 0, fraction_ms = 0;
        size_t digits = ReadDigits(&p, &whole);
        const bool fraction = *p == '.';
        if (fraction) {
            p++;
            digits += ReadFractionMs(&p, &fraction_ms);
        }
        if (digits == 0 || *p == '\0') return false;
        const char letter = *p++;
        size_t i = next;
        while (i < kFieldCount && !(kFields[i].letter == letter && kFields[i].after_t == after_t)) i++;
        if (i == kFieldCount || (fraction && letter != 'S')) return false;
        total += Scaled(whole, kFields[i].ms) + fraction_ms;
        if (total > DURATION_MS_MAX) total = DURATION_MS_MAX;
        next = i + 1;
        any = true;
        any_after_t = any_after_t || after_t;
    }
    while (IsBlank(*p)) p++;
    if (*p || !any || (after_t && !any_after_t)) return false;
    *ms = negative ? -total : total;
    return true;
}

bool ReadDurationSeconds(const char *text, int32_t *seconds) {
    int64_t ms = 0;
    if (!ReadDurationMs(text, &ms)) return false;
    int64_t magnitude = ((ms < 0 ? -ms : ms) + 500) / 1000;
    if (magnitude > INT32_MAX) magnitude = INT32_MAX;
    *seconds = (int32_t)(ms < 0 ? -magnitude : magnitude);
    return true;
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
