// The fleet's one model: which topics a pattern reads, what an offline board
// keeps of its last online state, next times computed when asked (not the
// last message's), a retained state's clock taken at its publication, and
// the boards in trouble first.
#include "board_state.h"
#include "fleet_model.h"
#include "qstring_print.h"
#include "signed_state.h"
#include "state_topic.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

TEST(FleetTopics, PatternsNameTheTopicsMqttWould)
{
    struct Case {
        const char *pattern, *topic;
        bool matches;
    };
    const Case cases[] = {
        {"site/a", "site/a", true},      {"site/a", "site/b", false},   {"site/+", "site/a", true},
        {"site/+", "site/a/b", false},   {"site/+", "site", false},     {"site/#", "site", true},
        {"site/#", "site/a/b", true},    {"+/hall", "north/hall", true}, {"+/+", "$SYS/broker", false},
        {"#", "$SYS/broker", false},     {"#", "site/a", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fleet::topicMatches(QString::fromLatin1(c.pattern), QString::fromLatin1(c.topic)), c.matches)
            << c.pattern << " " << c.topic;

    for (const char *bad : {"site/#/a", "site/a+", "site/#a", "si+te"})
        EXPECT_FALSE(fleet::topicPatternProblem(QString::fromLatin1(bad)).isEmpty()) << bad;
    for (const char *good : {"site/+", "site/#", "#", "+", "site/a"})
        EXPECT_TRUE(fleet::topicPatternProblem(QString::fromLatin1(good)).isEmpty()) << good;

    // A state and a desired state under a pattern, and what is neither.
    const fleet::TopicPlace state = fleet::placeOf(QStringLiteral("site/+"), QStringLiteral("site/a/state/b1"));
    EXPECT_EQ(state.kind, fleet::TopicPlace::State);
    EXPECT_EQ(state.token, QStringLiteral("site/a"));
    EXPECT_EQ(state.board, QStringLiteral("b1"));
    const fleet::TopicPlace desired = fleet::placeOf(QStringLiteral("site/#"), QStringLiteral("site/a/b/desired"));
    EXPECT_EQ(desired.kind, fleet::TopicPlace::Desired);
    EXPECT_EQ(desired.token, QStringLiteral("site/a/b"));
    EXPECT_EQ(fleet::placeOf(QStringLiteral("site/#"), QStringLiteral("site/a")).kind, fleet::TopicPlace::None);
    EXPECT_EQ(fleet::placeOf(QStringLiteral("site/+"), QStringLiteral("other/a/state/b1")).kind,
              fleet::TopicPlace::None);
    EXPECT_EQ(fleet::readFilters(QStringLiteral("site/+")),
              QStringList({QStringLiteral("site/+/state/+"), QStringLiteral("site/+/desired")}));
    EXPECT_EQ(fleet::readFilters(QStringLiteral("site/#")), QStringList({QStringLiteral("site/#")}));
}

const qint64 kMonday = QDateTime(QDate(2027, 3, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();

// Every day 09:00-19:00 on a board clock that reads UTC + `clockAhead`,
// published at `at` (its CLOCK read then).
fleet::BoardState online(const char *board, qint64 at, qint64 clockAhead = 0)
{
    fleet::BoardState s;
    s.board = QString::fromLatin1(board);
    s.online = true;
    s.host = QStringLiteral("h");
    s.boot = 3;
    s.since = fleet::utcText(at - 3600);
    s.at = fleet::utcText(at);
    s.slot1 = {true, ScheduleRecord{9, 0, 19, 0, 3, 0x7F}};
    s.clock = QDateTime::fromSecsSinceEpoch(at + clockAhead, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // What the board said was next when it published: stale by the time
    // anyone reads it later.
    s.next1.on = QStringLiteral("2027-03-01 09:00");
    s.hasLast = true;
    s.last = {QStringLiteral("SLOT1"), QStringLiteral("id"), 1, fleet::utcText(at - 60), QStringLiteral("applied")};
    return s;
}

QByteArray will(const char *board, qint64 at)
{
    return fleet::offlineText(QString::fromLatin1(board), QStringLiteral("h"), 3, fleet::utcText(at), true);
}

TEST(FleetModel, AnOfflineBoardKeepsWhatItLastReportedOnline)
{
    fleet::FleetModel model({QStringLiteral("site/a")});
    const QString topic = QStringLiteral("site/a/state/b1");
    model.take(topic, fleet::stateText(online("b1", kMonday)), kMonday);
    const QString key = fleet::FleetModel::boardKey(QStringLiteral("site/a"), QStringLiteral("b1"));
    ASSERT_NE(model.board(key), nullptr);
    EXPECT_FALSE(model.board(key)->lastKnownOnly());

    // Its will carries no slots, no zone, no last command.
    model.take(topic, will("b1", kMonday), kMonday + 3600);
    const fleet::FleetBoard *b = model.board(key);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->state.online);
    EXPECT_TRUE(b->lastKnownOnly());
    ASSERT_NE(b->lastKnown(), nullptr);
    EXPECT_TRUE(b->lastKnown()->slot1.known);
    EXPECT_EQ(b->lastKnown()->last.cmd, QStringLiteral("SLOT1"));
    // Its next power-on still comes from those slots.
    const fleet::NextTimes next = model.nextTimes(*b, kMonday + 3600);
    ASSERT_TRUE(next.on.has_value());
    EXPECT_EQ(fleet::utcText(*next.on).toStdString(), "2027-03-02T09:00:00Z");
}

TEST(FleetModel, AStateThatDoesNotVerifyDoesNotReplaceWhatTheBoardSaid)
{
    const QByteArray key = "the key";
    fleet::FleetModel model({QStringLiteral("site/a")});
    model.setKeySource([&](const QString &) { return key; });
    const QString topic = QStringLiteral("site/a/state/b1");
    model.take(topic, fleet::signState(topic, fleet::stateText(online("b1", kMonday)), key), kMonday);
    // Anyone may publish: an online state of another schedule, unsigned,
    // then the board's own will.
    fleet::BoardState forged = online("b1", kMonday + 60);
    forged.slot1.record.onHour = 3;
    model.take(topic, fleet::stateText(forged), kMonday + 60);
    model.take(topic, fleet::signState(topic, will("b1", kMonday), key), kMonday + 120);
    const fleet::FleetBoard *b = model.board(fleet::FleetModel::boardKey(QStringLiteral("site/a"), QStringLiteral("b1")));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->lastKnown(), nullptr);
    EXPECT_EQ(b->lastKnown()->slot1.record.onHour, 9);
}

// The next power-on is counted when asked: at 09:00:36 the 09:00 just passed
// is not "next", whatever the last message said; and a retained state read
// five hours after it was published still knows the board's clock offset.
TEST(FleetModel, NextTimesAreCountedWhenAskedFromTheClockAtPublication)
{
    struct Case {
        const char *name;
        qint64 clockAhead;  // the board's clock against UTC
        qint64 readAfter;   // seconds between publication and reading
        qint64 askedAt;     // UTC
        const char *nextOn; // UTC
    };
    const qint64 nine = kMonday - 3 * 3600; // 09:00 UTC
    const Case cases[] = {
        {"before the power-on", 0, 0, nine - 60, "2027-03-01T09:00:00Z"},
        {"36 s after it", 0, 0, nine + 36, "2027-03-02T09:00:00Z"},
        {"a board clock an hour ahead", 3600, 0, nine - 7200, "2027-03-01T08:00:00Z"},
        {"read five hours after it was published", 3600, 5 * 3600, nine - 7200, "2027-03-01T08:00:00Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fleet::FleetModel model({QStringLiteral("site/a")});
        const qint64 published = c.askedAt - 10 * 3600;
        model.take(QStringLiteral("site/a/state/b1"), fleet::stateText(online("b1", published, c.clockAhead)),
                   published + c.readAfter);
        const fleet::FleetBoard &b = model.boards().first();
        const fleet::NextTimes next = model.nextTimes(b, c.askedAt);
        ASSERT_TRUE(next.on.has_value());
        EXPECT_EQ(fleet::utcText(*next.on).toStdString(), c.nextOn);
    }
}

TEST(FleetModel, WildcardsReadEveryTopicAndSayWhichAreSilent)
{
    fleet::FleetModel model({QStringLiteral("site/+"), QStringLiteral("other/+")});
    EXPECT_EQ(model.filters().size(), 4);
    model.take(QStringLiteral("site/a/state/b1"), fleet::stateText(online("b1", kMonday)), kMonday);
    model.take(QStringLiteral("site/b/state/b1"), fleet::stateText(online("b1", kMonday)), kMonday);
    model.take(QStringLiteral("site/b/state/b2"), will("b2", kMonday - 7200), kMonday);
    EXPECT_TRUE(model.take(QStringLiteral("elsewhere/state/b9"), will("b9", kMonday), kMonday).isEmpty());
    EXPECT_EQ(model.boards().size(), 3);
    EXPECT_EQ(model.silentPatterns(), QStringList{QStringLiteral("other/+")});
    // An empty retained message takes the board out.
    model.take(QStringLiteral("site/b/state/b2"), QByteArray(), kMonday);
    EXPECT_EQ(model.boards().size(), 2);
}

TEST(FleetModel, BoardsInTroubleComeFirst)
{
    fleet::FleetModel model({QStringLiteral("site/a")});
    // a-fine is online; z-dead went at 08:00 on Sunday and missed Monday's 09:00.
    model.take(QStringLiteral("site/a/state/a-fine"), fleet::stateText(online("a-fine", kMonday)), kMonday);
    model.take(QStringLiteral("site/a/state/z-dead"), fleet::stateText(online("z-dead", kMonday - 30 * 3600)),
               kMonday - 30 * 3600);
    model.take(QStringLiteral("site/a/state/z-dead"), will("z-dead", kMonday - 29 * 3600), kMonday - 29 * 3600);
    const std::vector<fleet::JudgedBoard> order = model.judged(kMonday);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].board->state.board, QStringLiteral("z-dead"));
    EXPECT_EQ(order[0].judgement.condition, fleet::Condition::MissedWakeUp);
}

} // namespace

namespace {

// A reader that starts after the board went sees only its state at Quit:
// what that carries of its last online state is its schedule, and an
// online state under another name in it is not.
TEST(FleetModel, TheStateAtQuitCarriesTheLastOnlineOne)
{
    const fleet::BoardState last = online("b1", kMonday - 600);
    struct Case {
        const char *name;
        QString carriedBoard;
        bool known;
    };
    const Case cases[] = {{"its own", QStringLiteral("b1"), true}, {"another board's", QStringLiteral("b9"), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fleet::BoardState carried = last;
        carried.board = c.carriedBoard;
        const QByteArray text = fleet::offlineText(QStringLiteral("b1"), QStringLiteral("h"), 3, fleet::utcText(kMonday),
                                                   false, -1, 0, QString(), &carried);
        fleet::BoardState read;
        ASSERT_TRUE(fleet::readBoardState(text, read));
        EXPECT_EQ(read.lastOnline != nullptr, c.known);
        fleet::FleetModel model({QStringLiteral("site/a")});
        model.take(QStringLiteral("site/a/state/b1"), text, kMonday + 3600);
        const fleet::FleetBoard &b = model.boards().first();
        EXPECT_EQ(b.lastKnownOnly(), c.known);
        const fleet::NextTimes next = model.nextTimes(b, kMonday + 3600);
        EXPECT_EQ(next.on.has_value(), c.known);
        if (c.known) {
            EXPECT_EQ(fleet::utcText(*next.on).toStdString(), "2027-03-02T09:00:00Z");
            EXPECT_EQ(b.lastKnown()->last.cmd, QStringLiteral("SLOT1"));
        }
    }
}

} // namespace
