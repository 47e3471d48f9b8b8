// What a sender makes of the states boards report around one command: which
// state is an answer to this command (its ID, a SEQ above the one before),
// who counts, when it is complete, and the lines and summary it gives.
#include "board_state.h"
#include "confirmation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const QByteArray kCommand = "{  \"CMD\": \"SLOT1\",  \"PWD\": \"x\" }";
const QByteArray kOtherCommand = "{  \"CMD\": \"SLOT2\",  \"PWD\": \"x\" }";

QByteArray online(const char *board, qint64 seq, const QByteArray &lastPayload, const char *result = "applied")
{
    fleet::BoardState s;
    s.board = QString::fromLatin1(board);
    s.online = true;
    s.host = QStringLiteral("h");
    s.boot = 1;
    if (seq > 0) {
        s.hasLast = true;
        s.last = {QStringLiteral("SLOT1"), fleet::commandId(lastPayload), seq, QStringLiteral("2026-12-13T10:00:00Z"),
                  QString::fromLatin1(result)};
    }
    return fleet::stateText(s);
}

QByteArray offline(const char *board, bool lost)
{
    return fleet::offlineText(QString::fromLatin1(board), QStringLiteral("h"), 1,
                              QStringLiteral("2026-12-13T09:00:00Z"), lost);
}

// A state on a topic, before or after the command went out.
struct Event {
    bool afterSend;
    const char *topic;
    QByteArray payload;
};

struct Case {
    const char *name;
    std::vector<Event> events;
    QStringList expected;
    std::map<std::string, std::string> lines; // board -> line
    bool complete;
    bool allApplied;
};

std::vector<Case> cases()
{
    return {
        {"an answer with this command's id and a higher seq",
         {{false, "t/state/b1", online("b1", 7, kOtherCommand)}, {true, "t/state/b1", online("b1", 8, kCommand)}},
         {}, {{"b1", "applied"}}, true, true},
        {"the same command sent before is no answer: its seq is not above",
         {{false, "t/state/b1", online("b1", 7, kCommand)}, {true, "t/state/b1", online("b1", 7, kCommand)}},
         {}, {{"b1", "no answer"}}, false, false},
        {"another command's state is no answer",
         {{false, "t/state/b1", online("b1", 7, kOtherCommand)}, {true, "t/state/b1", online("b1", 9, kOtherCommand)}},
         {}, {{"b1", "no answer"}}, false, false},
        {"a refusal is said as reported",
         {{false, "t/state/b4", online("b4", 0, "")},
          {true, "t/state/b4", online("b4", 1, kCommand, "refused: password")}},
         {}, {{"b4", "refused: password"}}, true, false},
        {"a will after the send: the board went away",
         {{false, "t/state/b2", online("b2", 3, kOtherCommand)}, {true, "t/state/b2", offline("b2", true)}},
         {}, {{"b2", "offline: connection lost (up since 2026-12-13T09:00:00Z)"}}, true, false},
        {"a board offline before does not count, and is said",
         {{false, "t/state/b3", offline("b3", false)}, {false, "t/state/b1", online("b1", 0, "")},
          {true, "t/state/b1", online("b1", 1, kCommand)}},
         {}, {{"b1", "applied"}, {"b3", "offline since 2026-12-13T09:00:00Z"}}, true, true},
        {"an expected board that never reported",
         {{false, "t/state/b1", online("b1", 0, "")}, {true, "t/state/b1", online("b1", 1, kCommand)}},
         {"b9"}, {{"b1", "applied"}, {"b9", "no answer"}}, false, false},
        {"an expected board with no retained state that answers",
         {{true, "t/state/b9", online("b9", 5, kCommand)}}, {"b9"}, {{"b9", "applied"}}, true, true},
        {"an expected board that is offline counts against",
         {{false, "t/state/b9", offline("b9", false)}}, {"b9"}, {{"b9", "offline since 2026-12-13T09:00:00Z"}}, true,
         false},
        {"a state under another name than its topic's is no board's, and no board confirms nothing",
         {{false, "t/state/b1", online("b2", 0, "")}, {true, "t/state/b1", online("b2", 1, kCommand)}},
         {}, {}, true, false},
        {"topics outside the command topics and texts that are no state are left alone",
         {{false, "u/state/b1", online("b1", 0, "")}, {false, "t/state/b1", "garbage"},
          {false, "t/state/a/b", online("a", 0, "")}},
         {}, {}, true, false},
    };
}

TEST(Confirmation, TableOfStatesAroundOneCommand)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        fleet::Confirmation confirmation({QStringLiteral("t")}, c.expected, kCommand);
        bool sent = false;
        for (const Event &e : c.events) {
            if (e.afterSend && !sent) {
                confirmation.commandSent();
                sent = true;
            }
            confirmation.take(QString::fromLatin1(e.topic), e.payload);
        }
        if (!sent)
            confirmation.commandSent();
        std::map<std::string, std::string> lines;
        for (const fleet::Confirmation::Row &r : confirmation.rows())
            lines[r.board.toStdString()] = r.text.toStdString();
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(confirmation.complete(), c.complete);
        EXPECT_EQ(confirmation.allApplied(), c.allApplied);
    }
}

TEST(Confirmation, BoardsOfOneNameUnderTwoTopicsAreTwoBoards)
{
    fleet::Confirmation confirmation({QStringLiteral("site/a"), QStringLiteral("site/b")}, {}, kCommand);
    confirmation.take(QStringLiteral("site/a/state/x"), online("x", 1, kOtherCommand));
    confirmation.take(QStringLiteral("site/b/state/x"), online("x", 1, kOtherCommand));
    confirmation.commandSent();
    confirmation.take(QStringLiteral("site/a/state/x"), online("x", 2, kCommand));
    EXPECT_FALSE(confirmation.complete());
    const std::vector<fleet::Confirmation::Row> rows = confirmation.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].topic, "site/a");
    EXPECT_EQ(rows[0].text, "applied");
    EXPECT_EQ(rows[1].topic, "site/b");
    EXPECT_EQ(rows[1].text, "no answer");
    EXPECT_EQ(confirmation.summary(QStringLiteral("SLOT1")), "1 of 2 boards applied SLOT1; x: no answer");
}

TEST(Confirmation, SummaryForTheStatusBar)
{
    fleet::Confirmation none({QStringLiteral("t")}, {}, kCommand);
    none.commandSent();
    EXPECT_EQ(none.summary(QStringLiteral("EDID")), "EDID sent; no board on this topic reports its state");

    fleet::Confirmation four({QStringLiteral("t")}, {}, kCommand);
    for (const char *b : {"b1", "b2", "b3", "board7"})
        four.take(QStringLiteral("t/state/") + QLatin1String(b), online(b, 1, kOtherCommand));
    four.commandSent();
    for (const char *b : {"b1", "b2", "b3"})
        four.take(QStringLiteral("t/state/") + QLatin1String(b), online(b, 2, kCommand));
    four.take(QStringLiteral("t/state/board7"), online("board7", 2, kCommand, "refused: password"));
    EXPECT_TRUE(four.complete());
    EXPECT_EQ(four.summary(QStringLiteral("SLOT1")), "3 of 4 boards applied SLOT1; board7: refused: password");
}

} // namespace
