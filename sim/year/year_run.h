#pragma once
// A simulated year of one board: a controller whose clock drifts, firing its
// registers by its own clock (the rule is written out here, apart from the
// product's), a host that is on only between a power-on and a power-off, and
// an agent that starts some seconds after each power-on, keeps the clock and
// compiles the wall-clock slot with the product's own functions. Each
// power-on and power-off is compared with the one the slot means in its zone
// (taken from Qt's QDateTime, not from the compiler).
#include "calendar_exceptions.h"
#include "slot_fields.h"
#include "wall_clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halden::year {

struct Case {
    std::string zone;        // IANA name
    std::string slotName;    // "weekdays", ...
    SlotValues slot;
    wall::BoardFrame frame = wall::BoardFrame::Standard;
    double driftPpm = 60;
    bool syncClock = true;
    int agentDelayS = 20;    // from power-on to the agent's first reading
    int year = 2027;
    // Holidays, closures and special hours (slot 1's), as the agent gets
    // them from the desired state.
    calendar::Exceptions exceptions;
};

struct Result {
    int intendedOn = 0, intendedOff = 0;
    int firedOn = 0, firedOff = 0;
    int misses = 0;               // wrong, early, late or missing, within the year
    int64_t worstMissS = 0;       // the largest distance of a power-on or -off from its intended moment
    double largestSkewS = 0;      // the largest skew the agent read while it ran, after its first reading
    double largestWakeSkewS = 0;  // the largest at a first reading after a power-on
    int problems = 0;             // compiles that said the board cannot be kept right
    int closureWakes = 0;         // wakes inside a closure longer than a week, off again within minutes, as planned
    std::vector<std::string> firstMisses;  // a few, for the log
};

Result run(const Case &c);
// A case of the standard slots (by index) in a zone, on the given frame.
Case caseOf(const std::string &zone, size_t slotIndex, wall::BoardFrame frame = wall::BoardFrame::Standard);

// The slots of the simulated year: weekdays 07:30-19:00, the weekend
// 09:00-13:00, every day 06:00-23:30, and weekday nights 01:30-22:00 (across
// midnight in UTC in every zone but UTC).
std::vector<std::pair<std::string, SlotValues>> standardSlots();
// UTC and the zones of the hard cases.
std::vector<std::string> standardZones();

// A year's calendar of exceptions in a zone: the national holidays of
// Germany (Europe/Berlin) or of New South Wales (Australia/Sydney) in 2027,
// a two-week closure in August, special hours (08:00-14:00) on 31 December,
// and one range across a daylight-saving change (Easter in Berlin, closed
// 26-29 March over the 28th; special hours 10:00-15:00 on 1-3 October over
// Sydney's change on the 3rd).
calendar::Exceptions holidays(const std::string &zone);

} // namespace halden::year
