/*
 * Judges from a board's published history whether it is online, asleep or has missed a power edge,
 * by working out its scheduled firings as UTC moments. SlotTimes finds a slot's firings in one of
 * three ways: a zone with calendar exceptions, a zone with weekly hours only, or the board's own
 * clock shifted by its offset from UTC. nextScheduled and lastScheduled take the earliest or
 * latest result over both slots. judgeBoard takes the schedule from the last online state,
 * compares it with when the board came online or went away, picks one condition, and adds clock
 * and schedule flags that raise severity to at least 1. The moment helpers render times in the
 * board's zone or in UTC.
 */
#include "board_condition.h"

#include "board_time.h"
#include "slot_fields.h"
#include "wall_clock.h"
#include "zone_rules_qt.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace fleet {

namespace {

const qint64 kDay = 24 * 3600;

// Each condition has one row. conditionInfo scans the rows in order and falls back to the last
// row, Offline.
const ConditionInfo kConditions[] = {
    {Condition::Online, "online", "online", 0, 0},
    {Condition::Asleep, "asleep", "asleep", 0, 1},
    {Condition::MissedWakeUp, "missed-wake-up", "MISSED WAKE-UP", 2, 2},
    {Condition::WokeLate, "woke-late", "woke late", 1, 3},
    {Condition::DidNotPowerOff, "did-not-power-off", "NOT POWERED OFF", 2, 4},
    {Condition::WentOffEarly, "went-off-early", "went off early", 1, 5},
    {Condition::Offline, "offline", "offline", 1, 6},
};

// One slot's firings of one kind, as UTC moments.
class SlotTimes {
public:
    SlotTimes(const BoardState &state, qint64 receivedAt, int slot, bool powerOn,
              const halden::calendar::Exceptions *exceptions)
        : slot_(slot), powerOn_(powerOn)
    {
        const SlotState &s = slot == 1 ? state.slot1 : state.slot2;
        const SlotNext &next = slot == 1 ? state.next1 : state.next2;
        weekly_ = halden::slot::values(s.record);
        // Exceptions reach only a slot kept in a zone (the agent compiles those).
        if (s.known && exceptions && !exceptions->empty() && !next.zone.isEmpty()) {
            zone_ = halden::sharedZoneRules(next.zone);
            exceptions_ = exceptions;
            valid_ = zone_ != nullptr;
            return;
        }
        // Without that path, a slot that is unknown, has no active day, or has this edge disabled
        // stays invalid and yields no firings.
        if (!s.known || !(s.record.activeDays & halden::slot::kEveryDay))
            return;
        if (powerOn ? !halden::slot::onEnabled(s.record) : !halden::slot::offEnabled(s.record))
            return;
        days_ = s.record.activeDays;
        hour_ = powerOn ? s.record.onHour : s.record.offHour;
        minute_ = powerOn ? s.record.onMinute : s.record.offMinute;
        // A named zone whose rules do not load leaves valid_ false.
        if (!next.zone.isEmpty()) {
            zone_ = halden::sharedZoneRules(next.zone);
            valid_ = zone_ != nullptr;
            return;
        }
        // No zone: firings are found on the board's own clock and shifted by the skew taken from
        // CLOCK.
        RtcRecord clock{};
        if (!halden::parseClock(state.clock.toStdString(), clock))
            return;
        const std::optional<std::time_t> board = halden::clockSeconds(clock);
        if (!board)
            return;
        // CLOCK was read when the state was published (AT); a retained
        // state may come in long after.
        boardOffset_ = qint64(*board) - utcSeconds(state.at).value_or(receivedAt);
        valid_ = true;
    }

    std::optional<qint64> after(qint64 t) const
    {
        if (!valid_)
            return std::nullopt;
        if (zone_ && exceptions_) {
            const auto at = halden::wall::nextEdge(*zone_, t, weekly_, slot_, *exceptions_,
                                                   powerOn_ ? halden::wall::Edge::On : halden::wall::Edge::Off);
            return at ? std::optional<qint64>(*at) : std::nullopt;
        }
        if (zone_) {
            const auto at = halden::wall::nextLocal(*zone_, t, days_, hour_, minute_);
            return at ? std::optional<qint64>(*at) : std::nullopt;
        }
        // Converted to board time, plus one second, so a firing exactly at t is skipped:
        // nextFiring counts a firing at its start moment as due. The answer is shifted back to
        // UTC. Example: offset +5 and t 08:29:55 UTC, which is board 08:30:00; the search starts
        // at 08:30:01 and finds the next firing.
        const auto board = halden::nextFiring(std::time_t(t + boardOffset_ + 1), days_, uint8_t(hour_), uint8_t(minute_));
        return board ? std::optional<qint64>(qint64(*board) - boardOffset_) : std::nullopt;
    }

    // The last firing at or before t: walked forward from eight days before.
    std::optional<qint64> atOrBefore(qint64 t) const
    {
        std::optional<qint64> last;
        // Each step asks for the firing after the previous one, so the loop ends once a firing
        // passes t or none comes. Eight days back covers at least one full week of firings.
        for (std::optional<qint64> e = after(t - 8 * kDay); e && *e <= t; e = after(*e))
            last = e;
        return last;
    }

private:
    int slot_;
    bool powerOn_;
    halden::SlotValues weekly_;
    const halden::calendar::Exceptions *exceptions_ = nullptr;
    bool valid_ = false;
    std::shared_ptr<const halden::ZoneRules> zone_;
    // Seconds the board's clock is ahead of UTC, used only when no zone is known.
    qint64 boardOffset_ = 0;
    uint8_t days_ = 0;
    int hour_ = 0, minute_ = 0;
};

// The zone the board keeps its slots in, if any.
std::shared_ptr<const halden::ZoneRules> zoneOf(const BoardState &state)
{
    // Slot 1 is tried first; the first zone that loads wins.
    for (const SlotNext *next : {&state.next1, &state.next2})
        if (!next->zone.isEmpty())
            if (auto zone = halden::sharedZoneRules(next->zone))
                return zone;
    return nullptr;
}

// "2027-03-30T07:30+02:00" in the board's zone, or "2027-03-30T05:30Z", to
// the nearest minute: a firing at 07:30 on a board clock a second ahead of
// UTC comes at 07:29:59, and is the 07:30 the operator set.
QString isoMoment(const BoardState &state, qint64 t)
{
    // Rounds to the nearest minute: 07:29:59 becomes 07:30 and 07:29:29 becomes 07:29.
    t = (t + 30) / 60 * 60;
    if (const auto zone = zoneOf(state))
        return QString::fromStdString(halden::wall::isoLocal(*zone, t));
    return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm'Z'"));
}

QString momentText(const BoardState &state, qint64 t)
{
    return boardMoment(state, t);
}

// Whether `t` falls on a closed day of the exceptions, in the board's zone.
bool closedOn(const BoardState &state, const halden::calendar::Exceptions *exceptions, qint64 t)
{
    const auto zone = exceptions ? zoneOf(state) : nullptr;
    if (!zone)
        return false;
    // The local day comes from the zone's offset at t: 23:30 UTC under +02:00 is already the next
    // local day.
    const halden::calendar::Exception *e = halden::calendar::on(*exceptions, halden::civil::dayOf(t + zone->offsetAt(t)));
    return e && e->closed;
}

} // namespace

QString boardMoment(const BoardState &state, qint64 t)
{
    const QString iso = isoMoment(state, t);
    // The first 16 characters are "yyyy-MM-ddTHH:mm"; the rest is the offset or "Z".
    // "2027-03-30T07:30+02:00" becomes "2027-03-30 07:30 +02:00", and "Z" becomes "UTC".
    const QString offset = iso.mid(16);
    return iso.left(10) + QLatin1Char(' ') + iso.mid(11, 5) + QLatin1Char(' ')
        + (offset == QLatin1String("Z") ? QStringLiteral("UTC") : offset);
}

QString briefMoment(const BoardState &state, qint64 t, qint64 now)
{
    static const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const QString iso = isoMoment(state, t);
    // The Z is kept only for UTC moments, so a short form still shows the time is not local.
    const QString utc = iso.endsWith(QLatin1Char('Z')) ? QStringLiteral("Z") : QString();
    const QString day = iso.left(10);
    // A moment on the same date as now shows the time only; within the next six days it shows the
    // week day and time; anything else shows the date.
    if (day == isoMoment(state, now).left(10))
        return iso.mid(11, 5) + utc;
    if (t > now && t - now < 6 * kDay) {
        const QDate date = QDate::fromString(day, Qt::ISODate);
        // Qt numbers days 1 Monday to 7 Sunday; (d + 6) % 7 puts Monday at index 0 of kDays.
        return QLatin1String(kDays[(date.dayOfWeek() + 6) % 7]) + QLatin1Char(' ') + iso.mid(11, 5) + utc;
    }
    return day;
}

const ConditionInfo *conditionTable(int &count)
{
    count = int(std::size(kConditions));
    return kConditions;
}

const ConditionInfo &conditionInfo(Condition condition)
{
    for (const ConditionInfo &info : kConditions)
        if (info.condition == condition)
            return info;
    return kConditions[std::size(kConditions) - 1];
}

std::optional<qint64> nextScheduled(const BoardState &state, qint64 receivedAt, bool powerOn, qint64 after,
                                    const halden::calendar::Exceptions *exceptions)
{
    std::optional<qint64> first;
    for (int slot : {1, 2}) {
        // Each slot gets a fresh SlotTimes; a slot with no firing leaves the other's answer.
        const std::optional<qint64> t = SlotTimes(state, receivedAt, slot, powerOn, exceptions).after(after);
        if (t && (!first || *t < *first))
            first = t;
    }
    return first;
}

std::optional<qint64> lastScheduled(const BoardState &state, qint64 receivedAt, bool powerOn, qint64 before,
                                    const halden::calendar::Exceptions *exceptions)
{
    std::optional<qint64> last;
    for (int slot : {1, 2}) {
        const std::optional<qint64> t = SlotTimes(state, receivedAt, slot, powerOn, exceptions).atOrBefore(before);
        if (t && (!last || *t > *last))
            last = t;
    }
    return last;
}

Judgement judgeBoard(const BoardHistory &history, qint64 now, const ConditionRules &rules)
{
    Judgement j;
    const BoardState &current = history.current;
    // What the schedule was, by the last state that said it.
    const BoardState *schedule = history.lastOnline ? &*history.lastOnline : current.online ? &current : nullptr;
    // The time that state was received, which SlotTimes uses when its AT does not parse.
    const qint64 scheduleAt = history.lastOnline ? history.lastOnlineAt : history.currentAt;
    auto next = [&](bool on, qint64 after) {
        return schedule ? nextScheduled(*schedule, scheduleAt, on, after, rules.exceptions) : std::nullopt;
    };
    auto last = [&](bool on, qint64 before) {
        return schedule ? lastScheduled(*schedule, scheduleAt, on, before, rules.exceptions) : std::nullopt;
    };
    auto say = [&](Condition c, qint64 at, const QString &text) {
        j.condition = c;
        j.at = at;
        j.text = text;
    };

    if (current.online) {
        const qint64 since = utcSeconds(current.since).value_or(history.currentAt);
        // A power-off at least graceS ago that falls after the board came online means it stayed
        // on through it.
        const std::optional<qint64> offPassed = last(false, now - rules.graceS);
        const std::optional<qint64> onBefore = last(true, since);
        const std::optional<qint64> offBefore = last(false, since);
        if (offPassed && *offPassed > since) {
            say(Condition::DidNotPowerOff, *offPassed,
                QStringLiteral("did not power off at %1").arg(momentText(*schedule, *offPassed)));
        } else if (onBefore && since - *onBefore > rules.graceS && (!offBefore || *offBefore < *onBefore)
                   && history.offlineBefore && *history.offlineBefore <= *onBefore) {
            // Woke late: the last power-on before since lies more than graceS before it, no
            // power-off falls between, and the board was offline by then. Example: power-on 08:00,
            // online since 08:25, offline since 07:00, grace 600 s: woke 25 min late.
            say(Condition::WokeLate, *onBefore,
                QStringLiteral("woke %1 min late (power-on %2)")
                    .arg((since - *onBefore) / 60)
                    .arg(momentText(*schedule, *onBefore)));
        } else {
            say(Condition::Online, since, QStringLiteral("online"));
        }
    } else {
        const qint64 went = utcSeconds(current.at).value_or(history.currentAt);
        const std::optional<qint64> nextOn = next(true, went);
        // The search starts nearPowerOffS + 1 s before went, so a power-off up to nearPowerOffS on
        // either side of went counts as near.
        const std::optional<qint64> offNear = next(false, went - rules.nearPowerOffS - 1);
        const bool nearOff = offNear && *offNear <= went + rules.nearPowerOffS;
        // Gone while its schedule had it off already (a power-off missed,
        // then the power went): off as planned from here on, not early.
        const std::optional<qint64> onBeforeWent = last(true, went), offBeforeWent = last(false, went);
        const bool inOffWindow = offBeforeWent && (!onBeforeWent || *offBeforeWent >= *onBeforeWent);
        const std::optional<qint64> sleeping = utcSeconds(current.sleepingUntil);
        // A sleepingUntil published by the board comes before the schedule's next power-on.
        const std::optional<qint64> wake = sleeping ? sleeping : nextOn;
        const QString wakeText = wake ? momentText(schedule ? *schedule : current, *wake) : QString();
        // The order decides: a wake-up passed by more than graceS is missed. Otherwise a known
        // wake-up is asleep if near a power-off, announced, or in an off window, and early if not.
        // No wake-up at all is plain offline.
        if (wake && now > *wake + rules.graceS)
            say(Condition::MissedWakeUp, *wake, QStringLiteral("missed its wake-up at %1").arg(wakeText));
        else if (wake && (nearOff || sleeping || inOffWindow))
            say(Condition::Asleep, *wake,
                (closedOn(schedule ? *schedule : current, rules.exceptions, now) ? QStringLiteral("closed until %1")
                                                                                  : QStringLiteral("asleep until %1"))
                    .arg(wakeText));
        else if (wake)
            say(Condition::WentOffEarly, *wake,
                QStringLiteral("went off before its power-off; next power-on %1").arg(wakeText));
        else
            say(Condition::Offline, went, QStringLiteral("offline"));
    }

    // Severity comes from the table for the chosen condition before the flags are added.
    j.severity = conditionInfo(j.condition).severity;
    if (schedule) {
        // A reset clock is flagged instead of its skew.
        if (schedule->clockReset) {
            j.flags << QStringLiteral("clock reset");
            j.flagNames << QStringLiteral("clock-reset");
        } else if (schedule->hasClockSkew && std::llabs(schedule->clockSkew) > rules.skewLimitS) {
            j.flags << QStringLiteral("clock %1 s off").arg(schedule->clockSkew);
            j.flagNames << QStringLiteral("clock-skew");
        }
        for (int slot : {1, 2}) {
            const SlotNext &n = slot == 1 ? schedule->next1 : schedule->next2;
            if (!n.problem.isEmpty()) {
                j.flags << QStringLiteral("schedule not kept (slot %1): %2").arg(slot).arg(n.problem);
                // The flag name is added once even when both slots report a problem.
                if (!j.flagNames.contains(QStringLiteral("schedule-not-kept")))
                    j.flagNames << QStringLiteral("schedule-not-kept");
            }
        }
    }
    if (!j.flags.isEmpty())
        j.severity = std::max(j.severity, 1);
    return j;
}

} // namespace fleet
