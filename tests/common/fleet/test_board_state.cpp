// The board state text as it goes on the wire, its reading (also of texts
// that anyone else may have published on a state topic), the result texts
// and the names a state topic can carry.
#include "board_state.h"
#include "command_result.h"
#include "state_topic.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Fills every field so the wire-name and round-trip tests below see each one; slot2 is left
// unknown so that an unread slot's output can be checked too.
fleet::BoardState fullState()
{
    fleet::BoardState s;
    s.board = QStringLiteral("board7");
    s.online = true;
    s.host = QStringLiteral("0123456789ab");
    s.boot = 12;
    s.agent = QStringLiteral("Tamsel 1.0");
    s.since = QStringLiteral("2026-12-11T08:00:00Z");
    s.orvl = QStringLiteral("Yes");
    s.edid = QStringLiteral("No");
    // The six values come out in SLOT1 as power-on hour and minute, power-off hour and minute, the
    // enable flags and the day mask. The test below shows 0x03 written as PWRON_ENABLE 1 and
    // PWROFF_ENABLE 1, and 0x3E written unchanged as ACTIVE_DAY.
    s.slot1 = {true, ScheduleRecord{8, 30, 22, 10, 0x03, 0x3E}};
    s.slot2 = {false, {}};
    s.clock = QStringLiteral("2026-12-11 09:15:00");
    s.next1.on = QStringLiteral("2026-12-14 08:30");
    s.next1.off = QStringLiteral("2026-12-11 22:10");
    s.hasLast = true;
    // Last command in field order: command, id, sequence number, a time and the result text. The
    // test below reads the first, second, third and fifth of these back as CMD, ID, SEQ and
    // RESULT.
    s.last = {QStringLiteral("SLOT1"), QStringLiteral("fedcba987654"), 4100, QStringLiteral("2026-12-11T09:14:59Z"),
              QStringLiteral("applied")};
    return s;
}

// A parse error marks the calling test failed but does not stop it. An invalid document then gives
// an empty object, so every field check that follows fails instead of reading garbage.
QJsonObject parsed(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    return doc.object();
}

TEST(BoardState, OnlineTextCarriesEveryFieldUnderItsWireName)
{
    const QJsonObject o = parsed(fleet::stateText(fullState()));
    EXPECT_EQ(o.value("BOARD").toString(), "board7");
    EXPECT_EQ(o.value("ONLINE"), QJsonValue(true));
    EXPECT_EQ(o.value("HOST").toString(), "0123456789ab");
    EXPECT_EQ(o.value("BOOT").toInt(), 12);
    EXPECT_EQ(o.value("AGENT").toString(), "Tamsel 1.0");
    EXPECT_EQ(o.value("ORVL").toString(), "Yes");
    EXPECT_EQ(o.value("EDID").toString(), "No");
    // The command texts' own field names and meaning.
    const QJsonObject slot1 = o.value("SLOT1").toObject();
    EXPECT_EQ(slot1.value("ACTIVE_DAY").toInt(), 0x3E);
    EXPECT_EQ(slot1.value("PWRON_ENABLE").toInt(), 1);
    EXPECT_EQ(slot1.value("PWRON_HOUR").toInt(), 8);
    EXPECT_EQ(slot1.value("PWRON_MINUTE").toInt(), 30);
    EXPECT_EQ(slot1.value("PWROFF_ENABLE").toInt(), 1);
    EXPECT_EQ(slot1.value("PWROFF_HOUR").toInt(), 22);
    EXPECT_EQ(slot1.value("PWROFF_MINUTE").toInt(), 10);
    EXPECT_TRUE(o.value("SLOT2").isNull()) << "a slot that could not be read has no values";
    EXPECT_EQ(o.value("CLOCK").toString(), "2026-12-11 09:15:00");
    const QJsonObject next = o.value("NEXT").toObject();
    EXPECT_EQ(next.value("SLOT1").toObject().value("ON").toString(), "2026-12-14 08:30");
    // NEXT must still carry a SLOT2 entry whose ON is an explicit JSON null. A missing key reads
    // as undefined, not null, and would fail this check.
    EXPECT_TRUE(next.value("SLOT2").toObject().value("ON").isNull());
    const QJsonObject last = o.value("LAST").toObject();
    EXPECT_EQ(last.value("CMD").toString(), "SLOT1");
    EXPECT_EQ(last.value("ID").toString(), "fedcba987654");
    EXPECT_EQ(last.value("SEQ").toInt(), 4100);
    EXPECT_EQ(last.value("RESULT").toString(), "applied");
}

// Comparing the two rewritten texts checks every written field at once. The checks after it cover
// what sits under one wire value, such as the known flag and the enable byte.
TEST(BoardState, ReadingGivesBackWhatWasWritten)
{
    const fleet::BoardState written = fullState();
    fleet::BoardState read;
    ASSERT_TRUE(fleet::readBoardState(fleet::stateText(written), read));
    EXPECT_EQ(fleet::stateText(read), fleet::stateText(written));
    EXPECT_TRUE(read.slot1.known);
    EXPECT_EQ(read.slot1.record.enableFlags, 0x03);
    EXPECT_FALSE(read.slot2.known);
    EXPECT_EQ(read.last.seq, 4100);
}

// QJsonObject::keys() is sorted, so the expected list is alphabetical. It says exactly these six
// members, no more.
TEST(BoardState, OfflineTextIsOnlyWhoWentAndWhen)
{
    const QJsonObject o = parsed(fleet::offlineText("board7", "0123456789ab", 3, "2026-12-11T10:00:00Z", true));
    EXPECT_EQ(o.keys(), (QStringList{"AT", "BOARD", "BOOT", "HOST", "LOST", "ONLINE"}));
    EXPECT_EQ(o.value("ONLINE"), QJsonValue(false));
    EXPECT_EQ(o.value("BOOT").toInt(), 3);
    fleet::BoardState read;
    // An empty time is accepted and read back empty. offlineDescription then words it as an
    // unknown time rather than printing nothing.
    ASSERT_TRUE(fleet::readBoardState(fleet::offlineText("board7", "h", 3, "", false), read));
    EXPECT_FALSE(read.online);
    EXPECT_FALSE(read.lost);
    EXPECT_TRUE(read.at.isEmpty());
    EXPECT_EQ(fleet::offlineDescription(read), "offline since an unknown time");
    // The same `read` is reused. With lost set, the description says the connection was lost and
    // shows the time as "up since".
    ASSERT_TRUE(fleet::readBoardState(fleet::offlineText("b", "h", 3, "2026-12-11T10:00:00Z", true), read));
    EXPECT_EQ(fleet::offlineDescription(read), "offline: connection lost (up since 2026-12-11T10:00:00Z)");
}

TEST(BoardState, TextsThatAreNoStateAreRefused)
{
    // `untouched` is the reference copy: after each refusal, `state` must still write the same
    // text, so a failed read never half-overwrites the caller's last good state.
    fleet::BoardState untouched = fullState(), state = fullState();
    // In order: empty, not an object, an empty object, BOARD alone, ONLINE alone, BOARD of the
    // wrong type, and ONLINE as a string instead of a bool.
    for (const char *text : {"", "[]", "{}", "not json", "{\"BOARD\":\"b\"}", "{\"ONLINE\":true}",
                             "{\"BOARD\":7,\"ONLINE\":true}", "{\"BOARD\":\"b\",\"ONLINE\":\"yes\"}"}) {
        EXPECT_FALSE(fleet::readBoardState(text, state)) << text;
        EXPECT_EQ(fleet::stateText(state), fleet::stateText(untouched)) << text;
    }
    // A member named twice is refused unparsed: Qt 5's parser leaks the first
    // value, and anyone may publish on a state topic.
    for (const char *text : {"{\"BOARD\":\"b\",\"ONLINE\":true,\"AT\":\"x\",\"AT\":\"y\"}",
                             "{\"BOARD\":\"b\",\"ONLINE\":true,\"LAST\":{\"ID\":\"a\",\"\\u0049D\":\"b\"}}"}) {
        EXPECT_FALSE(fleet::readBoardState(text, state)) << text;
    }
    // Too large to be one, whatever it holds.
    const QByteArray huge = "{\"BOARD\":\"b\",\"ONLINE\":true,\"X\":\"" + QByteArray(20000, 'x') + "\"}";
    // The JSON is well formed; the 20000-byte value alone makes it too large.
    EXPECT_FALSE(fleet::readBoardState(huge, state));
    // Counters that are no whole number a double holds exactly read as 0.
    for (const char *boot : {"1e300", "-1e300", "1.5", "1e16"}) {
        ASSERT_TRUE(fleet::readBoardState(QByteArray("{\"BOARD\":\"b\",\"ONLINE\":true,\"BOOT\":") + boot
                                              + ",\"LAST\":{\"SEQ\":" + boot + "}}",
                                          state))
            << boot;
        EXPECT_EQ(state.boot, 0) << boot;
        EXPECT_EQ(state.last.seq, 0) << boot;
    }
    // Odd values in a slot read as a known slot with those bytes zero.
    ASSERT_TRUE(fleet::readBoardState("{\"BOARD\":\"b\",\"ONLINE\":true,\"SLOT1\":{\"PWRON_HOUR\":999}}", state));
    EXPECT_TRUE(state.slot1.known);
    EXPECT_EQ(state.slot1.record.onHour, 0);
}

// commandId gives the same 12 characters for the same payload and different ones for these two.
// hostTag gives 12 characters too, which never appear verbatim in the machine id and differ from
// commandId of the same bytes.
TEST(BoardState, IdsAreShortStableAndTellPayloadsApart)
{
    const QString a = fleet::commandId("{\"CMD\":\"SLOT1\"}");
    EXPECT_EQ(a.size(), 12);
    EXPECT_EQ(a, fleet::commandId("{\"CMD\":\"SLOT1\"}"));
    EXPECT_NE(a, fleet::commandId("{\"CMD\":\"SLOT2\"}"));
    const QByteArray machine = "4c4c4544003510328052b4c04f4e3232";
    EXPECT_EQ(fleet::hostTag(machine).size(), 12);
    EXPECT_FALSE(QString::fromLatin1(machine).contains(fleet::hostTag(machine)));
    EXPECT_NE(fleet::hostTag(machine), fleet::commandId(machine)) << "not the id's plain hash";
}

struct ResultCase {
    fleet::CommandResult result;
    const char *text;
    bool success;
};

TEST(CommandResult, EachOutcomeHasItsFixedText)
{
    using fleet::Outcome;
    // FailedControllerStatus is the one case whose number appears in its text. isSuccess judges
    // the text alone: here only "applied" and "sent to the EDID emulator" count.
    const ResultCase cases[] = {
        {{Outcome::Applied}, "applied", true},
        {{Outcome::SentToEdid}, "sent to the EDID emulator", true},
        {{Outcome::RefusedPassword}, "refused: wrong password", false},
        {{Outcome::RefusedSignature}, "refused: wrong password (signature)", false},
        {{Outcome::RefusedNotACommand}, "refused: not a command", false},
        {{Outcome::RefusedNoPassword}, "refused: no password set", false},
        {{Outcome::FailedControllerStatus, 5}, "failed: controller status 5", false},
        {{Outcome::FailedNoEdid}, "failed: no EDID emulator", false},
        {{Outcome::IgnoredNoLibrary}, "ignored: no library", false},
    };
    for (const ResultCase &c : cases) {
        EXPECT_EQ(fleet::resultText(c.result).toStdString(), c.text);
        EXPECT_EQ(fleet::isSuccess(QString::fromLatin1(c.text)), c.success) << c.text;
    }
}

TEST(StateTopic, NamesThatCannotBeOneTopicLevelAreRefused)
{
    // Spaces, dots, dashes, underscores and non-ASCII UTF-8 are accepted. The refused names are
    // empty, hold the level separator or a wildcard, or carry a control character.
    for (const char *good : {"board7", "Board 7", "b\xC3\xA4r", "a.b-c_d"})
        EXPECT_TRUE(fleet::boardNameProblem(QString::fromUtf8(good)).isEmpty()) << good;
    for (const char *bad : {"", "a/b", "a+", "#", "tab\there", "new\nline"})
        EXPECT_FALSE(fleet::boardNameProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
    // Unlike a board name, a topic token may span levels with '/'. A '+' or '#' level is still
    // refused.
    EXPECT_TRUE(fleet::topicTokenProblem("site/board7").isEmpty());
    EXPECT_FALSE(fleet::topicTokenProblem("site/+").isEmpty());
    EXPECT_FALSE(fleet::topicTokenProblem("site/#").isEmpty());
}

TEST(StateTopic, TopicsAndTheirBoard)
{
    EXPECT_EQ(fleet::stateTopic("site", "b7"), "site/state/b7");
    EXPECT_EQ(fleet::stateFilter("site"), "site/state/+");
    // The board is exactly the one level after "<token>/state/". Another token or a deeper level
    // gives an empty name.
    EXPECT_EQ(fleet::boardOfStateTopic("site", "site/state/b7"), "b7");
    EXPECT_TRUE(fleet::boardOfStateTopic("site", "other/state/b7").isEmpty());
    EXPECT_TRUE(fleet::boardOfStateTopic("site", "site/state/b7/x").isEmpty());
}

} // namespace
