// The window with the real controller library beside the test program, the
// simulated board behind it and a real broker in front of it.
#include "mainform.h"

#include "command_message.h"
#include "kmui_sim_process.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "temp_dir.h"
#include "test_artifact.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>

namespace {

using namespace halden::test;

// The same string is the TopicToken written to tamsel.ini and the topic commands are published to,
// so the window listens exactly where the tests send.
const char topic[] = "site/board7";

// Each test gets a running broker, a simulated board with register tracing, schedules 3 and 4
// preset on the board, and its own working folder holding a tamsel.ini that points at the broker.
class TamselMainFormWithOrvel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.running());
        ASSERT_TRUE(sim.start()) << sim.error();
        // The board must be started first so its runtime folder exists; setting it in this
        // process's environment lets the in-process MainForm and every orvelctl call reach the
        // same simulated board.
        setenv("KMUI_RUNTIME_DIR", sim.runtimeDir().c_str(), 1);
        // The raw fields read back as on 06:45, off 22:15, enable flags 3 (both) and days 127 (all
        // seven), which the first test expects in slot 1.
        orvelctl({"schedule", "set", "3", "--raw", "6", "45", "22", "15", "3", "127"});
        // Flags 1 enables only power-on and days 65 is Sun (1) plus Sat (64); the off time 07:30
        // is still stored.
        orvelctl({"schedule", "set", "4", "--raw", "23", "0", "7", "30", "1", "65"});
        // Saved so TearDown can return the process to its earlier folder, since the window reads
        // tamsel.ini from the current one.
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work.path())));
        // Pwd must equal the password the tests pass to composeSlotCommand, or the window would
        // refuse the commands.
        writeFile(work.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) +
                                               "\nTopicToken=" + topic + "\nPwd=operator\n");
    }
    void TearDown() override { QDir::setCurrent(previousDir); }

    // Prepends the tool's path, runs it against the simulated board with a 20 s limit, and returns
    // its standard output; a non-zero exit is a non-fatal failure, so the test carries on.
    std::string orvelctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), HALDEN_BIN_DIR "/orvelctl");
        const ProgramResult r = runProgram(args, {"KMUI_RUNTIME_DIR=" + sim.runtimeDir()}, 20000);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.out;
    }

    // Parses the tool's JSON output; output that is not a JSON object gives an empty object, whose
    // values all read as 0.
    QJsonObject schedule(int number)
    {
        return QJsonDocument::fromJson(
                   QByteArray::fromStdString(orvelctl({"--json", "schedule", "get", std::to_string(number)})))
            .object();
    }

    // Box i sets bit i, so with boxes given Sun to Sat, Sun is 1 and Sat is 64; Mon to Fri checked
    // gives 2+4+8+16+32 = 62.
    static int dayMask(const QList<QCheckBox *> &boxes)
    {
        int mask = 0;
        for (int bit = 0; bit < boxes.size(); ++bit)
            mask |= boxes[bit]->isChecked() ? (1 << bit) : 0;
        return mask;
    }

    MosquittoBroker broker;
    TempDir traceDir {"tamsel-orvel-trace"};
    // Every register write the board makes, one line each ("... write 0xAE 0x50 0x03").
    std::string tracePath() const { return traceDir.file("trace"); }
    // traceDir is declared above sim because members are built in declaration order and sim's
    // arguments read it; they are also destroyed in reverse, so sim stops before its trace folder
    // goes.
    KmuiSimProcess sim {{"--trace", traceDir.file("trace")}};
    TempDir work {"tamsel-orvel"};
    QString previousDir;
};

TEST_F(TamselMainFormWithOrvel, ShowsControllerSchedulesAndCarriesOutSlot1)
{
    MainForm form;
    Ui::MainFormClass &ui = form.form();
    ASSERT_TRUE(form.isOrvelAvailable());
    EXPECT_EQ(ui.labORVL->text(), QStringLiteral("Yes"));
    EXPECT_FALSE(ui.gbRTS1ActiveDays->isHidden());
    EXPECT_FALSE(ui.labHSpacer->isHidden());

    // Start-up shows schedule 3 as slot 1 and schedule 4 as slot 2.
    EXPECT_EQ(dayMask({ui.cbRTS1_Sun, ui.cbRTS1_Mon, ui.cbRTS1_Tue, ui.cbRTS1_Wed, ui.cbRTS1_Thu, ui.cbRTS1_Fri,
                       ui.cbRTS1_Sat}),
              127);
    EXPECT_EQ(ui.tebRTS1_PwrOn->time(), QTime(6, 45));
    EXPECT_EQ(ui.tebRTS1_PwrOff->time(), QTime(22, 15));
    EXPECT_TRUE(ui.gbRTS1_PwrOn->isChecked());
    EXPECT_TRUE(ui.gbRTS1_PwrOff->isChecked());
    EXPECT_EQ(dayMask({ui.cbRTS2_Sun, ui.cbRTS2_Mon, ui.cbRTS2_Tue, ui.cbRTS2_Wed, ui.cbRTS2_Thu, ui.cbRTS2_Fri,
                       ui.cbRTS2_Sat}),
              65);
    EXPECT_EQ(ui.tebRTS2_PwrOn->time(), QTime(23, 0));
    EXPECT_EQ(ui.tebRTS2_PwrOff->time(), QTime(7, 30));
    EXPECT_TRUE(ui.gbRTS2_PwrOn->isChecked());
    // Schedule 4's flags of 1 leave the power-off group unchecked even though its time is shown.
    EXPECT_FALSE(ui.gbRTS2_PwrOff->isChecked());

    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.labMessageStatus->text() == QStringLiteral("Connected"); }, 10000))
        << ui.labMessageStatus->text().toStdString();
    // Subscribed once the broker has seen the SUBSCRIBE.
    ASSERT_TRUE(QTest::qWaitFor([&] { return broker.countInLog("Received SUBSCRIBE") > 0; }, 10000));

    SlotValues slot;
    slot.activeDay = 62;
    slot.pwrOnEnable = true;
    slot.pwrOnHour = 8;
    slot.pwrOnMinute = 30;
    slot.pwrOffEnable = true;
    // pwrOffMinute is left as SlotValues sets it; the checks below expect 18:00.
    slot.pwrOffHour = 18;
    ASSERT_TRUE(mosquittoPublish(
        broker.port(), topic,
        composeSlotCommand(QStringLiteral("SLOT1"), slot, QStringLiteral("operator")).toStdString()));
    // The power-on time moving from 06:45 to 08:30 is the sign the command has been applied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.tebRTS1_PwrOn->time() == QTime(8, 30); }, 10000));
    EXPECT_EQ(dayMask({ui.cbRTS1_Sun, ui.cbRTS1_Mon, ui.cbRTS1_Tue, ui.cbRTS1_Wed, ui.cbRTS1_Thu, ui.cbRTS1_Fri,
                       ui.cbRTS1_Sat}),
              62);
    EXPECT_EQ(ui.tebRTS1_PwrOff->time(), QTime(18, 0));

    const QJsonObject written = schedule(3);
    EXPECT_EQ(written.value("onHour").toInt(), 8);
    EXPECT_EQ(written.value("onMinute").toInt(), 30);
    EXPECT_EQ(written.value("offHour").toInt(), 18);
    EXPECT_EQ(written.value("offMinute").toInt(), 0);
    // 3 is power-on (1) plus power-off (2), both enabled in the command.
    EXPECT_EQ(written.value("enableFlags").toInt(), 3);
    EXPECT_EQ(written.value("activeDays").toInt(), 62);
    EXPECT_EQ(schedule(4).value("activeDays").toInt(), 65); // slot 2 untouched

    ASSERT_TRUE(saveWindowScreenshot(form, QStringLiteral("tamsel-slot1.png")));
}

namespace {

// Counts each occurrence of the write line for one register; the trailing space keeps "0x50" from
// matching a longer register name, and searching from at+1 counts every line, including ones next
// to each other.
size_t writesToRegister(const std::string &trace, const std::string &reg)
{
    size_t n = 0;
    const std::string needle = "write 0xAE " + reg + " ";
    for (size_t at = trace.find(needle); at != std::string::npos; at = trace.find(needle, at + 1))
        ++n;
    return n;
}

// Rebuilds slot 1's day mask (Sun 1 to Sat 64) and enable flags (on 1, off 2) from the window and
// compares them and both times with the board's record.
bool slotShows(Ui::MainFormClass &ui, const QJsonObject &held)
{
    const int days = ((ui.cbRTS1_Sun->isChecked() ? 1 : 0) | (ui.cbRTS1_Mon->isChecked() ? 2 : 0) |
                      (ui.cbRTS1_Tue->isChecked() ? 4 : 0) | (ui.cbRTS1_Wed->isChecked() ? 8 : 0) |
                      (ui.cbRTS1_Thu->isChecked() ? 16 : 0) | (ui.cbRTS1_Fri->isChecked() ? 32 : 0) |
                      (ui.cbRTS1_Sat->isChecked() ? 64 : 0));
    const int flags = (ui.gbRTS1_PwrOn->isChecked() ? 1 : 0) | (ui.gbRTS1_PwrOff->isChecked() ? 2 : 0);
    return days == held.value("activeDays").toInt() && flags == held.value("enableFlags").toInt() &&
           ui.tebRTS1_PwrOn->time() == QTime(held.value("onHour").toInt(), held.value("onMinute").toInt()) &&
           ui.tebRTS1_PwrOff->time() == QTime(held.value("offHour").toInt(), held.value("offMinute").toInt());
}

} // namespace

// The board killed while the agent is writing a schedule into it (its first
// register written, five to go): the write fails at once, the window does not
// show as held what the board was never seen to take (the slot's values are
// left out),
// and once the board is back the next command lands within a few seconds and
// the window and the board agree.
TEST_F(TamselMainFormWithOrvel, BoardKilledInTheMiddleOfAWriteNeitherStallsNorMisleadsTheWindow)
{
    MainForm form;
    Ui::MainFormClass &ui = form.form();
    ASSERT_TRUE(form.isOrvelAvailable());
    ASSERT_TRUE(QTest::qWaitFor([&] { return broker.countInLog("Received SUBSCRIBE") > 0; }, 10000));
    // Only the power-on time varies, so each command's minute (10, then 20) tells on the board
    // which one landed.
    auto command = [](int onHour, int onMinute) {
        SlotValues slot;
        slot.activeDay = 62;
        slot.pwrOnEnable = true;
        slot.pwrOnHour = quint8(onHour);
        slot.pwrOnMinute = quint8(onMinute);
        slot.pwrOffEnable = true;
        slot.pwrOffHour = 19;
        return composeSlotCommand(QStringLiteral("SLOT1"), slot, QStringLiteral("operator")).toStdString();
    };

    // The first write of the next command is what the killer waits for; the
    // agent's own thread is inside the library meanwhile.
    const size_t firstWrites = writesToRegister(readFile(tracePath()), "0x50");
    const size_t lastWrites = writesToRegister(readFile(tracePath()), "0x55");
    std::atomic<bool> killed {false};
    // Polls the trace every millisecond for up to 20 s and kills the board on the first new write
    // to 0x50, while the rest of the record is still unwritten.
    std::thread killer([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (writesToRegister(readFile(tracePath()), "0x50") > firstWrites) {
                sim.kill();
                killed = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(mosquittoPublish(broker.port(), topic, command(7, 10)));
    // The window hides the slot's groups when it no longer knows what the board holds; the 20 s
    // wait covers the killer's own time limit, so the join below returns promptly.
    const bool unknown = QTest::qWaitFor([&] { return ui.gbRTS1_PwrOn->isHidden(); }, 20000);
    killer.join();
    ASSERT_TRUE(killed) << "the write never started";
    EXPECT_TRUE(unknown) << "the window kept showing, as held, a record the board was never seen to take";
    EXPECT_TRUE(ui.gbRTS1ActiveDays->isHidden());
    // An unchanged count for the last register shows the kill came before the write finished.
    EXPECT_EQ(writesToRegister(readFile(tracePath()), "0x55"), lastWrites) << "the write ran to its end";

    ASSERT_TRUE(sim.start()) << sim.error();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(mosquittoPublish(broker.port(), topic, command(8, 20)));
    // Each poll runs orvelctl against the restarted board; minute 20 can only come from the second
    // command.
    const bool landed = QTest::qWaitFor([&] { return schedule(3).value("onMinute").toInt() == 20; }, 10000);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_TRUE(landed) << "the next command did not land once the board was back";
    std::printf("next command landed %lld ms after it was sent\n", ms);
    EXPECT_LT(ms, 5000) << "the next command waited for the dead board";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.gbRTS1_PwrOn->isHidden(); }, 5000));
    EXPECT_TRUE(slotShows(ui, schedule(3))) << "the window and the board disagree";
}

} // namespace

// A broker that refuses the board's log-in: the socket is connected for a
// moment every second, the session never; the window says so.
TEST_F(TamselMainFormWithOrvel, ARefusedLogInIsNeverShownAsConnected)
{
    // A broker started only after its options are set, refusing anonymous clients and accepting
    // board7 with a password the settings below get wrong.
    BrokerCertificates certs;
    MosquittoBroker locked(MosquittoBroker::Deferred);
    locked.setAllowAnonymous(false);
    locked.setListenerOptions("password_file " + certs.passwordFile("board7", "right-one") + "\n");
    ASSERT_TRUE(locked.start()) << locked.logText();
    writeFile(work.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(locked.port())
                                           + "\nTopicToken=" + topic
                                           + "\nPwd=operator\nMqttUser=board7\nMqttPassword=wrong-one\n");
    MainForm form;
    Ui::MainFormClass &ui = form.form();
    bool shownConnected = false;
    // Looked at all along for three and a half watchdog rounds.
    static_cast<void>(QTest::qWaitFor([&] {
        shownConnected = shownConnected || ui.labMessageStatus->text() == QStringLiteral("Connected");
        return false;
    }, 3500));
    // At least two refusals show the window retried while it was being watched, so more than one
    // attempt was seen.
    ASSERT_GE(locked.countInLog("not authorised"), 2u) << locked.logText();
    EXPECT_FALSE(shownConnected);
    EXPECT_EQ(ui.labMessageStatus->text(), QStringLiteral("Disconnected"));
}
