// Brimlet's command buttons against a real broker: what a subscriber on the
// topic receives, byte for byte.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimeEdit>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "brimlet_test_fixture.h"
#include "debug_capture.h"
#include "command_message.h"
#include "mainform.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

using halden::test::MosquittoBroker;
using halden::test::MosquittoSubscriber;

const char *const topic = "halden/brimlet-test";

class BrimletPublishing : public BrimletFolderTest {
protected:
    void SetUp() override
    {
        BrimletFolderTest::SetUp();
        ASSERT_TRUE(broker.running()) << broker.outputText();
        // The settings file uses CRLF line endings; TopicToken names the topic that both the form
        // and the subscriber below use.
        writeSettings("[General]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(broker.port()) +
                      "\r\nTopicToken=" + topic + "\r\n");
        // The subscriber is made and checked ready before the form exists, so no message published
        // once the form connects can be missed.
        subscriber = std::make_unique<MosquittoSubscriber>(broker, topic, 1);
        ASSERT_TRUE(subscriber->ready());
        form = std::make_unique<MainForm>();
        form->show();
        // spinUntil returns the milliseconds it waited, or a negative value on timeout, which the
        // ASSERT_GE on the next line relies on.
        const qint64 ms = spinUntil([&] { return statusText() == "Network connected"; }, 8000);
        ASSERT_GE(ms, 0) << "status bar: " << statusText().toStdString();
        std::printf("connected after %lld ms\n", static_cast<long long>(ms));
    }

    void TearDown() override
    {
        // The form goes first, then the subscriber, so both are gone before the base TearDown
        // runs; the broker member is destroyed with the fixture after that.
        form.reset();
        subscriber.reset();
        BrimletFolderTest::TearDown();
    }

    QString statusText() const { return form->statusBar()->currentMessage(); }

    // Presses a command button while `answer` handles the password dialog,
    // then waits for the subscriber to hold `count` messages.
    void press(const char *button, int page, PasswordAnswer &answer, size_t count)
    {
        // Each command button sits on its own page of the list: 0 for slot 1, 1 for slot 2, 2 for
        // EDID.
        widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(page);
        QTest::mouseClick(widget<QPushButton>(form.get(), button), Qt::LeftButton);
        EXPECT_FALSE(answer.rescued());
        // Waiting for at least `count` messages lets one PasswordAnswer serve several presses,
        // with count rising by one each time.
        ASSERT_GE(spinUntil([&] { return subscriber->messages().size() >= count; }, 5000), 0)
            << "nothing arrived";
    }

    // Every caller calls this only after press has waited for a message, so back() never reads an
    // empty list.
    std::string lastPayload() const { return subscriber->messages().back().payload; }

    MosquittoBroker broker;
    std::unique_ptr<MosquittoSubscriber> subscriber;
    std::unique_ptr<MainForm> form;
};

TEST_F(BrimletPublishing, SlotOneExampleByteForByte)
{
    // The regular expression picks up the seven slot-1 day boxes; checking all of them gives
    // ACTIVE_DAY 127, seven bits set.
    const QList<QCheckBox *> days = form->findChildren<QCheckBox *>(QRegularExpression("^cbRTS1_"));
    ASSERT_EQ(days.size(), 7);
    for (auto *day : days)
        day->setChecked(true);
    widget<QGroupBox>(form.get(), "gbcbRTS1_PwrOn")->setChecked(true);
    widget<QTimeEdit>(form.get(), "tebRTS1_PwrOn")->setTime(QTime(7, 30));
    // With the power-off group unchecked, PWROFF_ENABLE is 0, yet its hour and minute (18 and 5)
    // are still sent.
    widget<QGroupBox>(form.get(), "gbcbRTS1_PwrOff")->setChecked(false);
    widget<QTimeEdit>(form.get(), "tebRTS1_PwrOff")->setTime(QTime(18, 5));

    PasswordAnswer answer("pw");
    press("btnRemoteTimeSlot1", 0, answer, 1);
    const auto received = subscriber->messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].topic, topic);
    // Fields are separated by two spaces with no line breaks, so any change to the spacing of the
    // JSON text fails this comparison.
    EXPECT_EQ(received[0].payload,
              "{  \"CMD\": \"SLOT1\",  \"ACTIVE_DAY\": 127,  \"PWRON_ENABLE\": 1,  \"PWRON_HOUR\": 7,"
              "  \"PWRON_MINUTE\": 30,  \"PWROFF_ENABLE\": 0,  \"PWROFF_HOUR\": 18,"
              "  \"PWROFF_MINUTE\": 5,  \"PWD\": \"8fe4c11451281c94a6578e6ddbf5eed\" }");
    EXPECT_FALSE(received[0].retain);

    // The pressed command also stores the collected slot in the form's settings, which these
    // checks read back.
    const SlotSettings &kept = form->settings().timeSlot1;
    EXPECT_EQ(kept.pwrOnHour, 7);
    EXPECT_EQ(kept.pwrOffMinute, 5);
    EXPECT_FALSE(kept.pwrOffEnable);
}

TEST_F(BrimletPublishing, SlotTwoCarriesItsOwnValuesOnly)
{
    // an unsent edit of slot 1 stays out of the slot-2 command
    widget<QTimeEdit>(form.get(), "tebRTS1_PwrOn")->setTime(QTime(5, 5));
    const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // With the day array in the order Sun to Sat, d 1 (Mon) and d 5 (Fri) are checked, so
    // ACTIVE_DAY is 2 + 32 = 34.
    for (int d = 0; d < 7; ++d)
        widget<QCheckBox>(form.get(), (std::string("cbRTS2_") + days[d]).c_str())->setChecked(d == 1 || d == 5);
    widget<QTimeEdit>(form.get(), "tebRTS2_PwrOn")->setTime(QTime(8, 0));
    // Power-off earlier than power-on is sent as given; no ordering between the two times is
    // enforced.
    widget<QTimeEdit>(form.get(), "tebRTS2_PwrOff")->setTime(QTime(6, 0));

    // An empty password still produces a command with a PWD digest.
    PasswordAnswer answer("");
    press("btnRemoteTimeSlot2", 1, answer, 1);
    EXPECT_EQ(lastPayload(),
              "{  \"CMD\": \"SLOT2\",  \"ACTIVE_DAY\": 34,  \"PWRON_ENABLE\": 1,  \"PWRON_HOUR\": 8,"
              "  \"PWRON_MINUTE\": 0,  \"PWROFF_ENABLE\": 1,  \"PWROFF_HOUR\": 6,"
              "  \"PWROFF_MINUTE\": 0,  \"PWD\": \"d41d8cd98f0b24e980998ecf8427e\" }");
    // Slot 1 in the settings keeps hour 9, not the 5 set on its widget, because pressing the
    // slot-2 button collects only slot 2.
    EXPECT_EQ(form->settings().timeSlot1.pwrOnHour, 9) << "slot 1 was not collected";
}

TEST_F(BrimletPublishing, EdidCommandCarriesOnlyNameAndDigest)
{
    const SlotSettings before = form->settings().timeSlot1;
    widget<QTimeEdit>(form.get(), "tebRTS1_PwrOn")->setTime(QTime(5, 5));
    // A non-ASCII password, so the digest must come from the same text encoding every time.
    PasswordAnswer answer(QStringLiteral("Brimlet-\u00e9t\u00e9"));
    DebugCapture debug;
    press("btnEdidReenumerate", 2, answer, 1);
    // The EDID command carries no slot fields, only CMD and PWD.
    EXPECT_EQ(lastPayload(), "{  \"CMD\": \"EDID\",  \"PWD\": \"75ee37f6d58aa3211ea974d6a384d671\" }");
    // The diagnostic line shows the command, not the digest that opens the boards.
    EXPECT_TRUE(debug.lines.contains(QStringLiteral("{  \"CMD\": \"EDID\",  \"PWD\": \"********\" }")))
        << debug.lines.join('\n').toStdString();
    EXPECT_FALSE(debug.lines.join('\n').contains(QStringLiteral("75ee37f6d58aa3211ea974d6a384d671")));
    // Pressing EDID leaves the slot-1 settings as they were before the widget edit.
    EXPECT_EQ(form->settings().timeSlot1.pwrOnHour, before.pwrOnHour);
}

TEST_F(BrimletPublishing, SecondCommandAsksAgainWithEmptyFields)
{
    PasswordAnswer answer("pw");
    // The second press expects two messages in total, so it waits for a new one rather than
    // counting the first again.
    press("btnEdidReenumerate", 2, answer, 1);
    press("btnEdidReenumerate", 2, answer, 2);
    EXPECT_EQ(answer.answered(), 2);
    EXPECT_TRUE(answer.fieldsWereEmpty());
    const auto received = subscriber->messages();
    ASSERT_EQ(received.size(), 2u);
    // Equal payloads show that, for the same password, the digest is the same from one command to
    // the next.
    EXPECT_EQ(received[0].payload, received[1].payload);
}

class BrimletBrokerDown : public BrimletFolderTest {};

TEST_F(BrimletBrokerDown, StatusBarFollowsTheBroker)
{
    // A Deferred broker has its port ready but is not running until start(), so the form first
    // meets a closed port.
    MosquittoBroker broker(MosquittoBroker::Deferred);
    writeSettings("[General]\r\nPort=" + std::to_string(broker.port()) + "\r\n");
    MainForm form;
    form.show();
    QElapsedTimer clock;
    clock.start();
    // Right after show the status bar is still empty; a message appears only once the first
    // connection attempt has an outcome.
    EXPECT_TRUE(form.statusBar()->currentMessage().isEmpty());
    ASSERT_GE(spinUntil([&] { return !form.statusBar()->currentMessage().isEmpty(); }, 5000), 0);
    std::printf("first status after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(form.statusBar()->currentMessage(), "The network is disconnected");

    ASSERT_TRUE(broker.start());
    clock.restart();
    ASSERT_GE(spinUntil([&] { return form.statusBar()->currentMessage() == "Network connected"; }, 8000), 0);
    std::printf("connected shown %lld ms after the broker started\n", static_cast<long long>(clock.elapsed()));

    broker.stop();
    ASSERT_GE(spinUntil([&] { return form.statusBar()->currentMessage() == "The network is disconnected"; }, 8000), 0);
}

TEST_F(BrimletBrokerDown, HostNameIsNotResolved)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    writeSettings("[General]\r\nHost=localhost\r\nPort=" + std::to_string(broker.port()) + "\r\n");
    MainForm form;
    // a few of the link's one-second retries
    spinUntil([] { return false; }, 2500);
    EXPECT_EQ(form.statusBar()->currentMessage(), "The network is disconnected");
    // A zero count shows that the name "localhost" never led to a connection at the broker, even
    // though the broker listens on that port.
    EXPECT_EQ(broker.countInLog("New client connected"), 0u);
}

TEST_F(BrimletBrokerDown, CommandStillAsksAndReturns)
{
    MosquittoBroker broker(MosquittoBroker::Deferred);
    writeSettings("[General]\r\nPort=" + std::to_string(broker.port()) + "\r\n");
    MainForm form;
    form.show();
    PasswordAnswer answer("pw");
    QElapsedTimer clock;
    clock.start();
    // The click has to return while the broker is down; the printed time shows how long the
    // command blocked.
    QTest::mouseClick(widget<QPushButton>(&form, "btnRemoteTimeSlot1"), Qt::LeftButton);
    std::printf("command with the broker down returned after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_FALSE(answer.rescued());
    // The slot-1 button is pressed on the default page, while the EDID button needs page 2
    // selected first.
    widget<QListWidget>(&form, "listWidget")->setCurrentRow(2);
    QTest::mouseClick(widget<QPushButton>(&form, "btnEdidReenumerate"), Qt::LeftButton);
    EXPECT_EQ(answer.answered(), 2);
    EXPECT_FALSE(answer.rescued());
}

// A broker that refuses the log-in: the socket connects every second until
// the refusal, so asking the socket would show "connected" most of the time.
TEST_F(BrimletBrokerDown, ARefusedLogInIsNeverShownAsConnectedAndNothingIsSaidSent)
{
    halden::test::BrokerCertificates certs;
    MosquittoBroker broker(MosquittoBroker::Deferred);
    broker.setAllowAnonymous(false);
    // The password file allows only op with right-one, and the settings below log in with
    // wrong-one, so every attempt is refused.
    broker.setListenerOptions("password_file " + certs.passwordFile("op", "right-one") + "\n");
    ASSERT_TRUE(broker.start()) << broker.logText();
    writeSettings("[General]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(broker.port())
                  + "\r\nTopicToken=t\r\nMqttUser=op\r\nMqttPassword=wrong-one\r\n");
    DebugCapture debug;
    MainForm form;
    form.show();
    QStringList shown;
    // The lambda records every status shown and always returns false, so the full 3500 ms is
    // sampled.
    spinUntil([&] {
        shown << form.statusBar()->currentMessage();
        return false;
    }, 3500);
    // At least two refusals in the log show that several attempts took place while the status was
    // being sampled.
    ASSERT_GE(broker.countInLog("not authorised"), 2u) << broker.logText();
    EXPECT_FALSE(shown.contains(QStringLiteral("Network connected")));
    EXPECT_EQ(form.statusBar()->currentMessage(), "The network is disconnected");

    PasswordAnswer answer("pw");
    widget<QListWidget>(&form, "listWidget")->setCurrentRow(2);
    QTest::mouseClick(widget<QPushButton>(&form, "btnEdidReenumerate"), Qt::LeftButton);
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_TRUE(debug.lines.contains(QStringLiteral("EDID not sent: the broker has not accepted the connection")))
        << debug.lines.join('\n').toStdString();
    // Said once for the cause, not once a second.
    EXPECT_EQ(debug.lines.filter(QStringLiteral("not reached")).size(), 1) << debug.lines.join('\n').toStdString();
}

} // namespace

// brimlet-send publishes byte for byte what Brimlet's buttons publish for the
// same settings file and password (a non-ASCII one here).
class BrimletSendTwin : public BrimletPublishing,
                        public ::testing::WithParamInterface<std::tuple<const char *, int, const char *>> {};

TEST_P(BrimletSendTwin, PublishesWhatTheButtonPublishes)
{
    // Each parameter tuple gives the button, its page and the matching brimlet-send command name.
    const auto [button, page, command] = GetParam();
    const QString password = QStringLiteral("Pa\u00df-\u00e9t\u00e9-\u65e5");
    // Values other than the defaults, so that the file is what both read.
    form.reset();
    writeSettings("[General]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(broker.port()) + "\r\nTopicToken=" + topic
                  + "\r\n[Slot1]\r\nActiveDay=62\r\nPwrOnEnable=1\r\nPwrOnHour=6\r\nPwrOnMinute=45\r\n"
                    "PwrOffEnable=1\r\nPwrOffHour=23\r\nPwrOffMinute=15\r\n"
                    "[Slot2]\r\nActiveDay=65\r\nPwrOnEnable=1\r\nPwrOnHour=10\r\nPwrOnMinute=0\r\n"
                    "PwrOffEnable=0\r\nPwrOffHour=12\r\nPwrOffMinute=30\r\n");
    // The file is read before a new form exists, because the form rewrites its own copy when it
    // exits.
    const std::string settingsBefore = settingsText();
    form = std::make_unique<MainForm>();
    form->show();
    ASSERT_GE(spinUntil([&] { return statusText() == "Network connected"; }, 8000), 0);
    PasswordAnswer answer(password);
    press(button, page, answer, 1);
    const std::string fromBrimlet = lastPayload();

    const std::string passwordFile = folder() + "/pw.txt";
    halden::test::writeFile(passwordFile, password.toStdString() + "\n");
    // A copy of the file as both read it (Brimlet rewrites its own at exit).
    halden::test::writeFile(folder() + "/copy.ini", settingsBefore);
    // HALDEN_BIN_DIR is a string literal joined to "/brimlet-send" at compile time.
    std::vector<std::string> args{HALDEN_BIN_DIR "/brimlet-send", command, "--config", folder() + "/copy.ini",
                                  "--password-file", passwordFile};
    const halden::test::ProgramResult sent = halden::test::runProgram(args, {}, 20000);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    // The button's command was message one; brimlet-send's is message two.
    ASSERT_GE(spinUntil([&] { return subscriber->messages().size() >= 2; }, 5000), 0);
    const auto received = subscriber->messages();
    EXPECT_EQ(received[1].payload, fromBrimlet);
    EXPECT_EQ(received[1].topic, topic);
    EXPECT_FALSE(received[1].retain);

    // A dry run masks the digest, which opens the board as the password
    // does; --show-digest prints the bytes as sent.
    args.push_back("--dry-run");
    const halden::test::ProgramResult dry = halden::test::runProgram(args, {}, 20000);
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    const std::string digest = passwordDigest(password).toStdString();
    std::string masked = fromBrimlet;
    // std::string::replace throws std::out_of_range if find returns npos, so a payload without the
    // digest ends the test with an error.
    masked.replace(masked.find(digest), digest.size(), "********");
    // Dry-run output is the topic, a tab, the masked payload and a newline.
    EXPECT_EQ(dry.out, std::string(topic) + "\t" + masked + "\n");
    args.push_back("--show-digest");
    const halden::test::ProgramResult shown = halden::test::runProgram(args, {}, 20000);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, std::string(topic) + "\t" + fromBrimlet + "\n");
    // The password text must not appear in any output of the dry run or the real send.
    EXPECT_EQ(dry.out.find(password.toStdString()), std::string::npos);
    EXPECT_EQ(sent.out.find(password.toStdString()), std::string::npos);
    EXPECT_EQ(sent.err.find(password.toStdString()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, BrimletSendTwin,
                         ::testing::Values(std::make_tuple("btnRemoteTimeSlot1", 0, "slot1"),
                                           std::make_tuple("btnRemoteTimeSlot2", 1, "slot2"),
                                           std::make_tuple("btnEdidReenumerate", 2, "edid")),
                         [](const auto &info) { return std::string(std::get<2>(info.param)); });
