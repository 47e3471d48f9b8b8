#pragma once
// The rules of time for schedules that mean wall-clock hours in a zone: when
// the next intended power-on and power-off fall, and what the controller's
// registers must hold so that it fires then by its own clock, which knows no
// zone. The zone's rules come through a small seam (offset at a moment, the
// next change), kept apart from the conversion as the tz code keeps zic
// apart from localtime; the programs give it Qt's QTimeZone. Plain C++.
//
// The hard cases, one rule each:
//  - a local time that does not exist (the spring gap) fires at the first
//    minute after the gap (02:30 in a 02:00-03:00 gap fires at 03:00);
//  - one that occurs twice (autumn) fires at the first;
//  - registers are written for each one's own next firing, converted with
//    the offset in force at that firing, the day mask shifted where the
//    converted time falls on another day of the board's clock;
//  - while the board is on (the agent runs), the power-off register holds the
//    next power-off and the power-on register the first power-on after it, so
//    a board that is off across a change wakes right;
//  - one day mask serves both registers: the week's mask shifted when both
//    need the same shift, else only the days of the two next firings, and when
//    even that lets a register fire early the slot is reported as one the
//    board cannot keep.
#include "calendar_exceptions.h"
#include "slot_fields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halden {

class ZoneRules {
public:
    virtual ~ZoneRules() = default;
    // Seconds east of UTC at a moment, and of the zone's standard time (no
    // daylight saving) at that moment.
    virtual int offsetAt(int64_t utc) const = 0;
    virtual int standardOffsetAt(int64_t utc) const = 0;
    // The first moment after `utc` when the offset changes, if any.
    virtual std::optional<int64_t> nextChange(int64_t utc) const = 0;
    virtual std::string name() const = 0;
};

class UtcRules : public ZoneRules {
public:
    int offsetAt(int64_t) const override { return 0; }
    int standardOffsetAt(int64_t) const override { return 0; }
    std::optional<int64_t> nextChange(int64_t) const override { return std::nullopt; }
    std::string name() const override { return "UTC"; }
};

namespace wall {

// The moment a local date and time means in a zone, by the rules above.
int64_t resolve(const ZoneRules &zone, int year, int month, int day, int hour, int minute);

// The first moment strictly after `after` when HH:MM local falls on a local
// day of `days` (bit 0 Sunday); nothing without a day or with a time out of
// range.
std::optional<int64_t> nextLocal(const ZoneRules &zone, int64_t after, uint8_t days, int hour, int minute);

// The first moment strictly after `after` when one edge of slot 1 or 2
// fires by its weekly hours and the exceptions; nothing when none does
// within the longest closure and a week after it.
enum class Edge { On, Off };
std::optional<int64_t> nextEdge(const ZoneRules &zone, int64_t after, const SlotValues &weekly, int slot,
                                const calendar::Exceptions &list, Edge edge);

// "2027-03-29T07:30+02:00"
std::string isoLocal(const ZoneRules &zone, int64_t utc);

// What the controller's registers must hold for a wall-clock slot.
struct Compiled {
    ScheduleRecord record{};
    // The intended next power-on and power-off (UTC) the registers serve.
    std::optional<int64_t> nextOn, nextOff;
    // Compile again by then (an hour at most; a minute after the first
    // firing the registers serve).
    int64_t validUntil = 0;
    // Empty, or why the board cannot be kept right with this slot.
    std::string problem;
    // A closure longer than a week (exceptions): one weekly register cannot
    // reach a power-on more than six days after the power-off, so the board
    // wakes on its weekday within the closure (nextOn), and a board awake on
    // a closed day of such a closure goes off ten minutes later (nextOff);
    // intendedOn is the power-on after the closure, and `note` says so.
    std::optional<int64_t> intendedOn;
    std::string note;
};

// How long a board woken on a closed day of a long closure stays on: time
// to start, report its state and take what is waiting for it.
constexpr int64_t kClosureStaySeconds = 10 * 60;

// The controller's clock against UTC: its offset now, in seconds, as
// measured (its frame and its error alike), and how fast that grows (its
// drift, in parts per million), so that a register meant for days ahead is
// written for the clock as it will read then.
struct BoardClock {
    int64_t offset = 0;
    double driftPpm = 0;
    int64_t offsetAt(int64_t now, int64_t utc) const;
};

// `intent` in the zone's wall-clock hours; `now` UTC. A slot without a day or
// with both times off is written as given: nothing fires.
// With exceptions, for slot 1 or 2: each register for its next firing by
// them (special hours written for their day only, then the weekly ones).
Compiled compileSlot(const SlotValues &intent, const ZoneRules &zone, int64_t now, const BoardClock &board,
                     const calendar::Exceptions &list = {}, int slot = 1);
inline Compiled compileSlot(const SlotValues &intent, const ZoneRules &zone, int64_t now, int64_t boardOffset)
{
    return compileSlot(intent, zone, now, BoardClock{boardOffset, 0});
}

// The board's clock frame the agent keeps it in when it sets it: UTC, or the
// zone's standard time (no daylight-saving steps), where only slots near
// midnight cross a day.
enum class BoardFrame { Utc, Standard };
int64_t frameOffset(BoardFrame frame, const ZoneRules &zone, int64_t utc);

} // namespace wall
} // namespace halden
