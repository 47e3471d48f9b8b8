#pragma once
// Holidays, closures and special hours: date ranges of the zone's local
// calendar on which a slot does not follow its weekly hours. A closed range
// has no power-on on any of its days (a board that is on then still goes off
// at the weekly power-off); a range of special hours has, for the slot(s) it
// names, its own power-on and power-off on each of its days, whatever the
// weekly day mask says. Entries may not overlap. Plain C++, no Qt.
#include "civil_time.h"
#include "slot_fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halden::calendar {

// Bounds of what a desired state may carry, so that every board can check
// every day of a year against the list at no cost worth counting.
constexpr size_t kMaxExceptions = 64;
constexpr int kMaxRangeDays = 366;
constexpr int kFirstYear = 2000, kLastYear = 2099;
constexpr size_t kMaxNoteLength = 120;

// One slot's hours on a special day, in minutes after local midnight; no
// value: that edge does not fire on those days.
struct Hours {
    std::optional<int> on, off;
};

struct Exception {
    civil::Date from, to;  // both included
    bool closed = false;
    // Special hours (not closed): the slots they are given for; a slot left
    // out keeps its weekly hours on those days.
    std::optional<Hours> slot1, slot2;
    std::string note;

    int64_t fromDay() const { return civil::daysFromDate(from); }
    int64_t toDay() const { return civil::daysFromDate(to); }
    const std::optional<Hours> &hours(int slot) const { return slot == 1 ? slot1 : slot2; }
};
using Exceptions = std::vector<Exception>;

// Why the list cannot be followed, in one line naming the entry; empty
// when it can: each entry within the years above, FROM not after TO, at
// most kMaxRangeDays long, closed or with hours for a slot (not both, not
// neither), times within the day, a note of printable text; no two entries
// sharing a day; at most kMaxExceptions entries.
std::string problemOf(const Exceptions &list);

// The entry that covers a local day (days since 1970-01-01), if any.
const Exception *on(const Exceptions &list, int64_t localDay);

// "2027-12-24", and back (nothing for anything else, or a date that does
// not exist).
std::string dateText(const civil::Date &date);
std::optional<civil::Date> parseDate(const std::string &text);
// "08:00" <-> minutes after midnight.
std::string timeText(int minutes);
std::optional<int> parseTime(const std::string &text);

// What one slot does on a local day: whether each edge fires and at which
// minute, after the entry covering that day (if any) and the weekly hours.
struct DayPlan {
    std::optional<int> on, off;  // minutes after local midnight
    const Exception *exception = nullptr;
};
DayPlan planFor(const SlotValues &weekly, int slot, const Exceptions &list, int64_t localDay);

} // namespace halden::calendar
