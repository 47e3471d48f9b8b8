// What a sender makes of the states boards report around one command: which
// state is an answer to this command (its ID, a SEQ above the one before),
// who counts, when it is complete, and the lines and summary it gives.
#include "board_state.h"
#include "confirmation.h"
#include "signed_state.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The two payloads differ only in CMD, so their commandIds differ. Each Confirmation here is built
// with kCommand, and a state's LAST ID must match its id to count as an answer.
const QByteArray kCommand = "{  \"CMD\": \"SLOT1\",  \"PWD\": \"x\" }";
const QByteArray kOtherCommand = "{  \"CMD\": \"SLOT2\",  \"PWD\": \"x\" }";

// With seq 0 the state has no LAST, like a board that has run no command. Otherwise LAST holds
// lastPayload's id, the given seq and the result text, which becomes the row's line.
QByteArray online(const char *board, qint64 seq, const QByteArray &lastPayload, const char *result = "applied")
{
    fleet::BoardState s;
    s.board = QString::fromUtf8(board);
    s.online = true;
    s.host = QStringLiteral("h");
    s.boot = 1;
    if (seq > 0) {
        s.hasLast = true;
        s.last = {QStringLiteral("SLOT1"), fleet::commandId(lastPayload), seq, QStringLiteral("2026-12-13T10:00:00Z"),
                  QString::fromUtf8(result)};
    }
    return fleet::stateText(s);
}

// Every offline state here carries the time 09:00Z. `lost` chooses between "connection lost (up
// since …)" and "offline since …" in the expected lines.
QByteArray offline(const char *board, bool lost)
{
    return fleet::offlineText(QString::fromLatin1(board), QStringLiteral("h"), 1,
                              QStringLiteral("2026-12-13T09:00:00Z"), lost);
}

// confirmationOf sets this key on every topic, so only states signed with it verify.
const QByteArray kKey = "the topic's key";

// How a state arrives: signed by the board, unsigned, or signed by someone
// without the password.
enum class Sig { Board, None, OtherKey };

// Sig::None returns the payload as is. Otherwise it is signed over topic and payload, with the
// topic's key or with a different key whose signature cannot verify.
QByteArray as(Sig sig, const QString &topic, const QByteArray &payload)
{
    if (sig == Sig::None)
        return payload;
    return fleet::signState(topic, payload, sig == Sig::Board ? kKey : QByteArray("another key"));
}

void give(fleet::Confirmation &c, const QString &topic, const QByteArray &payload, Sig sig = Sig::Board)
{
    c.take(topic, as(sig, topic, payload));
}

// Boards in `expected` get a row even if no state ever arrives for them, which shows as "no
// answer".
fleet::Confirmation confirmationOf(const QStringList &topics, const QStringList &expected)
{
    fleet::Confirmation c(topics, expected, kCommand);
    for (const QString &t : topics)
        c.setKey(t, kKey);
    return c;
}

// A state on a topic, before or after the command went out.
struct Event {
    // Events before commandSent give each board's baseline, such as the seq an answer must exceed.
    // Only later events can answer.
    bool afterSend;
    const char *topic;
    QByteArray payload;
    Sig sig = Sig::Board;
};

struct Case {
    const char *name;
    std::vector<Event> events;
    QStringList expected;
    // The whole map is compared, so an extra or missing row fails the case as surely as a wrong
    // line.
    std::map<std::string, std::string> lines; // board -> line
    bool complete;
    bool allApplied;
};

// A board known offline at the end gets this prefix followed by its offline description.
const std::string kWillNotGet = "will not get it (offline; a desired state would be caught up); ";

std::vector<Case> cases()
{
    // Seq 7 with another command, then 8 with this command's id, is applied. Seq 7 with this id
    // both times is not above the baseline, so no answer. complete with allApplied false means
    // every board has a final word, but not all applied.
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
         {}, {{"b2", kWillNotGet + "offline: connection lost (up since 2026-12-13T09:00:00Z)"}}, true, false},
        // A command is not kept: a board that is away never gets it.
        {"a board offline before counts against: it will not get the command",
         {{false, "t/state/b3", offline("b3", false)}, {false, "t/state/b1", online("b1", 0, "")},
          {true, "t/state/b1", online("b1", 1, kCommand)}},
         {}, {{"b1", "applied"}, {"b3", kWillNotGet + "offline since 2026-12-13T09:00:00Z"}}, true, false},
        {"an expected board that never reported",
         {{false, "t/state/b1", online("b1", 0, "")}, {true, "t/state/b1", online("b1", 1, kCommand)}},
         {"b9"}, {{"b1", "applied"}, {"b9", "no answer"}}, false, false},
        {"an expected board with no retained state that answers",
         {{true, "t/state/b9", online("b9", 5, kCommand)}}, {"b9"}, {{"b9", "applied"}}, true, true},
        {"an expected board that is offline counts against",
         {{false, "t/state/b9", offline("b9", false)}}, {"b9"}, {{"b9", kWillNotGet + "offline since 2026-12-13T09:00:00Z"}},
         true, false},
        {"a state under another name than its topic's is no board's word, and confirms nothing",
         {{false, "t/state/b1", online("b2", 0, "")}, {true, "t/state/b1", online("b2", 1, kCommand)}},
         {}, {{"b1", "unreadable state"}}, true, false},
        {"topics outside the command topics are left alone; a text that is no state is shown",
         {{false, "u/state/b1", online("b1", 0, "")}, {false, "t/state/b1", "garbage", Sig::None},
          {false, "t/state/a/b", online("a", 0, "")}},
         {}, {{"b1", "unreadable state"}}, true, false},
        // Anyone may publish on a state topic.
        {"a forged unsigned 'applied' confirms nothing",
         {{false, "t/state/b1", online("b1", 7, kOtherCommand)}, {true, "t/state/b1", online("b1", 8, kCommand), Sig::None}},
         {}, {{"b1", "unverified state: not signed"}}, false, false},
        {"a forged 'applied' under another key confirms nothing",
         {{false, "t/state/b1", online("b1", 7, kOtherCommand)},
          {true, "t/state/b1", online("b1", 8, kCommand), Sig::OtherKey}},
         {}, {{"b1", "unverified state: bad signature"}}, false, false},
        {"a forged 'applied' for an expected board that never ran",
         {{true, "t/state/b9", online("b9", 5, kCommand), Sig::None}}, {"b9"},
         {{"b9", "unverified state: not signed"}}, false, false},
        {"a forged offline state before hides no board that answers",
         {{false, "t/state/b1", offline("b1", false), Sig::None},
          {true, "t/state/b1", online("b1", 1, kCommand, "refused: password")}},
         {}, {{"b1", "refused: password"}}, true, false},
        {"a board that answers counts whatever was said of it before",
         {{false, "t/state/b1", offline("b1", false)}, {true, "t/state/b1", online("b1", 1, kCommand, "refused: password")}},
         {}, {{"b1", "refused: password"}}, true, false},
        {"an unreadable state before, then the board's refusal",
         {{false, "t/state/b1", "\xff\xfe{\"BOARD\"", Sig::None},
          {true, "t/state/b1", online("b1", 1, kCommand, "refused: password")}},
         {}, {{"b1", "refused: password"}}, true, false},
        {"a forged offline state after the send is no board going away",
         {{false, "t/state/b1", online("b1", 3, kOtherCommand)}, {true, "t/state/b1", offline("b1", true), Sig::None}},
         {}, {{"b1", "unverified state: not signed"}}, false, false},
    };
}

TEST(Confirmation, TableOfStatesAroundOneCommand)
{
    // Each case starts from a fresh Confirmation on topic "t". SCOPED_TRACE names the case in any
    // failure.
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        fleet::Confirmation confirmation = confirmationOf({QStringLiteral("t")}, c.expected);
        bool sent = false;
        for (const Event &e : c.events) {
            // commandSent is called once, just before the first after-send event, so the baseline
            // is fixed before any answer arrives.
            if (e.afterSend && !sent) {
                confirmation.commandSent();
                sent = true;
            }
            give(confirmation, QString::fromLatin1(e.topic), e.payload, e.sig);
        }
        // A case with only baseline events still needs the send before its rows, complete and
        // allApplied are judged.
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
    // With two topics, the same name x is two boards, each judged against its own baseline. Only
    // site/a's answered, so it is not complete, and the count is 1 of 2.
    fleet::Confirmation confirmation = confirmationOf({QStringLiteral("site/a"), QStringLiteral("site/b")}, {});
    give(confirmation, QStringLiteral("site/a/state/x"), online("x", 1, kOtherCommand));
    give(confirmation, QStringLiteral("site/b/state/x"), online("x", 1, kOtherCommand));
    confirmation.commandSent();
    give(confirmation, QStringLiteral("site/a/state/x"), online("x", 2, kCommand));
    EXPECT_FALSE(confirmation.complete());
    const std::vector<fleet::Confirmation::Row> rows = confirmation.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].topic, "site/a");
    EXPECT_EQ(rows[0].text, "applied");
    EXPECT_EQ(rows[1].topic, "site/b");
    EXPECT_EQ(rows[1].text, "no answer");
    // The summary counts boards that applied, then lists each that did not with its line. This
    // uses "boards" for more than one and "board" for one.
    EXPECT_EQ(confirmation.summary(QStringLiteral("SLOT1")), "1 of 2 boards applied SLOT1; x: no answer");
}

TEST(Confirmation, SummaryForTheStatusBar)
{
    fleet::Confirmation none = confirmationOf({QStringLiteral("t")}, {});
    none.commandSent();
    // With no board on the topic, the summary reports the send and no count.
    EXPECT_EQ(none.summary(QStringLiteral("EDID")), "EDID sent; no board on this topic reports its state");

    fleet::Confirmation four = confirmationOf({QStringLiteral("t")}, {});
    // Each board's baseline is seq 1 with another command; seq 2 with this command's id answers.
    for (const char *b : {"b1", "b2", "b3", "board7"})
        give(four, QStringLiteral("t/state/") + QLatin1String(b), online(b, 1, kOtherCommand));
    four.commandSent();
    for (const char *b : {"b1", "b2", "b3"})
        give(four, QStringLiteral("t/state/") + QLatin1String(b), online(b, 2, kCommand));
    // The refusal is a final word, so the confirmation is complete. Only board7 is named in the
    // summary.
    give(four, QStringLiteral("t/state/board7"), online("board7", 2, kCommand, "refused: password"));
    EXPECT_TRUE(four.complete());
    EXPECT_EQ(four.summary(QStringLiteral("SLOT1")), "3 of 4 boards applied SLOT1; board7: refused: password");
}

// A board that keeps wall-clock hours says when it wakes next as the
// operator meant it: the sooner slot, in the line and in the summary.
TEST(Confirmation, AnAnswerInAZoneGivesTheNextPowerOnAsALocalTime)
{
    fleet::Confirmation c = confirmationOf({QStringLiteral("t")}, {});
    give(c, QStringLiteral("t/state/b1"), online("b1", 1, kOtherCommand));
    c.commandSent();
    fleet::BoardState s;
    ASSERT_TRUE(fleet::readBoardState(online("b1", 2, kCommand), s));
    // next2's power-on (29th, 09:00 local) is sooner than next1's (30th, 07:30 local), so it is
    // chosen. It is shown by its local text and zone, not the board-clock "on" value.
    s.next1.on = QStringLiteral("2027-03-30 06:30");
    s.next1.onLocal = QStringLiteral("2027-03-30T07:30+02:00");
    s.next1.zone = QStringLiteral("Europe/Berlin");
    s.next2.on = QStringLiteral("2027-03-29 08:00");
    s.next2.onLocal = QStringLiteral("2027-03-29T09:00+02:00");
    s.next2.zone = QStringLiteral("Europe/Berlin");
    give(c, QStringLiteral("t/state/b1"), fleet::stateText(s));
    ASSERT_EQ(c.rows().size(), 1u);
    EXPECT_EQ(c.rows()[0].text, "applied; next power-on 2027-03-29T09:00+02:00 Europe/Berlin");
    EXPECT_TRUE(c.rows()[0].applied);
    EXPECT_EQ(c.summary(QStringLiteral("SLOT1")),
              "1 of 1 board applied SLOT1; next power-on 2027-03-29T09:00+02:00 Europe/Berlin");
}

// What a board says reaches a status bar: no escape, newline or C1 control
// acts on it, no override turns it around, and it is one short line.
TEST(Confirmation, SummaryIsSafeForAStatusBar)
{
    fleet::Confirmation c = confirmationOf({QStringLiteral("t")}, {});
    // A name may carry an override (it names a topic level); a result anything.
    const QString evil = QStringLiteral("b") + QChar(0x202e) + QStringLiteral("x");
    give(c, QStringLiteral("t/state/") + evil, online(evil.toUtf8().constData(), 1, kOtherCommand));
    c.commandSent();
    // The result holds ESC, a newline, U+009B and 300 letters. The summary must replace each
    // control or format character with '?' and stay within 200 characters.
    const QString result = QStringLiteral("refused: \x1b[2J\n") + QChar(0x9b) + QString(300, QLatin1Char('A'));
    give(c, QStringLiteral("t/state/") + evil, online(evil.toUtf8().constData(), 2, kCommand, result.toUtf8().constData()));
    const QString summary = c.summary(QStringLiteral("SLOT1"));
    EXPECT_LE(summary.size(), 200);
    for (const QChar ch : summary) {
        EXPECT_NE(ch.category(), QChar::Other_Control) << summary.toStdString();
        EXPECT_NE(ch.category(), QChar::Other_Format) << summary.toStdString();
    }
    EXPECT_TRUE(summary.startsWith(QStringLiteral("0 of 1 board applied SLOT1; b?x: refused: ?[2J??AAA")))
        << summary.toStdString();
}

} // namespace
