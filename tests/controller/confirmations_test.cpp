// Brimlet with the fleet keys. "ShowConfirmations": after a command, its
// status bar says how many boards applied it, from the states the boards
// report (the boards here are stand-ins on the broker that answer each
// command with a state, as an agent does; the real agents' answers are the
// fleet tests'). "UseDesiredState" and "SignCommands": what goes on the wire.
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

#include "board_state.h"
#include "command_message.h"
#include "desired_state.h"
#include "signed_envelope.h"
#include "signed_state.h"
#include "brimlet_test_fixture.h"
#include "mainform.h"
#include "mosquitto_broker.h"

namespace {

using halden::test::MosquittoBroker;
using halden::test::MosquittoSubscriber;

const char *const topic = "site/brimlet";

// Signed as the board signs it: with the key of the password "pw" and the topic.
std::string stateOf(const std::string &board, qint64 seq, const QByteArray &lastPayload, const char *result)
{
    fleet::BoardState s;
    s.board = QString::fromStdString(board);
    s.online = true;
    s.host = QStringLiteral("h-") + s.board;
    s.boot = 1;
    if (seq > 0) {
        s.hasLast = true;
        s.last = {QStringLiteral("SLOT1"), fleet::commandId(lastPayload), seq, QStringLiteral("2026-12-13T10:00:00Z"),
                  QString::fromLatin1(result)};
    }
    const QString on = QString::fromLatin1(topic) + QStringLiteral("/state/") + s.board;
    static const QByteArray key = fleet::signingKey(QStringLiteral("pw"), QString::fromLatin1(topic));
    return fleet::signState(on, fleet::stateText(s), key).toStdString();
}

class BrimletConfirmations : public BrimletFolderTest {
protected:
    void start(bool showConfirmations, const std::string &moreSettings = {})
    {
        ASSERT_TRUE(broker.running()) << broker.outputText();
        writeSettings("[General]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(broker.port()) + "\r\nTopicToken="
                      + topic + "\r\n" + (showConfirmations ? "ShowConfirmations=1\r\n" : "") + moreSettings);
        commands = std::make_unique<MosquittoSubscriber>(broker, topic, 1);
        ASSERT_TRUE(commands->ready());
        form = std::make_unique<MainForm>();
        form->show();
        // Connected; with the desired state in use the form may say first
        // where its slots came from.
        ASSERT_GE(spinUntil([&] { return statusText() == "Network connected" || statusText().startsWith("The form shows"); },
                            8000),
                  0)
            << statusText().toStdString();
    }

    void TearDown() override
    {
        form.reset();
        commands.reset();
        BrimletFolderTest::TearDown();
    }

    QString statusText() const { return form->statusBar()->currentMessage(); }

    // A board that had reported before, retained.
    void boardOnline(const std::string &board)
    {
        ASSERT_TRUE(halden::test::mosquittoPublish(broker.port(), std::string(topic) + "/state/" + board,
                                                   stateOf(board, 1, "before", "applied"), 1, true));
    }

    // A button pressed (and the password typed); returns the payload of the
    // next message on `on` (the command topic unless given).
    QByteArray press(const char *button, int page, MosquittoSubscriber *on = nullptr, const char *password = "pw")
    {
        MosquittoSubscriber &sub = on ? *on : *commands;
        const size_t before = sub.messages().size();
        PasswordAnswer answer(password);
        widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(page);
        QTest::mouseClick(widget<QPushButton>(form.get(), button), Qt::LeftButton);
        EXPECT_GE(spinUntil([&] { return sub.messages().size() > before; }, 5000), 0);
        return sub.messages().size() > before ? QByteArray::fromStdString(sub.messages().back().payload)
                                              : QByteArray();
    }
    QByteArray executeSlot1() { return press("btnRemoteTimeSlot1", 0); }

    // A desired state signed with the password "pw", retained on the topic
    // as another sender left it.
    bool retainDesired(const fleet::DesiredState &state)
    {
        const QString on = QString::fromLatin1(topic) + "/desired";
        const QByteArray key = fleet::signingKey(QStringLiteral("pw"), QString::fromLatin1(topic));
        return halden::test::mosquittoPublish(broker.port(), on.toStdString(),
                                              fleet::sealEnvelope(on, fleet::desiredBody(state), key).toStdString(), 1,
                                              true);
    }

    void answer(const std::string &board, const QByteArray &payload, const char *result)
    {
        ASSERT_TRUE(halden::test::mosquittoPublish(broker.port(), std::string(topic) + "/state/" + board,
                                                   stateOf(board, 2, payload, result), 1, true));
    }

    MosquittoBroker broker;
    std::unique_ptr<MosquittoSubscriber> commands;
    std::unique_ptr<MainForm> form;
};

TEST_F(BrimletConfirmations, TheStatusBarCountsTheBoardsThatAppliedTheCommand)
{
    boardOnline("b1");
    boardOnline("board7");
    start(true);
    // The retained states are in once the link has subscribed to them.
    ASSERT_TRUE(broker.waitForLog(std::string(topic) + "/state/+", 5000)) << broker.logText();
    QTest::qWait(300);

    const QByteArray sent = executeSlot1();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(statusText(), "SLOT1 sent; waiting for 2 of 2 boards");
    answer("b1", sent, "applied");
    ASSERT_GE(spinUntil([&] { return statusText() == "SLOT1 sent; waiting for 1 of 2 boards"; }, 5000), 0)
        << statusText().toStdString();
    answer("board7", sent, "refused: password");
    ASSERT_GE(spinUntil([&] { return statusText() == "1 of 2 boards applied SLOT1; board7: refused: password"; },
                        5000),
              0)
        << statusText().toStdString();
    // The status timer leaves it there for a while.
    QTest::qWait(1500);
    EXPECT_EQ(statusText(), "1 of 2 boards applied SLOT1; board7: refused: password");
}

// A board that is offline when a command goes out will never get it: it
// counts, and is named with why.
TEST_F(BrimletConfirmations, AnOfflineBoardIsCountedAndNamed)
{
    boardOnline("b1");
    const QString on = QString::fromLatin1(topic) + QStringLiteral("/state/b8");
    const QByteArray key = fleet::signingKey(QStringLiteral("pw"), QString::fromLatin1(topic));
    ASSERT_TRUE(halden::test::mosquittoPublish(
        broker.port(), on.toStdString(),
        fleet::signState(on, fleet::offlineText(QStringLiteral("b8"), QStringLiteral("h-b8"), 1,
                                                QStringLiteral("2026-12-13T09:00:00Z"), true, -1, 0),
                         key)
            .toStdString(),
        1, true));
    start(true);
    ASSERT_TRUE(broker.waitForLog(std::string(topic) + "/state/+", 5000)) << broker.logText();
    QTest::qWait(300);

    const QByteArray sent = executeSlot1();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(statusText(), "SLOT1 sent; waiting for 1 of 2 boards");
    answer("b1", sent, "applied");
    ASSERT_GE(spinUntil([&] { return statusText().startsWith("1 of 2 boards applied SLOT1; b8: will not get it"); },
                        5000),
              0)
        << statusText().toStdString();
}

TEST_F(BrimletConfirmations, ABoardThatDoesNotAnswerIsNamedAfterTheWait)
{
    boardOnline("b1");
    boardOnline("b2");
    start(true);
    ASSERT_TRUE(broker.waitForLog(std::string(topic) + "/state/+", 5000)) << broker.logText();
    QTest::qWait(300);
    const QByteArray sent = executeSlot1();
    answer("b1", sent, "applied");
    ASSERT_GE(spinUntil([&] { return statusText() == "1 of 2 boards applied SLOT1; b2: no answer"; },
                        ConfirmationWatch::kAnswerWaitMs + 5000),
              0)
        << statusText().toStdString();
}

// Without the key Brimlet subscribes to its topic only and its status bar
// keeps the broker line, as before.
TEST_F(BrimletConfirmations, WithoutTheKeyNothingChanges)
{
    boardOnline("b1");
    start(false);
    const QByteArray sent = executeSlot1();
    answer("b1", sent, "applied");
    QTest::qWait(1500);
    EXPECT_EQ(statusText(), "Network connected");
    EXPECT_EQ(broker.countInLog("/state/"), 2u) << "only the stand-in board's two publishes:\n" << broker.logText();
}

// UseDesiredState: Execute sets the slot in the retained, signed desired
// state, keeping the other slot as it is there; SignCommands: re-enumeration
// goes signed, with a SEQ above every one a board reports.
TEST_F(BrimletConfirmations, DesiredStateAndSignedCommandsOnTheWire)
{
    // A board says, signed, it took SEQ 4000000000000000 (ahead of any clock
    // here); another state, unsigned, claims a higher one and counts for nothing.
    const QByteArray key = fleet::signingKey(QStringLiteral("pw"), QString::fromLatin1(topic));
    const QString b1 = QString::fromLatin1(topic) + "/state/b1";
    ASSERT_TRUE(halden::test::mosquittoPublish(
        broker.port(), b1.toStdString(),
        fleet::signState(b1, "{\"BOARD\":\"b1\",\"ONLINE\":true,\"HOST\":\"h\",\"BOOT\":1,\"SIGNED_SEQ\":4000000000000000}",
                         key)
            .toStdString(),
        1, true));
    ASSERT_TRUE(halden::test::mosquittoPublish(
        broker.port(), std::string(topic) + "/state/b2",
        "{\"BOARD\":\"b2\",\"ONLINE\":true,\"HOST\":\"h2\",\"BOOT\":1,\"SIGNED_SEQ\":9000000000000000}", 1, true));
    start(false, "UseDesiredState=1\r\nSignCommands=1\r\nTimeZone=Europe/Berlin\r\n");
    ASSERT_TRUE(broker.waitForLog(std::string(topic) + "/desired", 5000)) << broker.logText();
    QTest::qWait(300);
    MosquittoSubscriber desired(broker, std::string(topic) + "/desired", 1);
    ASSERT_TRUE(desired.ready());

    const QString desiredTopic = QString::fromLatin1(topic) + "/desired";
    auto bodyOf = [&](const QByteArray &payload, const QString &on) {
        QByteArray body;
        EXPECT_EQ(fleet::openEnvelope(on, payload, key, body), fleet::EnvelopeCheck::Valid) << payload.constData();
        return body;
    };
    const QByteArray first = press("btnRemoteTimeSlot1", 0, &desired);
    EXPECT_EQ(desired.messages().back().qos, 1);
    {
        // Kept by the broker: a newcomer gets it.
        MosquittoSubscriber later(broker, std::string(topic) + "/desired", 1);
        ASSERT_TRUE(later.ready() && later.waitForMessages(1, 5000));
        EXPECT_TRUE(later.messages().front().retain);
        EXPECT_EQ(QByteArray::fromStdString(later.messages().front().payload), first);
    }
    fleet::DesiredState one;
    ASSERT_TRUE(fleet::readDesiredBody(bodyOf(first, desiredTopic), one));
    EXPECT_TRUE(one.slot1.has_value());
    EXPECT_FALSE(one.slot2.has_value());
    EXPECT_EQ(one.tz, "Europe/Berlin") << "the operator's TimeZone goes with the desired state";

    const QByteArray second = press("btnRemoteTimeSlot2", 1, &desired);
    fleet::DesiredState two;
    ASSERT_TRUE(fleet::readDesiredBody(bodyOf(second, desiredTopic), two));
    EXPECT_TRUE(two.slot1.has_value()) << "slot 1 stays as the retained state has it";
    EXPECT_TRUE(two.slot2.has_value());
    EXPECT_GT(two.version, one.version);

    const QByteArray edid = press("btnEdidReenumerate", 2);
    const CommandReader signedEdid(bodyOf(edid, QString::fromLatin1(topic)));
    EXPECT_EQ(signedEdid.text("CMD"), "EDID");
    EXPECT_GT(signedEdid.counter("SEQ"), 4000000000000000LL);
    EXPECT_LT(signedEdid.counter("SEQ"), 9000000000000000LL) << "an unsigned state steers no counter";
    EXPECT_EQ(signedEdid.text("PWD"), QString()) << "no digest on the wire";

    // Another password: the retained state does not verify; nothing is sent.
    const size_t before = desired.messages().size();
    {
        PasswordAnswer answer("other");
        widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(0);
        QTest::mouseClick(widget<QPushButton>(form.get(), "btnRemoteTimeSlot1"), Qt::LeftButton);
        ASSERT_GE(spinUntil([&] { return statusText().contains("does not verify"); }, 5000), 0)
            << statusText().toStdString();
        QTest::qWait(300);
        EXPECT_EQ(desired.messages().size(), before);
    }

    // An empty password is said as such, for a desired state and a signed command.
    for (const auto &[button, page] : {std::pair{"btnRemoteTimeSlot2", 1}, std::pair{"btnEdidReenumerate", 2}}) {
        const size_t commandsBefore = commands->messages().size();
        PasswordAnswer empty("");
        widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(page);
        QTest::mouseClick(widget<QPushButton>(form.get(), button), Qt::LeftButton);
        ASSERT_GE(spinUntil([&] { return statusText() == "The password is empty; nothing was sent"; }, 5000), 0)
            << button << ": " << statusText().toStdString();
        QTest::qWait(300);
        EXPECT_EQ(desired.messages().size(), before) << button;
        EXPECT_EQ(commands->messages().size(), commandsBefore) << button;
        form->statusBar()->clearMessage();
    }
}

// With the desired state in use the form opens on the topic's desired slots,
// says so, and Execute changes only what was edited.
TEST_F(BrimletConfirmations, TheFormOpensOnTheDesiredSlots)
{
    fleet::DesiredState weekend;
    weekend.version = 7;
    SlotValues slot2;
    slot2.activeDay = 65;
    slot2.pwrOnEnable = true;
    slot2.pwrOnHour = 9;
    slot2.pwrOnMinute = 0;
    slot2.pwrOffEnable = true;
    slot2.pwrOffHour = 13;
    slot2.pwrOffMinute = 0;
    weekend.slot2 = slot2;
    const QString desiredTopic = QString::fromLatin1(topic) + "/desired";
    const QByteArray key = fleet::signingKey(QStringLiteral("pw"), QString::fromLatin1(topic));
    ASSERT_TRUE(retainDesired(weekend));
    start(false, "UseDesiredState=1\r\n");
    ASSERT_GE(spinUntil([&] { return widget<QTimeEdit>(form.get(), "tebRTS2_PwrOff")->time() == QTime(13, 0); }, 5000),
              0);
    EXPECT_EQ(widget<QTimeEdit>(form.get(), "tebRTS2_PwrOn")->time(), QTime(9, 0));
    EXPECT_TRUE(widget<QCheckBox>(form.get(), "cbRTS2_Sat")->isChecked());
    EXPECT_FALSE(widget<QCheckBox>(form.get(), "cbRTS2_Mon")->isChecked());
    EXPECT_TRUE(statusText().startsWith("The form shows slot 2 as the desired state on site/brimlet/desired"))
        << statusText().toStdString();

    MosquittoSubscriber desired(broker, desiredTopic.toStdString(), 1);
    ASSERT_TRUE(desired.ready() && desired.waitForMessages(1, 5000));
    widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(1);
    widget<QTimeEdit>(form.get(), "tebRTS2_PwrOn")->setTime(QTime(6, 0));
    const QByteArray sent = press("btnRemoteTimeSlot2", 1, &desired);
    QByteArray body;
    ASSERT_EQ(fleet::openEnvelope(desiredTopic, sent, key, body), fleet::EnvelopeCheck::Valid);
    fleet::DesiredState now;
    ASSERT_TRUE(fleet::readDesiredBody(body, now));
    ASSERT_TRUE(now.slot2);
    EXPECT_EQ(now.slot2->activeDay, 65) << "the weekend stays";
    EXPECT_EQ(now.slot2->pwrOnHour, 6);
    EXPECT_EQ(now.slot2->pwrOffHour, 13);
    EXPECT_GT(now.version, 7);
}

// UseDesiredState: the "Holidays" page adds an exception to the retained
// desired state and takes it out again, the slots as they are there; one
// that would overlap is refused in the status bar and nothing is sent.
TEST_F(BrimletConfirmations, TheHolidaysPageEditsTheDesiredStatesExceptions)
{
    fleet::DesiredState weekend;
    weekend.version = 7;
    weekend.slot2 = SlotValues{65, true, 9, 0, true, 13, 0};
    const QString desiredTopic = QString::fromLatin1(topic) + "/desired";
    const QByteArray key = fleet::signingKey(QStringLiteral("pw"), QString::fromLatin1(topic));
    ASSERT_TRUE(retainDesired(weekend));
    start(false, "UseDesiredState=1\r\n");
    QListWidget *pages = widget<QListWidget>(form.get(), "listWidget");
    ASSERT_EQ(pages->count(), 4);
    EXPECT_EQ(pages->item(3)->text(), "Holidays");
    QListWidget *entries = widget<QListWidget>(form.get(), "listExceptions");
    MosquittoSubscriber desired(broker, desiredTopic.toStdString(), 1);
    ASSERT_TRUE(desired.ready() && desired.waitForMessages(1, 5000));
    auto stateOf = [&](const QByteArray &payload) {
        QByteArray body;
        fleet::DesiredState state;
        EXPECT_EQ(fleet::openEnvelope(desiredTopic, payload, key, body), fleet::EnvelopeCheck::Valid);
        EXPECT_TRUE(fleet::readDesiredBody(body, state)) << body.constData();
        return state;
    };

    widget<QDateEdit>(form.get(), "dateFrom")->setDate(QDate(2027, 12, 24));
    widget<QDateEdit>(form.get(), "dateTo")->setDate(QDate(2027, 12, 26));
    widget<QLineEdit>(form.get(), "editNote")->setText(QStringLiteral("Christmas"));
    const fleet::DesiredState added = stateOf(press("btnAdd", 3, &desired));
    ASSERT_EQ(added.exceptions.size(), 1u);
    EXPECT_TRUE(added.exceptions[0].closed);
    EXPECT_EQ(added.exceptions[0].note, "Christmas");
    ASSERT_TRUE(added.slot2);
    EXPECT_EQ(added.slot2->activeDay, 65) << "the slots stay";
    EXPECT_GT(added.version, 7);
    ASSERT_GE(spinUntil([&] { return entries->count() == 1; }, 5000), 0);
    EXPECT_EQ(entries->item(0)->text(), "2027-12-24..2027-12-26 closed (Christmas)");

    // Overlapping it: said, and nothing sent.
    const size_t before = desired.messages().size();
    widget<QDateEdit>(form.get(), "dateFrom")->setDate(QDate(2027, 12, 26));
    widget<QDateEdit>(form.get(), "dateTo")->setDate(QDate(2027, 12, 27));
    {
        PasswordAnswer answer("pw");
        QTest::mouseClick(widget<QPushButton>(form.get(), "btnAdd"), Qt::LeftButton);
        ASSERT_GE(spinUntil([&] { return statusText().contains("overlap; nothing was sent"); }, 5000), 0)
            << statusText().toStdString();
    }
    QTest::qWait(300);
    EXPECT_EQ(desired.messages().size(), before);

    entries->setCurrentRow(0);
    const fleet::DesiredState removed = stateOf(press("btnRemove", 3, &desired));
    EXPECT_TRUE(removed.exceptions.empty());
    ASSERT_GE(spinUntil([&] { return entries->count() == 0; }, 5000), 0);
}

// Another operator's desired state landing right after Brimlet's replaces
// it: the status bar says so, naming the state the boards follow.
TEST_F(BrimletConfirmations, AnotherOperatorsDesiredStateRightAfterIsSaid)
{
    start(false, "UseDesiredState=1\r\n");
    ASSERT_TRUE(broker.waitForLog(std::string(topic) + "/desired", 5000)) << broker.logText();
    QTest::qWait(300);
    MosquittoSubscriber desired(broker, std::string(topic) + "/desired", 1);
    ASSERT_TRUE(desired.ready());
    const QByteArray mine = press("btnRemoteTimeSlot1", 0, &desired);
    ASSERT_FALSE(mine.isEmpty());
    // The other desktop's, built without seeing Brimlet's.
    fleet::DesiredState other;
    other.version = 4000000000000000;
    other.slot2 = SlotValues{1, true, 9, 0, false, 0, 0};
    ASSERT_TRUE(retainDesired(other));
    ASSERT_GE(spinUntil([&] { return statusText().startsWith("Conflict: another desired state (VERSION 4000000000000000)"); },
                        5000),
              0)
        << statusText().toStdString();
}

} // namespace
