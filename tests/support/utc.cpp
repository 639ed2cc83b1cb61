// Compiled with a 64-bit time_t (the build gives this file _TIME_BITS=64): the
// C library's timegm is the tests' reference, apart from the library's own
// calendar arithmetic.
#include "tests/support/utc.h"

#include <time.h>

static_assert(sizeof(time_t) == 8, "this file is compiled with a 64-bit time_t");

long long Utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return (long long)timegm(&t);
}

long long XsdTime(const std::string &text) {
    struct tm t = {};
    if (text.size() < 20 || !strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &t)) return -1;
    return (long long)timegm(&t);
}
