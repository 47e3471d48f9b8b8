/*
 * Builds the `schedule next` report by asking halden::nextEvents for each of the four schedule
 * records' next power-on and power-off moments after the board's clock. For each schedule it
 * writes either its state or one line per enabled event, and it collects every dated event. The
 * earliest of those becomes the "next" line. Text and JSON are assembled side by side in a single
 * pass, and the JSON replaces the text only when asked for. With a zone, each board moment is
 * first turned into UTC by boardMomentUtc and then shown as a local time.
 */
#include "next_wake.h"

#include "board_time.h"
#include "json_text.h"
#include "schedule_syntax.h"

#include <vector>

namespace orvelctl {

namespace {

using halden::formatClock;
using halden::formatMoment;
using halden::weekdayOf;

// One dated power event, pooled across all schedules so the earliest can be picked.
struct Event {
    int schedule;
    const char *kind; // "on" or "off"
    std::time_t at;
};

} // namespace

// Board time is UTC plus the frame offset. The offset is first read at the board moment itself,
// then read again at the resulting UTC guess. Example: with a 3600-second offset, board 10:00
// gives a guess of 09:00, the offset there is still 3600, so the result is 09:00 UTC.
int64_t boardMomentUtc(int64_t board, const halden::ZoneRules &zone, halden::wall::BoardFrame frame)
{
    // The frame's offset barely moves over the moment it is read at.
    return board - halden::wall::frameOffset(frame, zone, board - halden::wall::frameOffset(frame, zone, board));
}

bool nextWakeReport(const RtcRecord &clock, const ScheduleRecord (&schedules)[4], bool json, std::string &text,
                    std::string &error, const halden::ZoneRules *zone, halden::wall::BoardFrame frame)
{
    // Yields an empty string without a zone, and callers only use it when a zone is set.
    auto local = [&](std::time_t board) {
        return zone ? halden::wall::isoLocal(*zone, boardMomentUtc(int64_t(board), *zone, frame)) : std::string();
    };
    // Empty when the clock's fields do not form a valid date, and then no report is made at all.
    const std::optional<std::time_t> now = halden::clockSeconds(clock);
    if (!now) {
        error = "the board's clock holds no valid date (" + formatClock(clock) + ")";
        return false;
    }
    std::vector<Event> all;
    std::string lines = "board clock: " + weekdayOf(*now) + " " + formatClock(clock) + "\n";
    std::string items;
    for (int i = 0; i < 4; ++i) {
        const ScheduleRecord &r = schedules[i];
        const int n = i + 1;
        const std::string name = "schedule " + std::to_string(n);
        const halden::NextEvents next = halden::nextEvents(r, *now);
        const std::string &state = next.state;
        // Only these two states get per-event lines; any other state is printed as a reason on its
        // own line. An out-of-range time has no date, so eventLine prints the raw hour and minute
        // instead.
        const bool timesApply = state == "active" || state == "time out of range";
        const bool onEnabled = next.onEnabled, offEnabled = next.offEnabled;
        const std::optional<std::time_t> &on = next.on, &off = next.off;
        // "schedule 3: power on  Mon 2026-12-14 08:30", or why there is no date.
        auto eventLine = [&](const char *label, const std::optional<std::time_t> &at, uint8_t hour, uint8_t minute) {
            return name + ": " + label + " "
                + (at ? formatMoment(*at, true) + (zone ? " = " + local(*at) + " " + zone->name() : "")
                      : "time out of range (" + halden::formatTime(hour, minute) + ")")
                + "\n";
        };
        if (!timesApply)
            lines += name + ": " + state + "\n";
        if (timesApply && onEnabled)
            lines += eventLine("power on ", on, r.onHour, r.onMinute);
        if (timesApply && offEnabled)
            lines += eventLine("power off", off, r.offHour, r.offMinute);
        if (on)
            all.push_back({n, "on", *on});
        if (off)
            all.push_back({n, "off", *off});
        auto jsonMoment = [&](const std::optional<std::time_t> &t) {
            return t ? "{\"at\":" + jsonString(formatMoment(*t, false)) + ",\"weekday\":" + jsonString(weekdayOf(*t))
                    + (zone ? ",\"local\":" + jsonString(local(*t)) : std::string()) + "}"
                     : std::string("null");
        };
        items += std::string(items.empty() ? "" : ",") + "{\"schedule\":" + std::to_string(n)
            + ",\"state\":" + jsonString(state) + ",\"powerOn\":" + jsonMoment(on) + ",\"powerOff\":" + jsonMoment(off)
            + "}";
    }
    // The comparison is strict, so on a tie the first pushed event wins: the lower schedule
    // number, and "on" before "off".
    const Event *first = nullptr;
    for (const Event &e : all)
        if (!first || e.at < first->at)
            first = &e;
    if (first)
        lines += "next: power " + std::string(first->kind) + " of schedule " + std::to_string(first->schedule) + " at "
            + formatMoment(first->at, true) + (zone ? " = " + local(first->at) + " " + zone->name() : "") + "\n";
    else
        lines += "next: nothing is scheduled\n";
    // The text lines are built even for JSON; here they are either returned or dropped.
    if (!json) {
        text = lines;
        return true;
    }
    text = "{\"clock\":" + jsonString(formatClock(clock)) + ",\"schedules\":[" + items + "],\"next\":"
        + (first ? "{\"schedule\":" + std::to_string(first->schedule) + ",\"event\":" + jsonString(first->kind)
                       + ",\"at\":" + jsonString(formatMoment(first->at, false)) + ",\"weekday\":"
                       + jsonString(weekdayOf(first->at)) + "}"
                 : std::string("null"))
        + "}\n";
    return true;
}

} // namespace orvelctl
