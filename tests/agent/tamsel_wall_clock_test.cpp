// Wall-clock slots with the agent and the simulated board as real processes:
// a command in a zone lands as the registers of its next firings, a board
// clock reset to 2000 is reported and set, and, under libfaketime, a board
// powered off on a Friday before a daylight-saving change wakes on Monday at
// the local time the operator meant.
#include "board_state.h"
#include "tamsel_fixture.h"
#include "wait_for.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <functional>
#include <optional>

namespace {

using namespace halden::test;
using namespace halden::test::tamsel;

const char stateTopic[] = "site/board7/state/board7";
const char fakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

class TamselWallClock : public TamselEndToEnd {
protected:
    void writeSettings(const std::string &extra)
    {
        writeFile(work.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) +
                                               "\nTopicToken=" + topic + "\nPwd=" + pwd +
                                               "\nReportState=1\nBoardName=board7\n" + extra);
    }

    // libfaketime for a program: its clock starts at `utc` ("2027-03-26
    // 17:55:00") and runs on; timers keep the real monotonic clock.
    static std::vector<std::string> fakeTime(const std::string &utc)
    {
        const char *asan = std::getenv("ASAN_OPTIONS");
        return {"LD_PRELOAD=" + std::string(fakeTimeLibrary), "FAKETIME=@" + utc, "FAKETIME_DONT_FAKE_MONOTONIC=1",
                "TZ=UTC", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    }

    std::vector<std::string> agentEnvAt(const std::string &utc) const
    {
        std::vector<std::string> env = agentEnv();
        for (const std::string &e : fakeTime(utc))
            env.push_back(e);
        return env;
    }

    static std::optional<fleet::BoardState> stateOf(const MqttReceived &m)
    {
        fleet::BoardState s;
        if (!fleet::readBoardState(QByteArray::fromStdString(m.payload), s))
            return std::nullopt;
        return s;
    }

    std::optional<fleet::BoardState> waitForState(const MosquittoSubscriber &sub,
                                                  const std::function<bool(const fleet::BoardState &)> &want,
                                                  int timeoutMs = 20000)
    {
        std::optional<fleet::BoardState> found;
        waitFor(
            [&] {
                for (const MqttReceived &m : sub.messages()) {
                    const std::optional<fleet::BoardState> s = stateOf(m);
                    if (s && want(*s))
                        found = s;
                }
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

    // What brimlet-send status --wide prints for the topic; at `utc` where
    // the board lives at a faked time (its next times are counted then).
    std::string statusText(const std::string &utc = {}) const
    {
        return runProgram({HALDEN_BIN_DIR "/brimlet-send", "status", "--wide", "--port", std::to_string(broker.port()),
                           "--topic", topic},
                          utc.empty() ? std::vector<std::string>{} : fakeTime(utc), 20000)
            .out;
    }

    // The board powered on again at `utc` (its controller and a new agent run
    // started there, under libfaketime): the run's first state that says
    // what it plans, the agent's run checked clean.
    std::optional<fleet::BoardState> wokenAt(const std::string &utc)
    {
        sim.setEnvironment(fakeTime(utc));
        if (!sim.start()) {
            ADD_FAILURE() << sim.error();
            return std::nullopt;
        }
        MosquittoSubscriber sub(broker, stateTopic, 1);
        if (!sub.ready()) {
            ADD_FAILURE() << "the state topic was not subscribed";
            return std::nullopt;
        }
        TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnvAt(utc));
        startAgent(agent);
        if (HasFatalFailure())
            return std::nullopt;
        const auto woke = waitForState(sub, [](const fleet::BoardState &s) {
            return s.online && s.boot == 2 && !s.next1.offLocal.isEmpty();
        });
        EXPECT_TRUE(woke) << agent.errText();
        expectCleanRun(agent);
        return woke;
    }

    ProgramResult orvelctl(const std::vector<std::string> &args) const
    {
        std::vector<std::string> all{HALDEN_BIN_DIR "/orvelctl"};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(all, {"KMUI_RUNTIME_DIR=" + sim.runtimeDir()}, 20000);
    }
};

// Sydney in December keeps daylight saving (+11:00); its standard time, which
// the board's clock keeps, is +10:00: 07:30 and 19:00 local are 06:30 and
// 18:00 on the board. A clock reset to 2000 is said, then set.
TEST_F(TamselWallClock, ACommandInAZoneLandsAsTheRegistersOfItsNextFirings)
{
    // A Wednesday in December (11:00 in Sydney), whenever the suite runs.
    const char *const wednesday = "2026-12-16 00:00:00";
    sim.stop();
    sim.setEnvironment(fakeTime(wednesday));
    ASSERT_TRUE(sim.start()) << sim.error();
    ASSERT_EQ(orvelctl({"clock", "set", "2000-01-01", "00:00:00"}).exitCode, 0);
    writeSettings("TimeZone=Australia/Sydney\nSyncBoardClock=1\nHostClockTrusted=1\n");
    MosquittoSubscriber sub(broker, stateTopic, 1);
    ASSERT_TRUE(sub.ready());
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnvAt(wednesday));
    startAgent(agent);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(agent.waitForErr("(it was reset)", 1, 15000)) << agent.errText();
    const auto set = waitForState(sub, [](const fleet::BoardState &s) {
        return s.online && !s.clockSet.isEmpty() && s.hasClockSkew && s.clockSkew == 0;
    });
    ASSERT_TRUE(set) << agent.errText();
    EXPECT_EQ(set->tz, "Australia/Sydney");
    EXPECT_FALSE(set->clockReset);
    // The board's clock now keeps Sydney's standard time: 10:00 that morning.
    EXPECT_TRUE(set->clock.startsWith(QStringLiteral("2026-12-16 10:0"))) << set->clock.toStdString();

    const std::string command = slotCommand("SLOT1", slotValues(0x3E, true, 7, 30, true, 19, 0), pwd);
    ASSERT_TRUE(mosquittoPublish(broker.port(), topic, command));
    const QString id = fleet::commandId(QByteArray::fromStdString(command));
    const auto applied = waitForState(sub, [&id](const fleet::BoardState &s) {
        return s.online && s.hasLast && s.last.id == id && !s.next1.onLocal.isEmpty();
    });
    ASSERT_TRUE(applied) << agent.errText();
    EXPECT_EQ(applied->last.result, "applied");
    EXPECT_EQ(readSchedule(3), (Schedule{6, 30, 18, 0, 3, 0x3E}));
    // What the operator meant, and the registers beside it.
    EXPECT_EQ(applied->slot1.record.onHour, 7);
    EXPECT_EQ(applied->next1.onLocal, "2026-12-17T07:30+11:00");
    EXPECT_EQ(applied->next1.offLocal, "2026-12-16T19:00+11:00");
    EXPECT_EQ(applied->next1.zone, "Australia/Sydney");
    EXPECT_TRUE(applied->next1.hasRegisters);
    EXPECT_EQ(applied->next1.registers.onHour, 6);

    // status says it in local time with the zone, on the board's Wednesday.
    const std::string status = statusText(wednesday);
    EXPECT_NE(status.find("2026-12-17 07:30 +11:00 Australia/Sydney"), std::string::npos) << status;
    expectCleanRun(agent);
}

// Without SyncBoardClock a reset clock is only reported: in the state and
// under status.
TEST_F(TamselWallClock, AResetClockIsReportedWhereItIsNotSet)
{
    ASSERT_EQ(orvelctl({"clock", "set", "2000-01-01", "00:00:00"}).exitCode, 0);
    writeSettings("TimeZone=Europe/Berlin\n");
    MosquittoSubscriber sub(broker, stateTopic, 1);
    ASSERT_TRUE(sub.ready());
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
    startAgent(agent);
    if (HasFatalFailure())
        return;
    const auto reset = waitForState(sub, [](const fleet::BoardState &s) { return s.online && s.clockReset; });
    ASSERT_TRUE(reset) << agent.errText();
    EXPECT_TRUE(reset->clock.startsWith(QStringLiteral("2000-01-01"))) << reset->clock.toStdString();
    EXPECT_TRUE(reset->clockSet.isEmpty());
    const std::string status = statusText();
    EXPECT_NE(status.find("board clock reset"), std::string::npos) << status;
}

// A board clock a few seconds ahead of the host (read in whole seconds, not
// set here): its 07:30 register fires at 07:29:57 on the host, and the
// state says 07:30, the minute meant, not the one before.
TEST_F(TamselWallClock, AClockAFewSecondsAheadStillShowsTheMinuteMeant)
{
    const QDateTime ahead = QDateTime::currentDateTimeUtc().addSecs(3);
    ASSERT_EQ(orvelctl({"clock", "set", ahead.toString(QStringLiteral("yyyy-MM-dd")).toStdString(),
                        ahead.toString(QStringLiteral("HH:mm:ss")).toStdString()})
                  .exitCode,
              0);
    writeSettings("TimeZone=UTC\n");
    MosquittoSubscriber sub(broker, stateTopic, 1);
    ASSERT_TRUE(sub.ready());
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
    startAgent(agent);
    if (HasFatalFailure())
        return;
    const std::string command = slotCommand("SLOT1", slotValues(0x7F, true, 7, 30, true, 19, 0), pwd);
    ASSERT_TRUE(mosquittoPublish(broker.port(), topic, command));
    const QString id = fleet::commandId(QByteArray::fromStdString(command));
    const auto applied = waitForState(sub, [&id](const fleet::BoardState &s) {
        return s.online && s.hasLast && s.last.id == id && !s.next1.onLocal.isEmpty() && s.hasClockSkew;
    });
    ASSERT_TRUE(applied) << agent.errText();
    EXPECT_GE(applied->clockSkew, 1) << "the board's clock is ahead";
    EXPECT_TRUE(applied->next1.onLocal.endsWith(QStringLiteral("T07:30+00:00"))) << applied->next1.onLocal.toStdString();
    EXPECT_TRUE(applied->next1.offLocal.endsWith(QStringLiteral("T19:00+00:00"))) << applied->next1.offLocal.toStdString();
}

// Closed from Friday 24 to Sunday 26 December 2027 (a desired state's
// exceptions, sent under libfaketime on the Thursday): the board powers off
// on Thursday evening, sleeps through the closure with the power-on register
// on Monday alone, is closed, not late, to a monitor on the Friday, and wakes
// on Monday at 07:30.
TEST_F(TamselWallClock, ABoardOffThroughAThreeDayClosureWakesTheMondayAfter)
{
    const QTimeZone tz("Europe/Berlin");
    const std::string thursday = "2027-12-23 17:55:00";  // 18:55 in Berlin, the host shutting down
    sim.stop();
    sim.setEnvironment(fakeTime(thursday));
    ASSERT_TRUE(sim.start()) << sim.error();
    writeSettings("TimeZone=Europe/Berlin\nSyncBoardClock=1\nHostClockTrusted=1\n");
    writeFile(work.file("pw"), std::string(pwd) + "\n");
    auto send = [&](std::vector<std::string> args, const std::string &at) {
        args.insert(args.begin(), HALDEN_BIN_DIR "/brimlet-send");
        args.insert(args.end(), {"--port", std::to_string(broker.port()), "--topic", topic, "--password-file",
                                 work.file("pw")});
        return runProgram(args, fakeTime(at), 30000);
    };
    MosquittoSubscriber sub(broker, stateTopic, 1);
    ASSERT_TRUE(sub.ready());
    Schedule held;
    {
        TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnvAt(thursday));
        startAgent(agent);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForState(sub, [](const fleet::BoardState &s) { return s.online && !s.clockSet.isEmpty(); }))
            << agent.errText();
        const ProgramResult slot = send({"slot1", "--desired", "--tz", "Europe/Berlin", "--days", "mon-fri", "--on",
                                         "07:30", "--off", "19:00", "--confirm"},
                                        thursday);
        ASSERT_EQ(slot.exitCode, 0) << slot.out << slot.err;
        const ProgramResult closed = send({"exception", "add", "--from", "2027-12-24", "--to", "2027-12-26",
                                           "--closed", "--note", "Christmas", "--confirm"},
                                          thursday);
        ASSERT_EQ(closed.exitCode, 0) << closed.out << closed.err;
        const auto planned = waitForState(sub, [](const fleet::BoardState &s) {
            return s.online && s.next1.onLocal == QLatin1String("2027-12-27T07:30+01:00");
        });
        ASSERT_TRUE(planned) << agent.errText();
        EXPECT_EQ(planned->next1.offLocal.toStdString(), "2027-12-23T19:00+01:00");
        held = readSchedule(3);
        // The board's clock keeps the zone's standard time (+01:00 in winter).
        EXPECT_EQ(held, (Schedule{7, 30, 19, 0, 3, (1 << 1) | (1 << 4)}))
            << "Monday's power-on and Thursday's power-off, nothing in the closure";
        expectCleanRun(agent);
    }
    const auto asleep = waitForState(sub, [](const fleet::BoardState &s) { return !s.online && !s.lost; });
    ASSERT_TRUE(asleep);
    EXPECT_EQ(QDateTime::fromString(asleep->sleepingUntil, Qt::ISODate).toSecsSinceEpoch(),
              QDateTime(QDate(2027, 12, 27), QTime(7, 30), tz).toSecsSinceEpoch())
        << asleep->sleepingUntil.toStdString();

    // A monitor on the Friday, and on the Monday after the power-on's grace.
    const ProgramResult friday = send({"status", "board7"}, "2027-12-24 09:00:00");
    EXPECT_EQ(friday.exitCode, 0) << friday.out << friday.err;
    EXPECT_NE(friday.out.find("closed until 2027-12-27 07:30 +01:00"), std::string::npos) << friday.out;
    const ProgramResult check = send({"status", "--check"}, "2027-12-24 09:00:00");
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const ProgramResult preview = send({"schedule", "preview", "--days", "4"}, "2027-12-24 09:00:00");
    EXPECT_NE(preview.out.find("  Sat 2027-12-25  -  [closed (Christmas)]\n"), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find("  Mon 2027-12-27  07:30 on, 19:00 off\n"), std::string::npos) << preview.out;

    // The power-off; the controller fires its power-on register when its
    // clock (standard time) reads Monday 07:30: 06:30 UTC.
    ASSERT_EQ(sim.stop(), 0);
    const auto woke = wokenAt("2027-12-27 06:30:20");
    ASSERT_TRUE(woke);
    EXPECT_EQ(woke->next1.offLocal.toStdString(), "2027-12-27T19:00+01:00");
}

struct ChangeCase {
    const char *name;
    const char *zone;
    const char *fridayUtc;       // five minutes before Friday's 19:00 power-off
    Schedule registers;          // as compiled on Friday, the board's clock on standard time
    QDate monday;
    const char *wakeLocal;       // Monday's 07:30, with the offset after the change
    const char *nextOffLocal;    // Monday's 19:00
};

class AcrossAChange : public TamselWallClock, public testing::WithParamInterface<ChangeCase> {};

// Friday: the command, then the power-off (agent and board stop). Monday:
// both start again when the board's clock reaches the power-on register
// (under libfaketime), which must be 07:30 local after the change.
TEST_P(AcrossAChange, TheBoardWakesAtTheLocalTimeMeant)
{
    const ChangeCase &c = GetParam();
    const QTimeZone tz(c.zone);
    sim.stop();
    sim.setEnvironment(fakeTime(c.fridayUtc));
    ASSERT_TRUE(sim.start()) << sim.error();
    writeSettings(std::string("TimeZone=") + c.zone + "\nSyncBoardClock=1\nHostClockTrusted=1\n");
    MosquittoSubscriber sub(broker, stateTopic, 1);
    ASSERT_TRUE(sub.ready());
    const std::string command = slotCommand("SLOT1", slotValues(0x3E, true, 7, 30, true, 19, 0), pwd);
    const QString id = fleet::commandId(QByteArray::fromStdString(command));
    Schedule held;
    {
        TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnvAt(c.fridayUtc));
        startAgent(agent);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForState(sub, [](const fleet::BoardState &s) { return s.online && !s.clockSet.isEmpty(); }))
            << agent.errText();
        ASSERT_TRUE(mosquittoPublish(broker.port(), topic, command));
        const auto applied = waitForState(sub, [&id](const fleet::BoardState &s) {
            return s.online && s.hasLast && s.last.id == id && !s.next1.onLocal.isEmpty();
        });
        ASSERT_TRUE(applied) << agent.errText();
        EXPECT_EQ(applied->next1.onLocal.toStdString(), c.wakeLocal);
        held = readSchedule(3);
        EXPECT_EQ(held, c.registers);
        expectCleanRun(agent);
    }
    // It quit five minutes before the power-off (the host shutting down):
    // its last state says it sleeps until Monday's power-on.
    const auto asleep = waitForState(sub, [](const fleet::BoardState &s) { return !s.online && !s.lost; });
    ASSERT_TRUE(asleep);
    EXPECT_EQ(QDateTime::fromString(asleep->sleepingUntil, Qt::ISODate).toSecsSinceEpoch(),
              QDateTime(c.monday, QTime(7, 30), tz).toSecsSinceEpoch())
        << asleep->sleepingUntil.toStdString();
    // A monitor sees it asleep before its power-on, and its wake-up missed
    // once the grace after it has passed with no new boot.
    auto check = [&](const QDateTime &at) {
        return runProgram({HALDEN_BIN_DIR "/brimlet-send", "status", "--check", "--port", std::to_string(broker.port()),
                           "--topic", topic},
                          fakeTime(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()), 20000);
    };
    const QDateTime mondayWake = QDateTime(c.monday, QTime(7, 30), tz).toUTC();
    const ProgramResult before = check(mondayWake.addSecs(-600));
    EXPECT_EQ(before.exitCode, 0) << before.out << before.err;
    EXPECT_NE(before.out.find("OK: 0 of 1 boards in trouble"), std::string::npos) << before.out;
    const ProgramResult missed = check(mondayWake.addSecs(15 * 60));
    EXPECT_EQ(missed.exitCode, 2) << missed.out << missed.err;
    EXPECT_NE(missed.out.find("CRITICAL board7 (site/board7): missed its wake-up at"), std::string::npos) << missed.out;
    // The power-off: the host goes down, the controller keeps its clock.
    ASSERT_EQ(sim.stop(), 0);

    // When the board's clock (the zone's standard time) reads the power-on
    // register on Monday: its true moment, by the zone's own rules.
    const int standard = tz.standardTimeOffset(QDateTime(c.monday, QTime(12, 0), Qt::UTC));
    ASSERT_TRUE(held.activeDays & (1 << (c.monday.dayOfWeek() % 7))) << "no power-on on Monday";
    const QDateTime boardWake(c.monday, QTime(held.onHour, held.onMinute), Qt::UTC);
    const QDateTime wake = boardWake.addSecs(-standard);
    EXPECT_EQ(wake.toSecsSinceEpoch(), QDateTime(c.monday, QTime(7, 30), tz).toSecsSinceEpoch())
        << "the power-on register fires at " << wake.toTimeZone(tz).toString(Qt::ISODate).toStdString();

    // Monday, twenty seconds after the power-on: the agent plans the day.
    const auto planned = wokenAt(wake.addSecs(20).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->next1.offLocal.toStdString(), c.nextOffLocal);
    EXPECT_EQ(planned->slot1.record.onHour, 7) << "the slot reads as the hours it was given";
}

INSTANTIATE_TEST_SUITE_P(
    Changes2027, AcrossAChange,
    testing::Values(
        ChangeCase{"BerlinSpring", "Europe/Berlin", "2027-03-26 17:55:00", {6, 30, 19, 0, 3, 0x3E}, QDate(2027, 3, 29),
                   "2027-03-29T07:30+02:00", "2027-03-29T19:00+02:00"},
        ChangeCase{"BerlinAutumn", "Europe/Berlin", "2027-10-29 16:55:00", {7, 30, 18, 0, 3, 0x3E}, QDate(2027, 11, 1),
                   "2027-11-01T07:30+01:00", "2027-11-01T19:00+01:00"},
        ChangeCase{"SydneyAutumn", "Australia/Sydney", "2027-04-02 07:55:00", {7, 30, 18, 0, 3, 0x3E},
                   QDate(2027, 4, 5), "2027-04-05T07:30+10:00", "2027-04-05T19:00+10:00"}),
    [](const testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

} // namespace
