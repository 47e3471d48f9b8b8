// brimlet-watch and its user unit: the unit as systemd reads it, and the
// script as the unit runs it: each event of the watch, filtered by its
// severity, handed to the site's command on standard input; stopping the
// script stops the watch with it.
#include "board_state.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "tamsel_process.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <QDateTime>
#include <csignal>
#include <gtest/gtest.h>
#include <string>

using namespace halden::test;

namespace {

// Path to the script in the source tree. The unit test puts it into ExecStart, and the other tests
// run it directly.
const std::string kScript = HALDEN_SOURCE_DIR "/packaging/brimlet-watch";

// The unit names the installed path, so a copy in a temporary folder points ExecStart at the
// source-tree script, which systemd-analyze can find. The assertion comes first because
// std::string::replace throws out_of_range when find returns npos.
TEST(BrimletWatch, TheUserUnitVerifies)
{
    TempDir dir("watch-unit");
    std::string unit = readFile(HALDEN_SOURCE_DIR "/packaging/brimlet-watch.service");
    const std::string from = "ExecStart=/usr/bin/brimlet-watch";
    ASSERT_NE(unit.find(from), std::string::npos);
    unit.replace(unit.find(from), from.size(), "ExecStart=" + kScript);
    writeFile(dir.file("brimlet-watch.service"), unit);
    const ProgramResult verify =
        runProgram({HALDEN_SYSTEMD_ANALYZE, "verify", "--man=no", dir.file("brimlet-watch.service")}, {}, 60000);
    // The exit code alone is not enough: a warning with exit 0 still fails the next check.
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "") << "no warning either";
}

TEST(BrimletWatch, HandsEachEventAtItsSeverityToTheCommandAndStopsWithIt)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    // Both timestamps are taken relative to the current time, so the states read as recent: each
    // board changed a minute ago.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    fleet::BoardState s;
    s.board = QStringLiteral("b1");
    s.online = true;
    s.host = QStringLiteral("h1");
    s.since = fleet::utcText(now - 60);
    s.at = fleet::utcText(now);
    // Both states are published before the watch starts, so the watch can only see them if the
    // broker hands them over when the watch subscribes later.
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/a/state/b1", fleet::stateText(s).toStdString(), 1, true));
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/a/state/b2",
                                 fleet::offlineText("b2", "h2", 1, fleet::utcText(now - 60), true).toStdString(), 1,
                                 true));

    TempDir dir("watch-run");
    writeFile(dir.file("Brimlet.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) + "\n");
    // Topics has two patterns, and other/+ matches nothing, which the script must report on
    // stderr. MinSeverity=1 keeps b2's warning and drops b1's OK. OnEvent appends its standard
    // input to events.log, so each event passed on shows up there as JSON.
    writeFile(dir.file("watch.conf"), "# a comment\nConfig=" + dir.file("Brimlet.ini")
                                          + "\nTopics=site/+ other/+\nMinSeverity=1\nBrimletSend=" HALDEN_BIN_DIR
                                            "/brimlet-send\nOnEvent=cat >> '"
                                          + dir.file("events.log") + "'\n");
    TamselProcess watch(kScript, dir.path(), {}, {dir.file("watch.conf")});
    ASSERT_TRUE(watch.start());
    // b2 is offline with no schedule to tell (a warning); b1 online (OK) is
    // below the severity asked for.
    ASSERT_TRUE(waitFor([&] { return readFile(dir.file("events.log")).find("\"BOARD\":\"b2\"") != std::string::npos; },
                        15000))
        << watch.errText();
    // b1 is online, which ranks below MinSeverity=1, so its state must not reach the command.
    EXPECT_EQ(readFile(dir.file("events.log")).find("\"BOARD\":\"b1\""), std::string::npos);
    EXPECT_NE(watch.errText().find("no board reports its state under other/+"), std::string::npos) << watch.errText();

    ::kill(watch.pid(), SIGTERM);
    // 143 is 128 plus SIGTERM's 15, the shell's code for a script ended by that signal. pgrep
    // exits 1 when nothing matches, so waiting for 1 on the watch's --config argument shows its
    // child went down too.
    EXPECT_EQ(watch.waitExit(5000), 143) << watch.errText();
    // The watch went with it.
    EXPECT_TRUE(waitFor(
        [&] { return runProgram({"/usr/bin/pgrep", "-f", "--", "--config " + dir.file("Brimlet.ini")}, {}, 5000).exitCode == 1; },
        5000));
}

TEST(BrimletWatch, SettingsItCannotUseAreSaid)
{
    TempDir dir("watch-bad");
    // Exit codes follow sysexits: 66 (EX_NOINPUT) for a config file that is not there, 64
    // (EX_USAGE) for settings the script cannot use.
    EXPECT_EQ(runProgram({kScript, dir.file("missing.conf")}, {}, 5000).exitCode, 66);
    writeFile(dir.file("none.conf"), "Topics=site/+\n");
    const ProgramResult none = runProgram({kScript, dir.file("none.conf")}, {}, 5000);
    EXPECT_EQ(none.exitCode, 64);
    EXPECT_NE(none.err.find("names no OnEvent command"), std::string::npos) << none.err;
    // OnEvent is present here, so the 64 comes from MinSeverity alone, which must be a number.
    writeFile(dir.file("sev.conf"), "OnEvent=cat\nMinSeverity=high\n");
    EXPECT_EQ(runProgram({kScript, dir.file("sev.conf")}, {}, 5000).exitCode, 64);
}

} // namespace
