#pragma once
// Calendar arithmetic on seconds since 1970 without the C library's time
// functions (gmtime_r and timegm are not everywhere the programs build):
// proleptic Gregorian days, as every clock here counts them. Plain C++.
#include <cstdint>

namespace halden::civil {

struct Date {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
};

struct DateTime {
    Date date;
    int hour = 0, minute = 0, second = 0;
};

constexpr int64_t kDay = 24 * 60 * 60;

// Days since 1970-01-01 of a date (any year), and back.
int64_t daysFromDate(const Date &date);
Date dateFromDays(int64_t days);
// 0 Sunday .. 6 Saturday.
int weekdayOfDays(int64_t days);
bool leapYear(int year);
int daysInMonth(int year, int month);

// Floor division by a day: the day a moment falls on, and its seconds.
inline int64_t dayOf(int64_t seconds) { return seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay); }
DateTime split(int64_t seconds);
int64_t join(const DateTime &t);

} // namespace halden::civil
