#pragma once
// A board's condition, judged from its last states and its schedule: asleep
// as planned or dead, late, not powered off. One function and one table from
// each condition to its text, severity (the monitoring-plugin convention:
// 0 OK, 1 WARNING, 2 CRITICAL) and metric value, for every output.
//
// The schedule comes from the board's last online state: a slot that keeps
// wall-clock hours (NEXT.SLOTn.TZ) fires at those hours in its zone; any
// other fires by the board's clock, whose offset from UTC is its CLOCK less
// the moment the state was received.
#include "board_state.h"
#include "calendar_exceptions.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace fleet {

enum class Condition {
    Online,          // online, nothing due
    Asleep,          // went offline near a scheduled power-off (or while its schedule had it off), or said so
    MissedWakeUp,    // a scheduled power-on passed more than the grace ago, and no new boot was seen
    WokeLate,        // seen off at its power-on, it came online more than the grace after it
    DidNotPowerOff,  // online past a scheduled power-off plus the grace
    WentOffEarly,    // offline while its schedule had it on, not near a power-off; its next power-on to come
    Offline,         // offline, and no schedule says more
};

struct ConditionInfo {
    Condition condition;
    const char *name;    // "missed-wake-up": for events and metrics labels
    const char *brief;   // "MISSED WAKE-UP": a narrow table's cell (trouble in capitals)
    int severity;        // 0 OK, 1 WARNING, 2 CRITICAL: also the monitoring plugin's exit
    int metric;          // the value of the condition metric
};
// Every condition, in the order of their metric values.
const ConditionInfo *conditionTable(int &count);
const ConditionInfo &conditionInfo(Condition condition);

struct ConditionRules {
    qint64 graceS = 10 * 60;        // --grace
    qint64 nearPowerOffS = 5 * 60;  // a board that goes this close to a power-off is asleep
    qint64 skewLimitS = 30;
    // The holidays, closures and special hours of the board's desired state:
    // a closed day has no power-on to miss (none: the weekly hours alone).
    const halden::calendar::Exceptions *exceptions = nullptr;
};

struct BoardHistory {
    // The last online state and when it was received (UTC seconds), if any.
    std::optional<BoardState> lastOnline;
    qint64 lastOnlineAt = 0;
    // The newest state (online or offline) and when it was received.
    BoardState current;
    qint64 currentAt = 0;
    // Where an offline state was seen before the current run came online:
    // when the board went (its AT, else when that state came in). Without
    // it nothing says the board was off at its power-on: a board restarted
    // at noon is not late.
    std::optional<qint64> offlineBefore;
};

struct Judgement {
    Condition condition = Condition::Offline;
    qint64 at = 0;        // the moment it turns on: next power-on (asleep), the power-on missed, the power-off passed
    QString text;         // "asleep until 2027-03-30 07:30 +02:00", "missed wake-up at …"
    QStringList flags;    // "clock 45 s off", "clock reset", "schedule not kept (slot 1): …"
    QStringList flagNames; // the flags' kinds, for events: "clock-skew", "clock-reset", "schedule-not-kept"
    int severity = 0;     // the worse of the condition's and the flags' (a flag is a warning)
};

// The board at `now` (UTC seconds).
Judgement judgeBoard(const BoardHistory &history, qint64 now, const ConditionRules &rules = {});

// The board's scheduled power-ons or power-offs, from a state it reported
// online (received at `receivedAt`): the first after `after`, or the last at
// or before `before`; nothing without an enabled time.
std::optional<qint64> nextScheduled(const BoardState &state, qint64 receivedAt, bool powerOn, qint64 after,
                                    const halden::calendar::Exceptions *exceptions = nullptr);
std::optional<qint64> lastScheduled(const BoardState &state, qint64 receivedAt, bool powerOn, qint64 before,
                                    const halden::calendar::Exceptions *exceptions = nullptr);

// A moment as the board keeps its schedule: local time in its zone with the
// offset where it reports one ("2027-03-30 07:30 +02:00"), else UTC
// ("2027-03-30 05:30 UTC"). Brief, for narrow tables, counted from `now`:
// "19:00" the same day, "Tue 07:30" within a week, "2027-03-30" beyond; a
// "Z" after it where it is UTC.
QString boardMoment(const BoardState &state, qint64 t);
QString briefMoment(const BoardState &state, qint64 t, qint64 now);

} // namespace fleet
