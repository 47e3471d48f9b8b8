// Brimlet's "Fleet" page: only with ShowFleet=1 (without it the window has
// its three pages); the boards under the window's topic and FleetTopics,
// those in trouble first, the row's colour by the condition, and the
// board's whole state, made safe, on a double-click. From the first password
// typed, the topic's states are checked with its key.
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "board_state.h"
#include "brimlet_test_fixture.h"
#include "child_process.h"
#include "stalling_proxy.h"
#include "temp_dir.h"
#include "fleet_page.h"
#include "mainform.h"
#include "mosquitto_broker.h"
#include "signed_envelope.h"
#include "signed_state.h"

namespace {

using halden::test::MosquittoBroker;
using halden::test::mosquittoPublish;

const char *const kTopic = "site/brimlet";

class BrimletFleetPage : public BrimletFolderTest {
protected:
    void SetUp() override
    {
        BrimletFolderTest::SetUp();
        // As the packaged broker: nothing dropped for a reader of the whole fleet.
        broker.setListenerOptions("max_queued_messages 0\n");
        ASSERT_TRUE(broker.start()) << broker.outputText();
    }

    void start(const std::string &moreSettings, uint16_t port = 0)
    {
        ASSERT_TRUE(broker.running()) << broker.outputText();
        writeSettings("[General]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port ? port : broker.port())
                      + "\r\nTopicToken=" + kTopic + "\r\n" + moreSettings);
        form = std::make_unique<MainForm>();
        form->show();
    }

    void TearDown() override
    {
        form.reset();
        halden::test::terminateChild(emulator);
        BrimletFolderTest::TearDown();
    }

    // 2,000 boards under the window's topic, signed with the password "pw".
    void emulateFleet()
    {
        halden::test::writeFile(emulated.file("pw"), "pw\n");
        emulator = halden::test::spawnChild({HALDEN_BIN_DIR "/halden-fleet-emulator", "--port",
                                             std::to_string(broker.port()), "--topic", kTopic, "--boards", "2000",
                                             "--password-file", emulated.file("pw")},
                                            emulated.file("out"));
        ASSERT_GE(spinUntil([&] { return halden::test::readFile(emulated.file("out")) == "ready 2000\n"; }, 60000), 0)
            << halden::test::readFile(emulated.file("out"));
    }
    QLabel *readingNote() { return widget<QLabel>(form.get(), "labelReading"); }

    bool publishState(const std::string &topic, const fleet::BoardState &s, bool sign = false)
    {
        const std::string on = topic + "/state/" + s.board.toStdString();
        QByteArray text = fleet::stateText(s);
        if (sign)
            text = fleet::signState(QString::fromStdString(on), text,
                                    fleet::signingKey(QStringLiteral("pw"), QString::fromStdString(topic)));
        return mosquittoPublish(broker.port(), on, text.toStdString(), 1, true);
    }

    QTreeWidget *tree() { return widget<QTreeWidget>(form.get(), "treeBoards"); }
    QTreeWidgetItem *row(const char *board)
    {
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            if (tree()->topLevelItem(i)->text(0) == QLatin1String(board))
                return tree()->topLevelItem(i);
        return nullptr;
    }

    MosquittoBroker broker{MosquittoBroker::Deferred};
    std::unique_ptr<MainForm> form;
    halden::test::TempDir emulated{"brimlet-fleet"};
    pid_t emulator = -1;
};

fleet::BoardState online(const char *name)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    fleet::BoardState s;
    s.board = QString::fromLatin1(name);
    s.online = true;
    s.host = QStringLiteral("h-") + s.board;
    s.boot = 2;
    s.since = fleet::utcText(now - 60);
    s.at = fleet::utcText(now);
    s.hasLast = true;
    s.last = {QStringLiteral("SLOT1"), QStringLiteral("id"), 1, fleet::utcText(now - 30),
              QStringLiteral("applied \x1b[2J") + QChar(0x202e)};
    return s;
}

fleet::BoardState sleeping(const char *name, qint64 wakeInSeconds)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    fleet::BoardState s;
    s.board = QString::fromLatin1(name);
    s.online = false;
    s.host = QStringLiteral("h-") + s.board;
    s.boot = 2;
    s.at = fleet::utcText(now - 3 * 3600);
    s.sleepingUntil = fleet::utcText(now + wakeInSeconds);
    return s;
}

TEST_F(BrimletFleetPage, WithoutTheKeyTheWindowHasItsThreePages)
{
    start("ShowConfirmations=1\r\n");
    EXPECT_EQ(widget<QListWidget>(form.get(), "listWidget")->count(), 3);
    EXPECT_EQ(widget<QStackedWidget>(form.get(), "stackedWidget")->count(), 3);
    EXPECT_EQ(form->findChild<QTreeWidget *>(QStringLiteral("treeBoards")), nullptr);
}

TEST_F(BrimletFleetPage, BoardsInTroubleFirstColouredByTheirCondition)
{
    ASSERT_TRUE(publishState(kTopic, online("b-ok")));
    ASSERT_TRUE(publishState("other/x", sleeping("b-dead", -3600)));
    ASSERT_TRUE(publishState("other/y", sleeping("b-asleep", 8 * 3600)));
    ASSERT_TRUE(publishState("elsewhere", sleeping("b-not-watched", -3600)));
    start("ShowFleet=1\r\nFleetTopics=other/+ bad/#/x\r\n");
    auto *list = widget<QListWidget>(form.get(), "listWidget");
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("Fleet"));
    list->setCurrentRow(3);
    ASSERT_GE(spinUntil([&] { return tree()->topLevelItemCount() == 3; }, 8000), 0);

    EXPECT_EQ(tree()->topLevelItem(0)->text(0), QStringLiteral("b-dead"));
    EXPECT_TRUE(row("b-dead")->text(1).startsWith(QStringLiteral("missed its wake-up at")))
        << row("b-dead")->text(1).toStdString();
    EXPECT_EQ(row("b-dead")->text(7), QStringLiteral("other/x")) << "the topic, last";
    EXPECT_EQ(row("b-dead")->background(0).color(), QColor(0xf4, 0xc7, 0xc3));
    EXPECT_TRUE(row("b-asleep")->text(1).startsWith(QStringLiteral("asleep until"))) << row("b-asleep")->text(1).toStdString();
    EXPECT_EQ(row("b-asleep")->background(0).color(), QColor(0xe8, 0xea, 0xed));
    EXPECT_EQ(row("b-ok")->text(1), QStringLiteral("online"));
    EXPECT_EQ(row("b-ok")->background(0).style(), Qt::NoBrush);
    // What anyone published reaches the window made safe.
    for (QTreeWidgetItem *item : {row("b-ok")})
        for (int c = 0; c < tree()->columnCount(); ++c)
            for (const QChar ch : item->text(c))
                EXPECT_FALSE(ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
                    << "column " << c << ": U+" << std::hex << ch.unicode();
    const QString whole = form->findChild<FleetPage *>()->boardText(
        fleet::FleetModel::boardKey(QString::fromLatin1(kTopic), QStringLiteral("b-ok")));
    EXPECT_TRUE(whole.contains(QStringLiteral("\"BOARD\": \"b-ok\""))) << whole.toStdString();
    for (const QChar ch : whole)
        EXPECT_TRUE(ch == QLatin1Char('\n') || (ch.category() != QChar::Other_Control && ch.category() != QChar::Other_Format))
            << "U+" << std::hex << ch.unicode();

    // A board whose wake-up is 9 min 57 s past is asleep within the grace;
    // three seconds later it missed it, and the page says so without a
    // message: it judges again on its own.
    ASSERT_TRUE(publishState("other/z", sleeping("b-soon", -597)));
    ASSERT_GE(spinUntil([&] { return row("b-soon") && row("b-soon")->text(1).startsWith(QStringLiteral("asleep")); },
                        5000),
              0);
    ASSERT_GE(spinUntil([&] { return row("b-soon")->text(1).startsWith(QStringLiteral("missed its wake-up")); }, 12000),
              0)
        << row("b-soon")->text(1).toStdString();
}

// The page lists the whole fleet once the broker has handed over what it
// retains, and says it is reading until then.
TEST_F(BrimletFleetPage, AFleetOfTwoThousandIsListedWholeOnceItsStatesAreIn)
{
    emulateFleet();
    start("ShowFleet=1\r\n");
    widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(3);
    ASSERT_GE(spinUntil([&] { return readingNote()->isHidden() && tree()->topLevelItemCount() == 2000; }, 60000), 0)
        << tree()->topLevelItemCount() << " rows; " << readingNote()->text().toStdString();
}

// A broker that is still sending at the deadline (a relay holds back the end
// of what it sends): the page says how many states it read, and a command
// sent meanwhile says its count came from a short view.
TEST_F(BrimletFleetPage, ABrokerStillSendingAtTheDeadlineIsSaidNotShownAsTheWholeFleet)
{
    emulateFleet();
    halden::test::StallingProxy proxy(broker.port(), 60000);
    start("ShowFleet=1\r\nShowConfirmations=1\r\n", proxy.port());
    widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(3);
    ASSERT_GE(spinUntil([&] { return readingNote()->text() == QStringLiteral("Reading the boards' states..."); }, 8000), 0)
        << readingNote()->text().toStdString();
    ASSERT_GE(spinUntil([&] { return readingNote()->text().endsWith(QStringLiteral("the broker was still sending")); },
                        MainForm::kStatesDeadlineMs + 8000),
              0)
        << readingNote()->text().toStdString();
    EXPECT_FALSE(readingNote()->isHidden());
    EXPECT_LT(tree()->topLevelItemCount(), 2000);

    PasswordAnswer answer(QStringLiteral("pw"));
    widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(0);
    QTest::mouseClick(widget<QPushButton>(form.get(), "btnRemoteTimeSlot1"), Qt::LeftButton);
    ASSERT_GE(spinUntil([&] { return form->statusBar()->currentMessage().contains(QStringLiteral("broker was still sending")); },
                        30000),
              0)
        << form->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(form->statusBar()->currentMessage().contains(QStringLiteral("(sent when the window had read ")))
        << form->statusBar()->currentMessage().toStdString();
}

} // namespace
