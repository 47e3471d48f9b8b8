// B12: a simulated year of wall-clock slots on a board whose clock drifts
// 60 ppm, per zone: power-ons and power-offs at another local time than
// meant (held to none), the furthest one from its moment (held to what the
// controller can hold: its whole minute, half a minute either way, and the
// 2 s the clock may be off), and the largest skew the agent let its clock
// reach while it ran (held to the 2 s the clock is kept within). The board's
// firing rule and the intended moments are the simulation's own; the
// compiler and the clock keeper are the agent's.
#include "benchmarks.h"

#include "year_run.h"

#include <algorithm>
#include <cstdio>

namespace halden::bench {

namespace {

// The yardsticks, from what the controller and the clock are required to do.
const double kHalfMinuteAndSkewS = 32;
const double kKeptWithinS = 2;

std::string idOf(const std::string &zone)
{
    std::string id = zone.substr(zone.rfind('/') + 1);
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return id;
}

// The year of the four standard slots in a zone, added up; each miss's
// line goes to `misses`.
struct ZoneYear {
    int missed = 0, meant = 0, problems = 0, wakes = 0;
    double furthest = 0, largest = 0, atWake = 0;
};

ZoneYear runSlots(const std::string &zone, const calendar::Exceptions &exceptions, Figure &misses)
{
    ZoneYear y;
    for (const auto &[name, slot] : year::standardSlots()) {
        year::Case c;
        c.zone = zone;
        c.slotName = name;
        c.slot = slot;
        c.exceptions = exceptions;
        const year::Result r = year::run(c);
        y.missed += r.misses;
        y.meant += r.intendedOn + r.intendedOff;
        y.problems += r.problems;
        y.wakes += r.closureWakes;
        y.furthest = std::max(y.furthest, double(r.worstMissS));
        y.largest = std::max(y.largest, r.largestSkewS);
        y.atWake = std::max(y.atWake, r.largestWakeSkewS);
        for (const std::string &line : r.firstMisses)
            misses.fail(name + ": " + line);
    }
    if (y.problems > 0)
        misses.fail(std::to_string(y.problems) + " compiles said the board cannot be kept right");
    return y;
}

// The misses held to none of those meant, the furthest to what the
// controller can hold.
void holdYear(const ZoneYear &y, const std::string &meantName, Figure &misses, Figure &worst)
{
    misses.median = y.missed;
    misses.peerName = meantName;
    misses.peer = y.meant;
    misses.maxRatio = 0;
    misses.maxValue = 0;
    worst.median = y.furthest;
    worst.peerName = "the controller's minute: half either way, and 2 s of skew";
    worst.peer = kHalfMinuteAndSkewS;
    worst.maxRatio = 1.0;
}

} // namespace

void simulatedYear(const Counts &, Report &report)
{
    for (const std::string &zone : year::standardZones()) {
        const std::string id = "B12." + idOf(zone);
        Figure &misses = report.declare(id + ".misses", "2027 in " + zone + ": power-ons and -offs at another "
                                        "local time than meant, four slots", "count");
        Figure &worst = report.declare(id + ".worst", "2027 in " + zone + ": the furthest power-on or -off "
                                       "from its moment", "s");
        Figure &skew = report.declare(id + ".skew", "2027 in " + zone + ": the largest skew of the board's "
                                      "clock while the agent ran", "s");
        const ZoneYear y = runSlots(zone, {}, misses);
        holdYear(y, "power-ons and -offs meant", misses, worst);
        worst.note = "the drift of a weekend off (60 ppm) is written into the registers; a register holds whole minutes";
        char text[96];
        std::snprintf(text, sizeof text, "up to %.1f s at the first reading after a power-on, set at once", y.atWake);
        skew.median = y.largest;
        skew.peerName = "the 2 s the clock is kept within";
        skew.peer = kKeptWithinS;
        // Readings ten minutes apart add 0.04 s at 60 ppm to a skew just under 2 s.
        skew.maxRatio = 1.05;
        skew.note = text;
    }

    // The same year with each zone's calendar of holidays, a two-week closure,
    // special hours and a range across a daylight-saving change.
    for (const std::string zone : {"Europe/Berlin", "Australia/Sydney"}) {
        const std::string id = "B12.holidays." + idOf(zone);
        Figure &misses = report.declare(id + ".misses", "2027 in " + zone + " with its holidays: power-ons and "
                                        "-offs other than the calendar means, four slots", "count");
        Figure &worst = report.declare(id + ".worst", "2027 in " + zone + " with its holidays: the furthest "
                                       "power-on or -off from its moment", "s");
        const ZoneYear y = runSlots(zone, year::holidays(zone), misses);
        holdYear(y, "power-ons and -offs the calendar means", misses, worst);
        misses.note = std::to_string(y.wakes) + " planned wakes inside the two-week closure (off again within minutes)";
    }

    // Why the board's clock keeps the zone's standard time by default.
    Figure &utc = report.declare("B12.sydney.utcclock", "2027 in Australia/Sydney, weekdays, the board's clock on "
                                 "UTC: power-ons and -offs at another local time", "count");
    const year::Result r = year::run(year::caseOf("Australia/Sydney", 0, wall::BoardFrame::Utc));
    utc.median = r.misses;
    utc.peerName = "power-ons and -offs meant";
    utc.peer = r.intendedOn + r.intendedOff;
    utc.reportedOnly = "why the default frame is the zone's standard time: one day mask cannot serve 07:30 "
                       "(21:30 UTC the day before) and 19:00 (09:00 UTC)";
}

} // namespace halden::bench
