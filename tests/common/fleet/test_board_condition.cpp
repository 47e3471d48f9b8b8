// A board's condition from its last states and its schedule, with the times
// around each edge: the grace after a power-on or -off, the few minutes
// around a power-off that make going offline a planned sleep, a weekend
// across a daylight-saving change, a schedule on the board's clock.
#include "board_condition.h"
#include "board_state.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fleet::Condition;

const QTimeZone kBerlin("Europe/Berlin");

// Local time in Berlin on a day of 2027.
qint64 berlin(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2027, month, day), QTime(hour, minute), kBerlin).toSecsSinceEpoch();
}

QString utc(qint64 t)
{
    return fleet::utcText(t);
}

// Mon-Fri 07:30-19:00 in Berlin, as the board last said online (boot 4,
// since `since`), or on the board's clock (UTC) when zone is false.
fleet::BoardState onlineState(qint64 since, bool zone = true)
{
    fleet::BoardState s;
    s.board = QStringLiteral("b1");
    s.online = true;
    s.boot = 4;
    s.since = utc(since);
    s.slot1 = {true, ScheduleRecord{7, 30, 19, 0, 3, 0x3E}};
    if (zone) {
        s.next1.zone = QStringLiteral("Europe/Berlin");
        s.tz = s.next1.zone;
    }
    s.clock = QDateTime::fromSecsSinceEpoch(since, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return s;
}

fleet::BoardState offlineState(qint64 at, bool lost)
{
    fleet::BoardState s;
    s.board = QStringLiteral("b1");
    s.online = false;
    s.boot = 4;
    s.at = utc(at);
    s.lost = lost;
    return s;
}

struct Case {
    const char *name;
    fleet::BoardHistory history;
    qint64 now;
    Condition expected;
    qint64 expectedAt;   // 0: not checked
};

fleet::BoardHistory onlineNow(qint64 since)
{
    fleet::BoardHistory h;
    h.current = onlineState(since);
    h.currentAt = since;
    return h;
}

// Seen going offline at `went` before it came online at `since`.
fleet::BoardHistory backOnline(qint64 went, qint64 since)
{
    fleet::BoardHistory h = onlineNow(since);
    h.offlineBefore = went;
    return h;
}

fleet::BoardHistory wentOffline(qint64 since, qint64 at, bool lost = true)
{
    fleet::BoardHistory h;
    h.lastOnline = onlineState(since);
    h.lastOnlineAt = since;
    h.current = offlineState(at, lost);
    h.currentAt = at;
    return h;
}

std::vector<Case> cases()
{
    // Monday 2027-03-29, the first day of summer time.
    const qint64 on = berlin(3, 29, 7, 30), off = berlin(3, 29, 19, 0), tuesdayOn = berlin(3, 30, 7, 30);
    std::vector<Case> all = {
        {"online midday", onlineNow(on + 60), berlin(3, 29, 12, 0), Condition::Online, 0},
        {"online 9 minutes past the power-off: within the grace", onlineNow(on + 60), off + 9 * 60,
         Condition::Online, 0},
        {"online 11 minutes past the power-off", onlineNow(on + 60), off + 11 * 60, Condition::DidNotPowerOff, off},
        {"came online 9 minutes after the power-on", backOnline(on - 3600, on + 9 * 60), on + 20 * 60,
         Condition::Online, 0},
        {"came online 11 minutes after the power-on", backOnline(on - 3600, on + 11 * 60), on + 20 * 60,
         Condition::WokeLate, on},
        // Nothing says it was off at 07:30: restarted at noon, not late.
        {"restarted at noon, not seen off before", onlineNow(on + 4 * 3600), on + 5 * 3600, Condition::Online, 0},
        {"restarted at noon after going at 11:00", backOnline(on + 3 * 3600 + 1800, on + 4 * 3600), on + 5 * 3600,
         Condition::Online, 0},
        {"went off a minute after the power-off", wentOffline(on + 60, off + 60), berlin(3, 29, 23, 0),
         Condition::Asleep, tuesdayOn},
        {"asleep 9 minutes past its power-on: within the grace", wentOffline(on + 60, off + 60), tuesdayOn + 9 * 60,
         Condition::Asleep, tuesdayOn},
        {"11 minutes past its power-on and no new boot", wentOffline(on + 60, off + 60), tuesdayOn + 11 * 60,
         Condition::MissedWakeUp, tuesdayOn},
        {"went off in the afternoon", wentOffline(on + 60, berlin(3, 29, 14, 0)), berlin(3, 29, 15, 0),
         Condition::WentOffEarly, tuesdayOn},
        {"went off in the afternoon and missed the next wake-up", wentOffline(on + 60, berlin(3, 29, 14, 0)),
         tuesdayOn + 11 * 60, Condition::MissedWakeUp, tuesdayOn},
        {"went off 6 minutes before the power-off", wentOffline(on + 60, off - 6 * 60), off + 60,
         Condition::WentOffEarly, tuesdayOn},
        {"went off 4 minutes before the power-off", wentOffline(on + 60, off - 4 * 60), off + 60, Condition::Asleep,
         tuesdayOn},
        // It missed its 19:00 power-off and went at 20:13: off as its
        // schedule wants from then on, not early.
        {"went off an hour after a missed power-off", wentOffline(on + 60, off + 73 * 60), off + 80 * 60,
         Condition::Asleep, tuesdayOn},
        // Friday before the change: asleep over the weekend, until Monday
        // 07:30 in summer time.
        {"a weekend across the change", wentOffline(berlin(3, 26, 7, 31), berlin(3, 26, 19, 1)),
         berlin(3, 27, 12, 0), Condition::Asleep, on},
    };
    // Nothing known of its schedule: offline, no more.
    fleet::BoardHistory unknown;
    unknown.current = offlineState(off, true);
    unknown.currentAt = off;
    all.push_back({"no schedule known", unknown, off + 3600, Condition::Offline, 0});
    // A schedule on the board's clock (UTC here): 19:00 UTC, then 07:30 UTC.
    fleet::BoardHistory boardClock;
    const qint64 utcOff = QDateTime(QDate(2027, 3, 29), QTime(19, 0), Qt::UTC).toSecsSinceEpoch();
    boardClock.lastOnline = onlineState(utcOff - 3600, false);
    boardClock.lastOnlineAt = utcOff - 3600;
    boardClock.current = offlineState(utcOff + 30, false);
    boardClock.currentAt = utcOff + 30;
    all.push_back({"a schedule on the board's clock", boardClock, utcOff + 3600, Condition::Asleep,
                   QDateTime(QDate(2027, 3, 30), QTime(7, 30), Qt::UTC).toSecsSinceEpoch()});
    // The agent said it goes to sleep, with no schedule to tell.
    fleet::BoardHistory said = unknown;
    said.current.sleepingUntil = utc(tuesdayOn);
    all.push_back({"the agent said it sleeps", said, off + 3600, Condition::Asleep, tuesdayOn});
    return all;
}

class BoardConditionTable : public testing::TestWithParam<Case> {};

TEST_P(BoardConditionTable, TheConditionAndItsMoment)
{
    const Case &c = GetParam();
    const fleet::Judgement j = fleet::judgeBoard(c.history, c.now);
    EXPECT_EQ(fleet::conditionInfo(j.condition).name, std::string(fleet::conditionInfo(c.expected).name))
        << j.text.toStdString();
    if (c.expectedAt) {
        EXPECT_EQ(j.at, c.expectedAt) << j.text.toStdString();
    }
    EXPECT_EQ(j.severity, fleet::conditionInfo(c.expected).severity);
}

INSTANTIATE_TEST_SUITE_P(Edges, BoardConditionTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(BoardCondition, TextsSayTheLocalTimeAndFlagsRaiseAWarning)
{
    fleet::BoardHistory h = wentOffline(berlin(3, 26, 7, 31), berlin(3, 26, 19, 1));
    const fleet::Judgement asleep = fleet::judgeBoard(h, berlin(3, 27, 12, 0));
    EXPECT_EQ(asleep.text, "asleep until 2027-03-29 07:30 +02:00");
    EXPECT_EQ(asleep.severity, 0);

    h.lastOnline->hasClockSkew = true;
    h.lastOnline->clockSkew = 45;
    h.lastOnline->next1.problem = QStringLiteral("it leaves no moment on");
    const fleet::Judgement flagged = fleet::judgeBoard(h, berlin(3, 27, 12, 0));
    EXPECT_EQ(flagged.condition, Condition::Asleep);
    EXPECT_EQ(flagged.flags, (QStringList{QStringLiteral("clock 45 s off"),
                                          QStringLiteral("schedule not kept (slot 1): it leaves no moment on")}));
    EXPECT_EQ(flagged.severity, 1);
    h.lastOnline->clockSkew = 30;  // at the limit: not over it
    h.lastOnline->next1.problem.clear();
    EXPECT_TRUE(fleet::judgeBoard(h, berlin(3, 27, 12, 0)).flags.isEmpty());
}

} // namespace
