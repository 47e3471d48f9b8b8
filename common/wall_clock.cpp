#include "wall_clock.h"

#include "board_time.h"
#include "civil_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace halden::wall {

namespace {

int64_t floorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The day mask moved by whole days (+1: Sunday's bit becomes Monday's).
uint8_t rotate(uint8_t days, int shift)
{
    uint8_t out = 0;
    for (int d = 0; d < 7; ++d)
        if (days & (1u << d))
            out |= uint8_t(1u << (((d + shift) % 7 + 7) % 7));
    return out;
}

int64_t localDay(const ZoneRules &zone, int64_t utc)
{
    return civil::dayOf(utc + zone.offsetAt(utc));
}

// A moment on the board's clock, to the minute the controller can hold.
int64_t boardMinute(int64_t utc, int64_t boardOffset)
{
    return floorDiv(utc + boardOffset + 30, 60) * 60;
}

const int64_t kHour = 3600;

} // namespace

int64_t resolve(const ZoneRules &zone, int year, int month, int day, int hour, int minute)
{
    civil::DateTime t;
    t.date = {year, month, day};
    t.hour = hour;
    t.minute = minute;
    const int64_t local = civil::join(t);
    // Every offset in force near that local time is a candidate.
    std::set<int> offsets{zone.offsetAt(local - civil::kDay), zone.offsetAt(local + civil::kDay)};
    for (int o : std::set<int>(offsets))
        offsets.insert(zone.offsetAt(local - o));
    std::optional<int64_t> first;
    for (int o : offsets) {
        const int64_t at = local - o;
        if (at + zone.offsetAt(at) == local && (!first || at < *first))
            first = at;
    }
    if (first)
        return *first;  // the only one, or the first of two (autumn)
    // In a gap: the change that opened it, which is the first minute after.
    const int64_t earliest = local - *offsets.rbegin();
    const std::optional<int64_t> change = zone.nextChange(earliest - 1);
    if (change)
        return floorDiv(*change + 59, 60) * 60;
    return local - *offsets.begin();
}

std::optional<int64_t> nextLocal(const ZoneRules &zone, int64_t after, uint8_t days, int hour, int minute)
{
    if ((days & slot::kEveryDay) == 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    const int64_t today = localDay(zone, after);
    for (int64_t d = today - 1; d <= today + 8; ++d) {
        if (!(days & (1u << civil::weekdayOfDays(d))))
            continue;
        const civil::Date date = civil::dateFromDays(d);
        const int64_t at = resolve(zone, date.year, date.month, date.day, hour, minute);
        if (at > after)
            return at;
    }
    return std::nullopt;
}

std::optional<int64_t> nextEdge(const ZoneRules &zone, int64_t after, const SlotValues &weekly, int slot,
                                const calendar::Exceptions &list, Edge edge)
{
    const int64_t today = localDay(zone, after);
    for (int64_t d = today - 1; d <= today + calendar::kMaxRangeDays + 8; ++d) {
        const calendar::DayPlan plan = calendar::planFor(weekly, slot, list, d);
        const std::optional<int> minutes = edge == Edge::On ? plan.on : plan.off;
        if (!minutes || *minutes < 0 || *minutes >= 24 * 60)
            continue;
        const civil::Date date = civil::dateFromDays(d);
        const int64_t at = resolve(zone, date.year, date.month, date.day, *minutes / 60, *minutes % 60);
        if (at > after)
            return at;
    }
    return std::nullopt;
}

std::string isoLocal(const ZoneRules &zone, int64_t utc)
{
    const int offset = zone.offsetAt(utc);
    const civil::DateTime t = civil::split(utc + offset);
    const int magnitude = offset < 0 ? -offset : offset;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d%c%02d:%02d", t.date.year, t.date.month, t.date.day,
                  t.hour, t.minute, offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    return buf;
}

int64_t BoardClock::offsetAt(int64_t now, int64_t utc) const
{
    return offset + int64_t(std::llround(driftPpm * 1e-6 * double(utc - now)));
}

Compiled compileSlot(const SlotValues &intent, const ZoneRules &zone, int64_t now, const BoardClock &board,
                     const calendar::Exceptions &list, int slotNumber)
{
    Compiled c;
    c.record = slot::record(intent);
    c.validUntil = now + kHour;
    const uint8_t days = uint8_t(intent.activeDay & slot::kEveryDay);
    // Special hours may fire on days the week leaves out, or with an edge
    // the week has off.
    bool special = false;
    for (const calendar::Exception &e : list)
        special = special || e.hours(slotNumber).has_value();
    bool on = intent.pwrOnEnable, off = intent.pwrOffEnable;
    if (!special && (!days || (!on && !off)))
        return c;
    if (list.empty()) {
        if (off)
            c.nextOff = nextLocal(zone, now, days, intent.pwrOffHour, intent.pwrOffMinute);
        if (on)
            c.nextOn = nextLocal(zone, off && c.nextOff ? *c.nextOff : now, days, intent.pwrOnHour, intent.pwrOnMinute);
    } else {
        const bool timesInRange = intent.pwrOnHour < 24 && intent.pwrOnMinute < 60 && intent.pwrOffHour < 24
                                  && intent.pwrOffMinute < 60;
        if (timesInRange) {
            const int64_t kWeek = 7 * civil::kDay, kLongest = 6 * civil::kDay;
            c.nextOff = nextEdge(zone, now, intent, slotNumber, list, Edge::Off);
            // Awake outside the hours the slot means, with its next power-on
            // more than six days away (a wake of the rule below, or switched
            // on by hand in a closure): off again soon, through the
            // power-off register. Inside its hours (the last day before a
            // closure) it stays on until they end.
            const auto intended = nextEdge(zone, now, intent, slotNumber, list, Edge::On);
            if (intended && *intended - now > kLongest && (!c.nextOff || *c.nextOff > now + kClosureStaySeconds)) {
                // The last firing of an edge up to now, within the past week.
                const auto last = [&](Edge edge) {
                    std::optional<int64_t> found;
                    for (auto e = nextEdge(zone, now - 8 * civil::kDay, intent, slotNumber, list, edge); e && *e <= now;
                         e = nextEdge(zone, *e, intent, slotNumber, list, edge))
                        found = e;
                    return found;
                };
                const std::optional<int64_t> lastOn = last(Edge::On), lastOff = last(Edge::Off);
                const bool withinHours = lastOn && (!lastOff || *lastOff < *lastOn);
                if (!withinHours)
                    c.nextOff = now + kClosureStaySeconds;
            }
            const int64_t from = c.nextOff ? *c.nextOff : now;
            c.nextOn = nextEdge(zone, from, intent, slotNumber, list, Edge::On);
            // A register fires within a week of the power-off: the wake its
            // weekday gives inside the closure, the closest to that power-on.
            if (c.nextOn && *c.nextOn - from > kLongest) {
                int64_t wake = *c.nextOn;
                while (wake - kWeek > from)
                    wake -= kWeek;
                if (wake != *c.nextOn) {
                    c.intendedOn = c.nextOn;
                    c.nextOn = wake;
                    c.note = "closed until " + isoLocal(zone, *c.intendedOn) + ": wakes at " + isoLocal(zone, wake)
                             + " and powers off again " + std::to_string(kClosureStaySeconds / 60)
                             + " minutes later";
                }
            }
        }
        // An edge that no day fires is left off in the registers.
        on = c.nextOn.has_value();
        off = c.nextOff.has_value();
        c.record.enableFlags = slot::enableFlags(on, off);
        if (!on && !off)
            return c;
    }
    if ((on && !c.nextOn) || (off && !c.nextOff)) {
        c.problem = "a time is out of range";
        return c;
    }
    if (on && off && intent.pwrOnHour == intent.pwrOffHour && intent.pwrOnMinute == intent.pwrOffMinute)
        c.problem = "its power-on and power-off are the same minute: it leaves no moment on";

    // Each register for its own next firing, on the board's clock: its
    // minute there, how many days that is from the local day, its weekday.
    int shiftOn = 0, shiftOff = 0;
    int64_t bOn = 0, bOff = 0;
    uint8_t minimal = 0;
    auto place = [&](int64_t utc, uint8_t &hour, uint8_t &minute, int64_t &atBoard, int &shift) {
        atBoard = boardMinute(utc, board.offsetAt(now, utc));
        const civil::DateTime t = civil::split(atBoard);
        hour = uint8_t(t.hour);
        minute = uint8_t(t.minute);
        shift = int(civil::dayOf(atBoard) - localDay(zone, utc));
        minimal |= uint8_t(1u << civil::weekdayOfDays(civil::dayOf(atBoard)));
    };
    if (on)
        place(*c.nextOn, c.record.onHour, c.record.onMinute, bOn, shiftOn);
    if (off)
        place(*c.nextOff, c.record.offHour, c.record.offMinute, bOff, shiftOff);

    // While the board is on (as it is whenever this runs), the first power-off
    // must be the intended one; once it is off, the first power-on. A
    // power-on firing while it is on, or a power-off while it is off, does
    // nothing.
    const int64_t boardNow = now + board.offset;
    auto serves = [&](uint8_t mask) {
        if (off) {
            const auto f = nextFiring(std::time_t(boardNow + 1), mask, c.record.offHour, c.record.offMinute);
            if (!f || int64_t(*f) != bOff)
                return false;
        }
        if (on) {
            const int64_t from = off ? bOff + 1 : boardNow + 1;
            const auto f = nextFiring(std::time_t(from), mask, c.record.onHour, c.record.onMinute);
            if (!f || int64_t(*f) != bOn)
                return false;
        }
        return true;
    };
    const uint8_t weekly = on && off ? uint8_t(rotate(days, shiftOn) | rotate(days, shiftOff))
                                     : rotate(days, on ? shiftOn : shiftOff);
    if (serves(weekly)) {
        c.record.activeDays = weekly;
    } else {
        c.record.activeDays = minimal;
        if (!serves(minimal) && c.problem.empty())
            c.problem = "its power-on and power-off need other days on the board's clock than one day mask gives";
    }
    const int64_t firstFiring = off ? *c.nextOff : *c.nextOn;
    c.validUntil = std::min(c.validUntil, firstFiring + 60);
    return c;
}

int64_t frameOffset(BoardFrame frame, const ZoneRules &zone, int64_t utc)
{
    return frame == BoardFrame::Utc ? 0 : zone.standardOffsetAt(utc);
}

} // namespace halden::wall
