// brimlet-send status's judgement of each board against its topic's desired
// state, with and without the password: only states that verify say "in
// sync", and "in sync" means the board holds the desired slots.
#include "board_state.h"
#include "desired_state.h"
#include "fleet_status.h"
#include "qstring_print.h"
#include "signed_envelope.h"
#include "signed_state.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

const QString kTopic = QStringLiteral("site/a");
const QByteArray kKey = "the key of site/a";
const SlotValues kSeven{62, true, 7, 0, false, 0, 0};
const SlotValues kEight{62, true, 8, 0, false, 0, 0};

QByteArray desired(qint64 version, const SlotValues &slot1, const QByteArray &key = kKey)
{
    fleet::DesiredState d;
    d.version = version;
    d.slot1 = slot1;
    return fleet::sealEnvelope(fleet::desiredTopic(kTopic), fleet::desiredBody(d), key);
}

enum class Sig { Board, None, OtherKey };

QByteArray state(qint64 applied, const SlotValues &held, bool online = true, Sig sig = Sig::Board)
{
    fleet::BoardState s;
    s.board = QStringLiteral("b1");
    s.online = online;
    s.host = QStringLiteral("h");
    s.boot = 1;
    s.since = QStringLiteral("2026-12-13T10:00:00Z");
    s.followsDesired = true;
    s.desiredVersion = applied;
    s.slot1 = {true, fleet::requestedSchedule(held)};
    const QByteArray text = fleet::stateText(s);
    if (sig == Sig::None)
        return text;
    return fleet::signState(kTopic + QStringLiteral("/state/b1"), text, sig == Sig::Board ? kKey : QByteArray("x"));
}

struct Case {
    const char *name;
    bool withKey;
    QByteArray desiredPayload;
    QByteArray statePayload;
    const char *sync;
    const char *note; // a part of a line under the table; "" for none
};

TEST(FleetStatusSync, TableOfBoardsAgainstTheDesiredState)
{
    const Case cases[] = {
        {"holds what is desired", true, desired(10, kSeven), state(10, kSeven), "in sync", ""},
        {"the same VERSION, another slot 1", true, desired(10, kSeven), state(10, kEight), "differs (slot 1)", ""},
        {"behind", true, desired(11, kSeven), state(10, kSeven), "behind (desired 11, applied 10)", ""},
        {"offline, behind", true, desired(11, kSeven), state(10, kSeven, false), "offline, will catch up", ""},
        {"an older desired state put back", true, desired(9, kSeven), state(10, kSeven),
         "desired state older (desired 9, applied 10)", "is older than VERSION 10 that b1 applied"},
        {"a state nobody signed claims it is in sync", true, desired(10, kSeven), state(10, kSeven, true, Sig::None),
         "unverified (not signed)", ""},
        {"a state under another key", true, desired(10, kSeven), state(10, kSeven, true, Sig::OtherKey),
         "unverified (bad signature)", ""},
        {"a desired state under another key", true, desired(10, kSeven, "x"), state(10, kSeven),
         "desired state does not verify", "--replace-unverified"},
        {"no password given: nothing is checked", false, desired(10, kSeven), state(10, kSeven), "unchecked",
         "states are not checked without the password"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        brimletsend::FleetStatus status({kTopic});
        if (c.withKey)
            status.setKey(kTopic, kKey);
        status.take(fleet::desiredTopic(kTopic), c.desiredPayload);
        status.take(kTopic + QStringLiteral("/state/b1"), c.statePayload);
        const QJsonObject line = QJsonDocument::fromJson(status.jsonLines().toUtf8()).object();
        EXPECT_EQ(line.value("SYNC").toString().toStdString(), c.sync);
        const QString notes = status.topicNotes().join(QLatin1Char('\n'));
        if (*c.note)
            EXPECT_TRUE(notes.contains(QLatin1String(c.note))) << notes.toStdString();
        else
            EXPECT_TRUE(notes.isEmpty()) << notes.toStdString();
    }
}

// An unreadable text under a board's name is a row, not nothing.
TEST(FleetStatusSync, AnUnreadableStateIsShown)
{
    brimletsend::FleetStatus status({kTopic});
    status.setKey(kTopic, kKey);
    status.take(kTopic + QStringLiteral("/state/b1"), QByteArray("\xff\xfe not a state"));
    const QString table = status.table(QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC), brimletsend::Layout::Wide);
    EXPECT_TRUE(table.contains(QStringLiteral("b1     site/a  unreadable state"))) << table.toStdString();
    const QString narrow = status.table(QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC));
    EXPECT_TRUE(narrow.contains(QStringLiteral("b1     UNREADABLE"))) << narrow.toStdString();
    const QJsonObject line = QJsonDocument::fromJson(status.jsonLines().toUtf8()).object();
    EXPECT_TRUE(line.value("UNREADABLE").toBool());
    EXPECT_FALSE(line.value("VERIFIED").toBool(true));
}

} // namespace

// The EDID column tells a board without an emulator configured from one whose
// emulator is missing, and says what the last EDID command came to.
TEST(FleetStatusEdid, TableOfEmulatorCells)
{
    struct Case {
        const char *name;
        const char *port;
        const char *edid;
        const char *lastCmd;  // "" none
        const char *lastResult;
        const char *cell;
    };
    const Case cases[] = {
        {"none configured", "", "No", "EDID", "failed: no EDID emulator", "not configured"},
        {"configured and present", "/dev/ttyUSB0", "Yes", "", "", "/dev/ttyUSB0, present"},
        {"configured, missing", "/dev/ttyUSB0", "No", "EDID", "failed: no EDID emulator",
         "/dev/ttyUSB0, absent; last: failed: no EDID emulator"},
        {"the last command was another", "/dev/ttyUSB0", "Yes", "SLOT1", "applied", "/dev/ttyUSB0, present"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fleet::BoardState s;
        s.board = QStringLiteral("b1");
        s.online = true;
        s.host = QStringLiteral("h");
        s.boot = 1;
        s.since = QStringLiteral("2026-12-13T09:00:00Z");
        s.edid = QString::fromLatin1(c.edid);
        s.edidPort = QString::fromLatin1(c.port);
        if (*c.lastCmd) {
            s.hasLast = true;
            s.last = {QString::fromLatin1(c.lastCmd), QStringLiteral("id"), 1, QStringLiteral("2026-12-13T09:00:00Z"),
                      QString::fromLatin1(c.lastResult)};
        }
        fleet::BoardState read;
        ASSERT_TRUE(fleet::readBoardState(fleet::stateText(s), read));
        EXPECT_EQ(read.edidPort, s.edidPort) << "the port goes through the state";
        brimletsend::FleetStatus status({kTopic});
        status.take(kTopic + QStringLiteral("/state/b1"), fleet::stateText(s));
        const QString table =
            status.table(QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC), brimletsend::Layout::Wide);
        const QString last = table.split(QLatin1Char('\n')).value(2);
        EXPECT_TRUE(last.endsWith(QString::fromLatin1(c.cell))) << table.toStdString();
        EXPECT_TRUE(table.split(QLatin1Char('\n')).value(1).endsWith(QStringLiteral("EDID")));
    }
}

namespace {

// A board's retained state under site/a, as the tools read it.
QByteArray boardState(const char *board, bool online, const QString &since, const QString &at,
                      const QString &sleepingUntil = QString())
{
    fleet::BoardState s;
    s.board = QString::fromLatin1(board);
    s.online = online;
    s.host = QStringLiteral("h");
    s.boot = 2;
    s.since = since;
    s.at = at;
    s.sleepingUntil = sleepingUntil;
    // Every day 07:30-19:00 on the board's clock, which reads UTC.
    s.slot1 = {true, ScheduleRecord{7, 30, 19, 0, 3, 0x7F}};
    s.clock = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return fleet::stateText(s);
}

} // namespace

// status --check: the boards in trouble by their schedule, one line each, and
// the worst severity; the rest OK.
TEST(FleetStatusCheck, BoardsInTroubleAndTheWorstSeverity)
{
    brimletsend::FleetStatus status({kTopic});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString today = now.toString(QStringLiteral("yyyy-MM-dd"));
    const QString yesterday = now.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
    // Asleep: the agent said so, and its wake-up is still to come.
    status.take(kTopic + "/state/sleeper", boardState("sleeper", false, QString(), now.addSecs(-60).toString(Qt::ISODate),
                                                      fleet::utcText(now.addSecs(3600).toSecsSinceEpoch())));
    // It said it would wake an hour ago, and no new boot came.
    status.take(kTopic + "/state/late", boardState("late", false, QString(), now.addSecs(-7200).toString(Qt::ISODate),
                                                   fleet::utcText(now.addSecs(-3600).toSecsSinceEpoch())));
    // Online since yesterday's 07:29 with a power-off every day at 19:00.
    status.take(kTopic + "/state/awake", boardState("awake", true, yesterday + QStringLiteral("T07:29:00Z"), QString()));
    // Online since today's first minute: the next power-off is still ahead
    // unless it is past 19:10 (then it did not power off either).
    status.take(kTopic + "/state/fresh", boardState("fresh", true, today + QStringLiteral("T00:00:30Z"), QString()));

    int worst = -1;
    const QStringList lines = status.troubleLines(now.toSecsSinceEpoch(), worst);
    EXPECT_EQ(worst, 2);
    const QString all = lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("CRITICAL late (site/a): missed its wake-up at"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("CRITICAL awake (site/a): did not power off at"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("sleeper"))) << all.toStdString();
    const bool pastTodaysOff = now.time() > QTime(19, 10);
    EXPECT_EQ(all.contains(QStringLiteral("fresh")), pastTodaysOff) << all.toStdString();

    // The wide table says the same in the row.
    const QString table = status.table(now, brimletsend::Layout::Wide);
    EXPECT_TRUE(table.contains(QStringLiteral("asleep until"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("missed its wake-up at"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("did not power off at"))) << table.toStdString();
}

namespace {

// 07:00 in Berlin, half an hour before the boards' power-on.
const qint64 kWednesday = QDateTime(QDate(2027, 3, 3), QTime(6, 0), Qt::UTC).toSecsSinceEpoch();

// Mon-Fri 07:30-19:00 in Berlin, as a board reports it online at `at`.
fleet::BoardState berlinBoard(const QString &name, qint64 at)
{
    fleet::BoardState s;
    s.board = name;
    s.online = true;
    s.host = QStringLiteral("h-") + name;
    s.boot = 5;
    s.since = fleet::utcText(at - 4 * 3600);
    s.at = fleet::utcText(at);
    s.slot1 = {true, ScheduleRecord{7, 30, 19, 0, 3, 0x3E}};
    s.next1.zone = QStringLiteral("Europe/Berlin");
    s.tz = s.next1.zone;
    s.clock = QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    s.hasLast = true;
    s.last = {QStringLiteral("SLOT1"), QStringLiteral("abc"), 2, fleet::utcText(at - 600), QStringLiteral("applied")};
    return s;
}

// A fleet under site/+ on Wednesday at 07:00 in Berlin: one online (since
// 03:00), one asleep since Tuesday's power-off, one that went on Monday
// evening and missed Tuesday's wake-up, one with a long name whose clock is
// 45 s off.
void loadFleet(brimletsend::FleetStatus &status)
{
    const qint64 tuesdayOff = QDateTime(QDate(2027, 3, 2), QTime(19, 0), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
    status.take("site/hall/state/on1", fleet::stateText(berlinBoard("on1", kWednesday)), kWednesday);
    status.take("site/hall/state/sleeper", fleet::stateText(berlinBoard("sleeper", tuesdayOff - 3600)),
                tuesdayOff - 3600);
    status.take("site/hall/state/sleeper",
                fleet::offlineText("sleeper", "h-sleeper", 5, fleet::utcText(tuesdayOff + 30), false), tuesdayOff + 30);
    status.take("site/yard/state/dead", fleet::stateText(berlinBoard("dead", tuesdayOff - 86400 - 600)),
                tuesdayOff - 86400 - 600);
    status.take("site/yard/state/dead", fleet::offlineText("dead", "h-dead", 5, fleet::utcText(tuesdayOff - 86400), true),
                tuesdayOff - 86400);
    fleet::BoardState drift = berlinBoard("a-board-with-a-rather-long-name-in-the-yard", kWednesday);
    drift.hasClockSkew = true;
    drift.clockSkew = 45;
    status.take("site/yard/state/a-board-with-a-rather-long-name-in-the-yard", fleet::stateText(drift), kWednesday);
}

} // namespace

// The default table fits an 80-column terminal: conditions in short, times
// in the board's zone, what is wrong said under it, one line a board.
TEST(FleetStatusViews, TheNarrowTableFitsEightyColumnsAndSaysWhatIsWrongUnderIt)
{
    brimletsend::FleetStatus status({QStringLiteral("site/+")});
    loadFleet(status);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(kWednesday, Qt::UTC);
    const QString table = status.table(now);
    const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    int rows = 0;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("CRITICAL")) || line.startsWith(QStringLiteral("WARNING")))
            break;
        EXPECT_LE(line.size(), 80) << line.toStdString();
        ++rows;
    }
    // The heading, the column names, two topic lines and four boards.
    EXPECT_EQ(rows, 8) << table.toStdString();
    EXPECT_TRUE(lines.value(0).startsWith(QStringLiteral("4 boards at 2027-03-03 06:00:00 UTC: 2 online, 1 asleep, "
                                                         "2 in trouble")))
        << table.toStdString();
    auto row = [&](const char *start) {
        for (const QString &line : lines)
            if (line.startsWith(QLatin1String(start)))
                return line;
        return QString();
    };
    // Trouble first within its topic; times in Berlin; the sleeper's next
    // power-on is this morning's, counted now.
    EXPECT_TRUE(row("dead").contains(QStringLiteral("MISSED WAKE-UP"))) << table.toStdString();
    EXPECT_TRUE(row("sleeper").contains(QStringLiteral("asleep"))) << table.toStdString();
    EXPECT_TRUE(row("sleeper").contains(QStringLiteral("07:30"))) << table.toStdString();
    EXPECT_TRUE(row("dead").contains(QStringLiteral("07:30"))) << "the next power-on still comes";
    EXPECT_TRUE(row("on1").contains(QStringLiteral("online"))) << table.toStdString();
    EXPECT_TRUE(row("on1").contains(QStringLiteral("19:00"))) << table.toStdString();
    EXPECT_TRUE(row("a-board-with~").contains(QStringLiteral("online!"))) << table.toStdString();
    EXPECT_LT(table.indexOf(QStringLiteral("\ndead")), table.indexOf(QStringLiteral("\na-board-with~")));
    // Under it, the whole reason.
    EXPECT_TRUE(table.contains(QStringLiteral("CRITICAL dead (site/yard): missed its wake-up at 2027-03-02 07:30 +01:00")))
        << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("WARNING a-board-with-a-rather-long-name-in-the-yard (site/yard): online; "
                                              "clock 45 s off")))
        << table.toStdString();
}

// status BOARD: every field of one board; an offline one with what it last
// reported online, marked so.
TEST(FleetStatusViews, OneBoardInFullKeepsWhatItLastReported)
{
    brimletsend::FleetStatus status({QStringLiteral("site/+")});
    loadFleet(status);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(kWednesday, Qt::UTC);
    const QString sleeper = status.details(QStringLiteral("sleeper"), now);
    for (const char *part : {"condition:       asleep until 2027-03-03 07:30 +01:00 (OK)", "last known:",
                             "slot 1:          Mon Tue Wed Thu Fri, on 07:30, off 19:00 (last known)",
                             "zone:            Europe/Berlin", "next power-on:   2027-03-03 07:30 +01:00 Europe/Berlin",
                             "last command:    SLOT1 applied"})
        EXPECT_TRUE(sleeper.contains(QLatin1String(part))) << part << "\n" << sleeper.toStdString();
    EXPECT_TRUE(status.details(QStringLiteral("nobody"), now).isEmpty());
    // The wide table keeps the last known slots too.
    const QString wide = status.table(now, brimletsend::Layout::Wide);
    EXPECT_TRUE(wide.contains(QStringLiteral("(last known)"))) << wide.toStdString();
    // And JSON carries it beside the will.
    for (const QString &line : status.jsonLines(kWednesday).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value("BOARD").toString() != QLatin1String("sleeper"))
            continue;
        EXPECT_EQ(o.value("CONDITION").toString(), QStringLiteral("asleep"));
        EXPECT_EQ(o.value("NEXT_ON").toString(), QStringLiteral("2027-03-03T06:30:00Z"));
        EXPECT_TRUE(o.value("LAST_KNOWN").toObject().value("SLOT1").isObject());
    }
}
