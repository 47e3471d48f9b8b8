/*
 * Lists a board's coming power edges day by day. It takes the board's zone rules, or UTC rules
 * standing for the board's own clock when there is no zone or the name is unknown. It collects
 * each known slot's on and off edges from `now` up to local midnight after `days` days, sorts
 * them, groups them by local day, and writes one line per day with that day's exception.
 * Exceptions count only when the zone is known.
 */
#include "schedule_preview.h"

#include "board_text.h"
#include "desired_exceptions.h"
#include "wall_clock.h"
#include "zone_rules_qt.h"

#include <algorithm>
#include <map>
#include <vector>

namespace fleet {

namespace {

// Index 0 is Sunday; weekdayOfDays's result indexes it directly.
const char *const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// One edge: its UTC second, slot 1 or 2, and whether it powers on or off.
struct Event {
    qint64 at;
    int slot;
    bool on;
};

} // namespace

QStringList schedulePreview(const BoardState &state, const halden::calendar::Exceptions &exceptions, qint64 now,
                            int days)
{
    namespace wall = halden::wall;
    namespace civil = halden::civil;
    QStringList lines;
    std::shared_ptr<const halden::ZoneRules> rules;
    if (!state.tz.isEmpty())
        rules = halden::zoneRules(state.tz);
    const halden::UtcRules boardClock;
    // UTC rules stand in for the board's clock when the zone is empty or zoneRules found no rules
    // for it.
    const halden::ZoneRules &zone = rules ? *rules : static_cast<const halden::ZoneRules &>(boardClock);
    // Without a zone the hours are the board's clock's, and the agent
    // writes them as given: no exception reaches its registers.
    const halden::calendar::Exceptions none;
    // Without zone rules an empty list is used, so no exception shifts or removes an edge and no
    // day line shows one.
    const halden::calendar::Exceptions &list = rules ? exceptions : none;
    if (!rules)
        lines << (state.tz.isEmpty() ? QStringLiteral("  (no zone: hours on the board's clock; exceptions do not apply)")
                                     : QStringLiteral("  (zone %1 unknown here: hours on the board's clock)")
                                           .arg(safeBoardText(state.tz, 64)));

    // firstDay is the local day number of `now`. end is the UTC instant of local midnight that
    // starts day firstDay + days, the day after the last line; with days = 7 the lines cover
    // firstDay to firstDay + 6.
    const qint64 firstDay = civil::dayOf(now + zone.offsetAt(now));
    const civil::Date after = civil::dateFromDays(firstDay + days);
    const qint64 end = wall::resolve(zone, after.year, after.month, after.day, 0, 0);
    std::vector<Event> events;
    for (int slot : {1, 2}) {
        const SlotState &s = slot == 1 ? state.slot1 : state.slot2;
        if (!s.known)
            continue;
        const halden::SlotValues weekly = halden::slot::values(s.record);
        for (const wall::Edge edge : {wall::Edge::On, wall::Edge::Off}) {
            // Each search starts from the edge just found. At most days + 2 searches per edge keep
            // the loop bounded even if an edge keeps coming back.
            qint64 after = now;
            // Bounded: at most one firing of an edge a day.
            for (int n = 0; n <= days + 1; ++n) {
                const std::optional<int64_t> at = wall::nextEdge(zone, after, weekly, slot, list, edge);
                if (!at || *at >= end)
                    break;
                events.push_back({*at, slot, edge == wall::Edge::On});
                after = *at;
            }
        }
    }
    std::sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    // Each time says its slot only where both slots fire.
    const bool bothSlots = std::any_of(events.begin(), events.end(), [](const Event &e) { return e.slot == 1; })
                           && std::any_of(events.begin(), events.end(), [](const Event &e) { return e.slot == 2; });

    std::map<qint64, QStringList> byDay;
    for (const Event &e : events) {
        // The hour and minute, and below the day key, come from the local time at the edge's own
        // offset, so a day where the offset changes still shows wall-clock hours.
        const civil::DateTime t = civil::split(e.at + zone.offsetAt(e.at));
        QString text = QStringLiteral("%1:%2 %3")
                           .arg(t.hour, 2, 10, QLatin1Char('0'))
                           .arg(t.minute, 2, 10, QLatin1Char('0'))
                           .arg(e.on ? QStringLiteral("on") : QStringLiteral("off"));
        if (bothSlots)
            text += QStringLiteral(" %1").arg(e.slot);
        byDay[civil::dayOf(e.at + zone.offsetAt(e.at))] << text;
    }
    for (qint64 d = firstDay; d < firstDay + days; ++d) {
        const civil::Date date = civil::dateFromDays(d);
        QString line = QStringLiteral("  %1 %2  ").arg(QLatin1String(kWeekdays[civil::weekdayOfDays(d)]),
                                                        QString::fromStdString(halden::calendar::dateText(date)));
        // operator[] adds an empty list for a day with no edges, which then shows "-".
        const QStringList &times = byDay[d];
        line += times.isEmpty() ? QStringLiteral("-") : times.join(QStringLiteral(", "));
        if (const halden::calendar::Exception *e = halden::calendar::on(list, d)) {
            // The text after the first space; with no space, indexOf gives -1 and mid(0) keeps the
            // whole text.
            const QString what = exceptionText(*e);
            // The entry without its dates: "closed (Christmas)".
            line += QStringLiteral("  [") + what.mid(what.indexOf(QLatin1Char(' ')) + 1) + QLatin1Char(']');
        }
        lines << line;
    }
    return lines;
}

} // namespace fleet
