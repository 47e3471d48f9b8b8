/*
 * Checks a list of calendar exceptions, reads and prints their dates and times, and works out what
 * one slot does on a given local day. problemOf tests each entry on its own, then sorts the
 * entries by first day and compares neighbours for overlap. on() returns the first covering entry
 * in list order, which is the only one once problemOf has passed. planFor starts from the weekly
 * hours and lets a covering entry replace them.
 */
#include "calendar_exceptions.h"

#include "printable_text.h"

#include <algorithm>
#include <cstdio>

namespace halden::calendar {

namespace {

// The year must be within kFirstYear..kLastYear and the day must exist in its month.
bool dateInRange(const civil::Date &d)
{
    return d.year >= kFirstYear && d.year <= kLastYear && d.month >= 1 && d.month <= 12 && d.day >= 1
           && d.day <= civil::daysInMonth(d.year, d.month);
}

bool timeInDay(const std::optional<int> &minutes)
{
    // No value is allowed (that edge does not fire); a value must fall within 0..1439.
    return !minutes || (*minutes >= 0 && *minutes < 24 * 60);
}

} // namespace

std::string dateText(const civil::Date &date)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date.year, date.month, date.day);
    return buf;
}

std::optional<civil::Date> parseDate(const std::string &text)
{
    // The shape is checked before stoi, so stoi sees only digits. The year is not bounded here;
    // problemOf checks the range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    civil::Date d;
    d.year = std::stoi(text.substr(0, 4));
    d.month = std::stoi(text.substr(5, 2));
    d.day = std::stoi(text.substr(8, 2));
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > civil::daysInMonth(d.year, d.month))
        return std::nullopt;
    return d;
}

std::string timeText(int minutes)
{
    char buf[24];
    // Expects 0..1439: 510 prints as "08:30".
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
    return buf;
}

std::optional<int> parseTime(const std::string &text)
{
    if (text.size() != 5 || text[2] != ':')
        return std::nullopt;
    for (size_t i : {0, 1, 3, 4})
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (hour > 23 || minute > 59)
        return std::nullopt;
    // "08:30" gives 8 * 60 + 30 = 510.
    return hour * 60 + minute;
}

std::string problemOf(const Exceptions &list)
{
    // The count is checked first, so an oversized list reports only that.
    if (list.size() > kMaxExceptions)
        return "more than " + std::to_string(kMaxExceptions) + " exceptions";
    std::vector<std::pair<int64_t, size_t>> starts;
    for (size_t i = 0; i < list.size(); ++i) {
        const Exception &e = list[i];
        // Entries are named by their 1-based position and their first date.
        const std::string which = "exception " + std::to_string(i + 1) + " (" + dateText(e.from) + ")";
        if (!dateInRange(e.from) || !dateInRange(e.to))
            return which + ": a date outside " + std::to_string(kFirstYear) + "-" + std::to_string(kLastYear);
        if (e.toDay() < e.fromDay())
            return which + ": TO is before FROM";
        // Both ends count: 2027-12-24 to 2027-12-26 is 3 days, and a whole leap year of 366 days
        // still passes.
        if (e.toDay() - e.fromDay() + 1 > kMaxRangeDays)
            return which + ": longer than " + std::to_string(kMaxRangeDays) + " days";
        const bool hours = e.slot1 || e.slot2;
        // closed == hours is true both when an entry is closed and has hours, and when it has
        // neither.
        if (e.closed == hours)
            return which + (e.closed ? ": closed and special hours at once" : ": neither closed nor special hours");
        for (int slot : {1, 2})
            if (const auto &h = e.hours(slot); h && (!timeInDay(h->on) || !timeInDay(h->off)))
                return which + ": a time outside the day";
        // A note that printableText would change holds a character it does not pass, and is
        // refused.
        if (e.note.size() > kMaxNoteLength || printableText(e.note) != e.note)
            return which + ": a note longer than " + std::to_string(kMaxNoteLength)
                   + " bytes or with control characters";
        starts.push_back({e.fromDay(), i});
    }
    // Pairs sort by first day, with the index breaking ties. Comparing each entry only with the
    // one before it is then enough. Example: 12-20..12-27 and 12-24..12-26 overlap since 24 <= 27;
    // equal first days are caught too.
    std::sort(starts.begin(), starts.end());
    for (size_t k = 1; k < starts.size(); ++k) {
        const Exception &before = list[starts[k - 1].second];
        const Exception &after = list[starts[k].second];
        if (after.fromDay() <= before.toDay())
            return "exceptions from " + dateText(before.from) + " and from " + dateText(after.from) + " overlap";
    }
    // An empty string means the list can be followed.
    return {};
}

const Exception *on(const Exceptions &list, int64_t localDay)
{
    for (const Exception &e : list)
        if (localDay >= e.fromDay() && localDay <= e.toDay())
            return &e;
    return nullptr;
}

DayPlan planFor(const SlotValues &weekly, int slot, const Exceptions &list, int64_t localDay)
{
    DayPlan p;
    // The weekly hours apply only on days whose weekday bit is set, as minutes after midnight
    // (08:30 gives 510).
    if (weekly.activeDay & (1u << civil::weekdayOfDays(localDay))) {
        if (weekly.pwrOnEnable)
            p.on = weekly.pwrOnHour * 60 + weekly.pwrOnMinute;
        if (weekly.pwrOffEnable)
            p.off = weekly.pwrOffHour * 60 + weekly.pwrOffMinute;
    }
    p.exception = on(list, localDay);
    if (!p.exception)
        return p;
    if (p.exception->closed) {
        // A closed day keeps the weekly power-off in p.off.
        p.on.reset();
    } else if (const auto &h = p.exception->hours(slot)) {
        p.on = h->on;
        p.off = h->off;
    }
    return p;
}

} // namespace halden::calendar
