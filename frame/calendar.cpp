// Days are counted in 400-year eras from 0000-03-01, so that the leap day
// ends each counted year and every era has the same 146097 days.
#include "frame/calendar.h"

// Converts civil dates to day and second counts and back, using integers alone. SecondsFromCivil
// builds on DaysFromCivil; Shifted adds to that total, splits it into days and a rest of 0 to
// 86399 with FloorDiv, and gives the days to CivilFromDays. Flooring keeps the rest and the day of
// the era non-negative before 1970 and before year 0; plain division would make them negative.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    int64_t carry = FloorDiv(month - 1, 12);
    year += carry;
    month -= 12 * carry;
    if (month <= 2) year--;  // years counted from March: the leap day ends them
    int64_t era = FloorDiv(year, 400);
    int64_t yoe = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
    // for March to June.
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (day - 1);
}

void CivilFromDays(int64_t days, CivilTime *t) {
    days += 719468;
    int64_t era = FloorDiv(days, 146097);
    int64_t doe = days - era * 146097;
    // The corrections remove the leap days before dividing by 365. On an era's last day, 146096,
    // they leave 145999, so the year is 399; without the last term it would be 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    t->day = doy - (153 * mp + 2) / 5 + 1;
    t->month = mp < 10 ? mp + 3 : mp - 9;
    t->year = yoe + era * 400 + (t->month <= 2 ? 1 : 0);
}

int64_t SecondsFromCivil(const CivilTime &t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

CivilTime Shifted(const CivilTime &t, int64_t seconds) {
    int64_t total = SecondsFromCivil(t) + seconds;
    int64_t days = FloorDiv(total, 86400);
    int64_t rest = total - days * 86400;
    CivilTime out;
    CivilFromDays(days, &out);
    out.hour = rest / 3600;
    out.minute = rest / 60 % 60;
    out.second = rest % 60;
    return out;
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}
