#pragma once
// The controller's clock and when its schedules fire next, as orvelctl
// reports them and as the agent reports them in its state: one computation
// for both. The controller keeps second, minute, hour, day, month and
// year - 2000, binary, UTC. Plain C++, no Qt.
#include "orvel.h"

#include <ctime>
#include <optional>
#include <string>

namespace halden {

// "2026-12-09 21:30:15"
std::string formatClock(const RtcRecord &clock);
// "YYYY-MM-DD HH:MM:SS" or with a "T" between; years 2000-2255.
bool parseClock(const std::string &text, RtcRecord &clock);
RtcRecord clockFromTime(std::time_t t);
// Seconds since 1970 of a clock record, or nothing when its bytes are no date.
std::optional<std::time_t> clockSeconds(const RtcRecord &clock);

// The first moment at or after `now` when HH:MM:00 falls on a day of `days`
// (bit 0 Sunday .. bit 6 Saturday); nothing when no day is active or the
// time is out of range. A time equal to now counts as now.
std::optional<std::time_t> nextFiring(std::time_t now, uint8_t days, uint8_t hour, uint8_t minute);

// What one schedule does next from `now`: its state ("active", "no active
// day", "both times disabled", "time out of range") and the next power-on
// and power-off, each only when enabled and due.
struct NextEvents {
    std::string state;
    bool onEnabled = false, offEnabled = false;
    std::optional<std::time_t> on, off;
};
NextEvents nextEvents(const ScheduleRecord &schedule, std::time_t now);

// A schedule on one line, for tables: "Mon Tue Wed Thu Fri, on 08:30, off
// 18:00"; a time not in force is followed by "disabled".
std::string formatScheduleLine(const ScheduleRecord &schedule);

// "2026-12-14 08:30", UTC; with the week day first: "Mon 2026-12-14 08:30".
std::string formatMoment(std::time_t t, bool withWeekday);
// "Mon"
std::string weekdayOf(std::time_t t);

} // namespace halden
