/*
 * Converts between proleptic Gregorian dates and day numbers counted from 1970-01-01, and between
 * seconds and date-times, with no C library time calls. Days and weekdays use floor arithmetic, so
 * moments before 1970 fall on the right day; split and join undo each other through dayOf and
 * daysFromDate.
 */
#include "civil_time.h"

namespace halden::civil {

// Howard Hinnant's days_from_civil and civil_from_days: eras of 400 years.
int64_t daysFromDate(const Date &d)
{
    // Years are counted from March, so a leap day falls at the end of the year; mp 0 is March.
    const int64_t y = int64_t(d.year) - (d.month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (d.month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date dateFromDays(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Date d;
    d.day = int(doy - (153 * mp + 2) / 5 + 1);
    d.month = int(mp < 10 ? mp + 3 : mp - 9);
    d.year = int(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
    return d;
}

int weekdayOfDays(int64_t days)
{
    // 1970-01-01 was a Thursday.
    const int64_t w = (days + 4) % 7;
    // % can be negative before 1970: day -1 gives 3, Wednesday.
    return int(w < 0 ? w + 7 : w);
}

bool leapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1..12, since the table is indexed by month - 1.
    return kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
}

DateTime split(int64_t seconds)
{
    const int64_t day = dayOf(seconds);
    // rest is always 0..86399 because dayOf rounds down.
    const int64_t rest = seconds - day * kDay;
    DateTime t;
    t.date = dateFromDays(day);
    t.hour = int(rest / 3600);
    t.minute = int(rest / 60 % 60);
    t.second = int(rest % 60);
    return t;
}

int64_t join(const DateTime &t)
{
    return daysFromDate(t.date) * kDay + t.hour * 3600 + t.minute * 60 + t.second;
}

} // namespace halden::civil
