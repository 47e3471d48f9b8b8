// brimlet-send status as a whole program against a broker: topics named by
// patterns, a topic under which nothing reports (said, exit 3), one board in
// full, metrics that promtool accepts, and a watch that redraws on its own
// clock and hands out one event per change.
#include "board_state.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "tamsel_process.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <QDateTime>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace halden::test;

namespace {

const std::string kSend = HALDEN_BIN_DIR "/brimlet-send";

// Counts matches that may overlap, since the search resumes one byte after each hit: "aaa" holds
// "aa" twice.
size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class StatusProgram : public ::testing::Test {
protected:
    // Runs before each test and publishes two boards' states to the broker: b1 online under site/a
    // and b2 offline under site/b. Every status run in a test starts after this and reads these
    // two.
    void SetUp() override
    {
        ASSERT_TRUE(broker.running());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        fleet::BoardState s;
        s.board = QStringLiteral("b1");
        s.online = true;
        s.host = QStringLiteral("h1");
        s.boot = 3;
        s.since = fleet::utcText(now - 60);
        s.at = fleet::utcText(now);
        // Slot 1 is read with the record layout of the next-wake tests: power on 07:30, power off
        // 19:00, both times active (3), every day (0x7F).
        s.slot1 = {true, ScheduleRecord{7, 30, 19, 0, 3, 0x7F}};
        s.next1.zone = QStringLiteral("Europe/Berlin");
        s.tz = s.next1.zone;
        // The board clock is the current time in UTC, in the same text form the clock parser
        // reads.
        s.clock = QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ASSERT_TRUE(publish("site/a/state/b1", fleet::stateText(s)));
        ASSERT_TRUE(publish("site/b/state/b2",
                            fleet::offlineText("b2", "h2", 4, fleet::utcText(now - 3600), true)));
    }

    bool publish(const std::string &topic, const QByteArray &payload)
    {
        // An empty payload is also sent as is; EventsOnePerChange uses one to clear b2's state.
        return mosquittoPublish(broker.port(), topic, payload.toStdString(), 1, true);
    }

    ProgramResult status(std::vector<std::string> args) const
    {
        // Puts the program, subcommand and broker address in front, so each test passes only its
        // own options.
        args.insert(args.begin(), {kSend, "status", "--host", "127.0.0.1", "--port", std::to_string(broker.port())});
        return runProgram(args, {}, 20000);
    }

    MosquittoBroker broker;
};

TEST_F(StatusProgram, PatternsSilentTopicsAndOneBoard)
{
    // "site/+" matches both site/a and site/b, so both boards and both topic headings must show.
    const ProgramResult all = status({"--topic", "site/+"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    for (const char *part : {"2 boards at ", "[site/a]", "[site/b]", "\nb1 ", "\nb2 "})
        EXPECT_NE(all.out.find(part), std::string::npos) << part << "\n" << all.out;

    // A mistyped topic beside a good one: shown, said, and not exit 0.
    const ProgramResult typo = status({"--topic", "site/+", "--topic", "stie/a"});
    // Exit 3 comes from the topic that finds nothing, while b1 from the good pattern is still
    // listed on stdout.
    EXPECT_EQ(typo.exitCode, 3) << typo.err;
    EXPECT_NE(typo.err.find("no board reports its state under stie/a"), std::string::npos) << typo.err;
    EXPECT_NE(typo.out.find("\nb1 "), std::string::npos) << typo.out;
    // With --check the same case is reported on stdout as an UNKNOWN line, still with exit 3.
    const ProgramResult check = status({"--check", "--topic", "stie/a"});
    EXPECT_EQ(check.exitCode, 3) << check.out;
    EXPECT_NE(check.out.find("UNKNOWN: no board reports its state on stie/a"), std::string::npos) << check.out;

    // Naming a board gives its detail view, with its topic and its offline reason.
    const ProgramResult one = status({"b2", "--topic", "site/#"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.out.find("topic:           site/b"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("state:           offline: connection lost"), std::string::npos) << one.out;
    EXPECT_EQ(status({"nobody", "--topic", "site/+"}).exitCode, 3);
    // A pattern with "#" followed by more levels is a usage error (64), not an empty result.
    EXPECT_EQ(status({"--topic", "site/#/x"}).exitCode, 64);
}

TEST_F(StatusProgram, MetricsPassPromtool)
{
    const ProgramResult metrics = status({"--prometheus", "--topic", "site/+"});
    ASSERT_EQ(metrics.exitCode, 0) << metrics.err;
    EXPECT_NE(metrics.out.find("halden_board_online{board=\"b1\",topic=\"site/a\"} 1"), std::string::npos)
        << metrics.out;
    EXPECT_NE(metrics.out.find("halden_board_online{board=\"b2\",topic=\"site/b\"} 0"), std::string::npos)
        << metrics.out;
    const std::string promtool = HALDEN_PROMTOOL;
    // The text checks above have already run, so only the promtool check is skipped.
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not cached (scripts/ensure-promtool)";
    QProcess check;
    check.start(QString::fromStdString(promtool), {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(check.waitForStarted(10000));
    check.write(QByteArray::fromStdString(metrics.out));
    // Closing stdin gives promtool the end of its input; without it, waitForFinished would time
    // out.
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
    EXPECT_EQ(check.exitCode(), 0) << said.toStdString();
    // Exit 0 is not enough: any message from promtool fails the test.
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
}

// Nothing is published while the watch runs: it still redraws with its own
// time every few seconds (a board misses its wake-up in silence).
TEST_F(StatusProgram, TheWatchRedrawsOnItsOwnClock)
{
    TempDir dir("status-watch");
    TamselProcess watch(kSend, dir.path(), {},
                        {"status", "--watch", "--host", "127.0.0.1", "--port", std::to_string(broker.port()), "--topic",
                         "site/+"});
    ASSERT_TRUE(watch.start());
    const std::string out = dir.file("tamsel.out");
    // Nothing is published after SetUp, so three headers within 15 s can only come from the
    // watch's own timer.
    EXPECT_TRUE(waitFor([&] { return count(readFile(out), "2 boards at ") >= 3; }, 15000)) << readFile(out);
    ::kill(watch.pid(), SIGINT);
    EXPECT_EQ(watch.waitExit(5000), 0) << watch.errText();
}

TEST_F(StatusProgram, EventsOnePerChange)
{
    TempDir dir("status-events");
    TamselProcess watch(kSend, dir.path(), {},
                        {"status", "--watch", "--events", "--host", "127.0.0.1", "--port",
                         std::to_string(broker.port()), "--topic", "site/+"});
    ASSERT_TRUE(watch.start());
    const std::string out = dir.file("tamsel.out");
    // The first judgement of each board, FROM null.
    ASSERT_TRUE(waitFor([&] { return count(readFile(out), "\"FROM\":null") == 2; }, 10000)) << readFile(out);
    // b2's state cleared: it is gone, said once; the ticks in between add nothing.
    ASSERT_TRUE(publish("site/b/state/b2", QByteArray()));
    EXPECT_TRUE(waitFor([&] { return readFile(out).find("\"TO\":\"gone\"") != std::string::npos; }, 10000))
        << readFile(out);
    // The wait gives periodic ticks time to add events. Exactly three lines are expected: the two
    // first judgements and the single "gone".
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    EXPECT_EQ(count(readFile(out), "\n"), 3u) << readFile(out);
    ::kill(watch.pid(), SIGINT);
    EXPECT_EQ(watch.waitExit(5000), 0) << watch.errText();
}

} // namespace
