#include "year_run.h"

#include "board_clock_keeper.h"
#include "zone_rules_qt.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace halden::year {

namespace {

const double kNever = std::numeric_limits<double>::infinity();
const double kDayS = 86400;
// A power-on or -off this far from its moment is another local time: the
// controller holds whole minutes (half a minute either way once its drift is
// written in) and the keeper lets its clock be 2 s off.
const double kMissS = 32;

// The controller's clock: it reads base + t, gaining `rate` per second since
// it was last written.
struct BoardClockModel {
    double base = 0, written = 0, rate = 0;
    double read(double t) const { return t + base + rate * (t - written); }
    void write(double t, double value)
    {
        base = value - t;
        written = t;
    }
    // The true moment at which it reads `value`.
    double when(double value) const { return (value - base + rate * written) / (1 + rate); }
};

// The controller's rule: a register fires when its clock turns HH:MM:00 on a
// day of the mask (bit 0 Sunday; 1970-01-01 was a Thursday).
double nextFiring(const BoardClockModel &clock, double after, uint8_t mask, int hour, int minute)
{
    if (!(mask & 0x7F) || hour > 23 || minute > 59)
        return kNever;
    const double now = clock.read(after);
    const long long day = (long long)std::floor(now / kDayS);
    for (long long d = day; d <= day + 8; ++d) {
        const int weekday = int(((d + 4) % 7 + 7) % 7);
        if (!(mask & (1u << weekday)))
            continue;
        const double at = double(d) * kDayS + hour * 3600 + minute * 60;
        if (at > now)
            return clock.when(at);
    }
    return kNever;
}

struct Event {
    bool on;
    double at;
};

QDate qdate(const civil::Date &d)
{
    return QDate(d.year, d.month, d.day);
}

// The calendar's entry on a day, read with Qt's dates.
const calendar::Exception *entryOn(const Case &c, const QDate &d)
{
    for (const calendar::Exception &e : c.exceptions)
        if (d >= qdate(e.from) && d <= qdate(e.to))
            return &e;
    return nullptr;
}

// The moments the slot means, by Qt's own reading of the zone and the
// calendar's plain words: a closed day has no power-on, so none of its
// slots' power-offs happens either (the board is off; no standard slot is on
// across local midnight); a day of special hours has those, whatever the week.
std::vector<Event> intended(const Case &c, const QTimeZone &tz)
{
    std::vector<Event> out;
    const QDate first(c.year, 1, 1), last(c.year, 12, 31);
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        const int weekday = d.dayOfWeek() % 7;
        std::optional<QTime> on, off;
        if (c.slot.activeDay & (1u << weekday)) {
            if (c.slot.pwrOnEnable)
                on = QTime(c.slot.pwrOnHour, c.slot.pwrOnMinute);
            if (c.slot.pwrOffEnable)
                off = QTime(c.slot.pwrOffHour, c.slot.pwrOffMinute);
        }
        if (const calendar::Exception *e = entryOn(c, d)) {
            if (e->closed) {
                on.reset();
                off.reset();
            } else if (e->slot1) {
                on = e->slot1->on ? std::optional<QTime>(QTime(*e->slot1->on / 60, *e->slot1->on % 60)) : std::nullopt;
                off = e->slot1->off ? std::optional<QTime>(QTime(*e->slot1->off / 60, *e->slot1->off % 60))
                                    : std::nullopt;
            }
        }
        if (on)
            out.push_back({true, double(QDateTime(d, *on, tz).toSecsSinceEpoch())});
        if (off)
            out.push_back({false, double(QDateTime(d, *off, tz).toSecsSinceEpoch())});
    }
    return out;
}

std::string localText(const QTimeZone &tz, double t)
{
    return QDateTime::fromSecsSinceEpoch(qint64(std::floor(t)), tz).toString(Qt::ISODate).toStdString();
}

} // namespace

Result run(const Case &c)
{
    Result r;
    const QTimeZone tz(c.zone.c_str());
    const QtZoneRules zone(tz);
    const std::vector<Event> meant = intended(c, tz);
    const double yearStart = double(QDateTime(QDate(c.year, 1, 1), QTime(0, 0), tz).toSecsSinceEpoch());
    const double yearEnd = double(QDateTime(QDate(c.year + 1, 1, 1), QTime(0, 0), tz).toSecsSinceEpoch());

    BoardClockKeeper::Options options;
    options.sync = c.syncClock;
    options.frame = c.frame;
    BoardClockKeeper keeper(options);

    // Two weeks before the year: the board is on, its clock right in its
    // frame, its registers empty; the agent is starting. By the new year the
    // board follows its slot and the keeper knows the drift.
    double t = yearStart - 14 * kDayS;
    BoardClockModel clock;
    clock.rate = c.driftPpm * 1e-6;
    clock.write(t, t + double(keeper.target(int64_t(t), zone)) - double(int64_t(t)));
    ScheduleRecord registers{};
    bool on = true;
    double agentStart = t + c.agentDelayS, nextCompile = kNever, nextRead = kNever;
    bool agentUp = false;
    wall::Compiled compiled;
    std::vector<Event> happened;

    auto frameSkew = [&](double at) {
        return clock.read(at) - (at + double(wall::frameOffset(c.frame, zone, int64_t(at))));
    };
    auto compile = [&](double at) {
        const int64_t now = int64_t(std::floor(at));
        const std::optional<wall::BoardClock> board = keeper.boardClock();
        compiled = wall::compileSlot(c.slot, zone, now,
                                     board ? *board : wall::BoardClock{int64_t(std::floor(clock.read(at))) - now, 0},
                                     c.exceptions, 1);
        registers = compiled.record;
        if (!compiled.problem.empty())
            ++r.problems;
        nextCompile = double(compiled.validUntil);
    };
    auto readClock = [&](double at, bool first) {
        const int64_t now = int64_t(std::floor(at));
        std::vector<int64_t> firings;
        if (compiled.nextOn)
            firings.push_back(*compiled.nextOn);
        if (compiled.nextOff)
            firings.push_back(*compiled.nextOff);
        const double skew = std::fabs(frameSkew(at));
        if (at >= yearStart && at < yearEnd)
            (first ? r.largestWakeSkewS : r.largestSkewS) = std::max(first ? r.largestWakeSkewS : r.largestSkewS, skew);
        const BoardClockKeeper::Verdict v =
            keeper.read(now, int64_t(std::floor(clock.read(at))), true, zone, firings);
        nextRead = at + BoardClockKeeper::kReadPeriodS;
        if (v.setNow) {
            clock.write(at, at + double(wall::frameOffset(c.frame, zone, now)));
            keeper.wasSet(now, zone);
            return true;
        }
        return first;
    };

    const double end = yearEnd + kDayS;
    while (t < end) {
        if (on) {
            const double off = slot::offEnabled(registers)
                ? nextFiring(clock, t, registers.activeDays, registers.offHour, registers.offMinute)
                : kNever;
            const double agentNext = agentUp ? std::min(nextCompile, nextRead) : agentStart;
            if (off <= agentNext) {
                t = off;
                on = false;
                agentUp = false;
                happened.push_back({false, t});
                continue;
            }
            t = agentNext;
            if (!agentUp) {
                agentUp = true;
                readClock(t, true);
                compile(t);
            } else if (t == nextRead) {
                if (readClock(t, false))
                    compile(t);
            } else {
                compile(t);
            }
        } else {
            const double wake = slot::onEnabled(registers)
                ? nextFiring(clock, t, registers.activeDays, registers.onHour, registers.onMinute)
                : kNever;
            if (wake == kNever)
                break;
            t = wake;
            on = true;
            agentStart = t + c.agentDelayS;
            happened.push_back({true, t});
        }
    }

    auto note = [&](const std::string &line) {
        ++r.misses;
        if (r.firstMisses.size() < 5)
            r.firstMisses.push_back(line);
    };
    // A weekly register cannot wait more than a week: where the calendar
    // leaves the board off longer (a closure), it wakes inside that span and
    // goes off again once the agent has run its few minutes. Such a wake,
    // and only such, is planned; neither edge counts as a miss.
    std::vector<bool> planned(happened.size(), false);
    for (size_t i = 0; i + 1 < happened.size(); ++i) {
        const Event &e = happened[i], &next = happened[i + 1];
        if (!e.on || next.on || next.at - e.at > c.agentDelayS + wall::kClosureStaySeconds + 90)
            continue;
        double offBefore = -kNever, onAfter = kNever;
        for (const Event &m : meant) {
            if (!m.on && m.at < e.at)
                offBefore = std::max(offBefore, m.at);
            if (m.on && m.at > e.at - kMissS)
                onAfter = std::min(onAfter, m.at);
        }
        if (onAfter - offBefore > 6 * kDayS && onAfter - e.at > kMissS) {
            planned[i] = planned[i + 1] = true;
            if (e.at >= yearStart && e.at < yearEnd)
                ++r.closureWakes;
        }
    }
    for (size_t i = 0; i < happened.size(); ++i) {
        const Event &e = happened[i];
        if (e.at < yearStart || e.at >= yearEnd || planned[i])
            continue;
        (e.on ? r.firedOn : r.firedOff)++;
        double nearest = kNever;
        for (const Event &m : meant)
            if (m.on == e.on)
                nearest = std::min(nearest, std::fabs(m.at - e.at));
        if (nearest != kNever)
            r.worstMissS = std::max(r.worstMissS, int64_t(std::llround(nearest)));
        if (nearest >= kMissS)
            note(std::string(e.on ? "power-on" : "power-off") + " at " + localText(tz, e.at) + " meant by nothing");
    }
    for (const Event &m : meant) {
        (m.on ? r.intendedOn : r.intendedOff)++;
        const bool met = std::any_of(happened.begin(), happened.end(), [&](const Event &e) {
            return e.on == m.on && std::fabs(e.at - m.at) < kMissS;
        });
        if (!met)
            note(std::string(m.on ? "power-on" : "power-off") + " meant at " + localText(tz, m.at) + " did not happen");
    }
    return r;
}

std::vector<std::pair<std::string, SlotValues>> standardSlots()
{
    using slot::bothOn;
    return {{"weekdays", bothOn(0x3E, 7, 30, 19, 0)},
            {"weekend", bothOn(0x41, 9, 0, 13, 0)},
            {"every day", bothOn(0x7F, 6, 0, 23, 30)},
            {"weekday nights", bothOn(0x3E, 1, 30, 22, 0)}};
}

Case caseOf(const std::string &zone, size_t slotIndex, wall::BoardFrame frame)
{
    Case c;
    c.zone = zone;
    const auto standard = standardSlots();
    c.slotName = standard.at(slotIndex).first;
    c.slot = standard.at(slotIndex).second;
    c.frame = frame;
    return c;
}

calendar::Exceptions holidays(const std::string &zone)
{
    auto closed = [](const char *from, const char *to, const char *note) {
        calendar::Exception e;
        e.from = *calendar::parseDate(from);
        e.to = *calendar::parseDate(to);
        e.closed = true;
        e.note = note;
        return e;
    };
    auto special = [](const char *from, const char *to, int on, int off, const char *note) {
        calendar::Exception e;
        e.from = *calendar::parseDate(from);
        e.to = *calendar::parseDate(to);
        e.slot1 = calendar::Hours{on, off};
        e.note = note;
        return e;
    };
    if (zone == "Europe/Berlin")
        return {closed("2027-01-01", "2027-01-01", "Neujahr"),
                closed("2027-03-26", "2027-03-29", "Ostern"),
                closed("2027-05-06", "2027-05-06", "Himmelfahrt"),
                closed("2027-05-17", "2027-05-17", "Pfingstmontag"),
                closed("2027-08-02", "2027-08-15", "Betriebsferien"),
                closed("2027-12-24", "2027-12-26", "Weihnachten"),
                special("2027-12-31", "2027-12-31", 8 * 60, 14 * 60, "Silvester")};
    if (zone == "Australia/Sydney")
        return {closed("2027-01-01", "2027-01-01", "New Year's Day"),
                closed("2027-01-26", "2027-01-26", "Australia Day"),
                closed("2027-03-26", "2027-03-29", "Easter"),
                closed("2027-06-14", "2027-06-14", "King's Birthday"),
                closed("2027-08-02", "2027-08-15", "works"),
                special("2027-10-01", "2027-10-03", 10 * 60, 15 * 60, "long weekend"),
                closed("2027-10-04", "2027-10-04", "Labour Day"),
                closed("2027-12-25", "2027-12-28", "Christmas"),
                special("2027-12-31", "2027-12-31", 8 * 60, 14 * 60, "New Year's Eve")};
    return {};
}

std::vector<std::string> standardZones()
{
    return {"UTC", "Europe/Berlin", "Australia/Sydney", "Australia/Lord_Howe", "Asia/Kolkata", "Pacific/Chatham",
            "America/Sao_Paulo"};
}

} // namespace halden::year
