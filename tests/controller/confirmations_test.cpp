// Brimlet with "ShowConfirmations": after a command, its status bar says how
// many boards applied it, from the states the boards report. The boards here
// are stand-ins on the broker that answer each command with a state, as an
// agent does; the real agents' answers are the fleet test's.
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

#include "board_state.h"
#include "brimlet_test_fixture.h"
#include "mainform.h"
#include "mosquitto_broker.h"

namespace {

using halden::test::MosquittoBroker;
using halden::test::MosquittoSubscriber;

const char *const topic = "site/brimlet";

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
    return fleet::stateText(s).toStdString();
}

class BrimletConfirmations : public BrimletFolderTest {
protected:
    void start(bool showConfirmations)
    {
        ASSERT_TRUE(broker.running()) << broker.outputText();
        writeSettings("[General]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(broker.port()) + "\r\nTopicToken="
                      + topic + "\r\n" + (showConfirmations ? "ShowConfirmations=1\r\n" : ""));
        commands = std::make_unique<MosquittoSubscriber>(broker, topic, 1);
        ASSERT_TRUE(commands->ready());
        form = std::make_unique<MainForm>();
        form->show();
        ASSERT_GE(spinUntil([&] { return statusText() == "Network connected"; }, 8000), 0)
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

    // Execute on slot 1; returns the payload as it went out.
    QByteArray executeSlot1()
    {
        const size_t before = commands->messages().size();
        PasswordAnswer answer("pw");
        widget<QListWidget>(form.get(), "listWidget")->setCurrentRow(0);
        QTest::mouseClick(widget<QPushButton>(form.get(), "btnRemoteTimeSlot1"), Qt::LeftButton);
        EXPECT_GE(spinUntil([&] { return commands->messages().size() > before; }, 5000), 0);
        return commands->messages().empty() ? QByteArray()
                                            : QByteArray::fromStdString(commands->messages().back().payload);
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

} // namespace
