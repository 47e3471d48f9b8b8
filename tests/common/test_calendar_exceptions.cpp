// Holidays, closures and special hours: which lists a board can follow,
// when each edge of a slot fires with them (across a daylight-saving change
// too), the registers a slot compiles to around them, and their text in a
// desired state.
#include "board_condition.h"
#include "board_time.h"
#include "calendar_exceptions.h"
#include "desired_exceptions.h"
#include "desired_state.h"
#include "schedule_preview.h"
#include "wall_clock.h"
#include "zone_rules_qt.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QString>

namespace {

using namespace halden;
using calendar::Exception;
using calendar::Exceptions;

// Parses YYYY-MM-DD text with calendar::parseDate and dereferences the result without checking it,
// so every literal passed here must be a real calendar date.
civil::Date date(const char *text)
{
    return *calendar::parseDate(text);
}

// Builds a closure that covers FROM through TO, both days included. With closed("2027-12-24",
// "2027-12-26"), Friday to Sunday get no power-on, and the next power-on comes on Monday the 27th.
// No slot hours are set, so problemOf treats it as a plain closure.
Exception closed(const char *from, const char *to, const char *note = "")
{
    Exception e;
    e.from = date(from);
    e.to = date(to);
    e.closed = true;
    e.note = note;
    return e;
}

// Builds special hours for one slot over FROM..TO. A slot of 1 fills slot1, and any other value
// fills slot2. ON and OFF are minutes since midnight. An empty ON means that day has no power-on
// at all: the week's hours are not used instead, so the next power-on falls on a later working
// day.
Exception special(const char *from, const char *to, std::optional<int> on, std::optional<int> off, int slot = 1)
{
    Exception e;
    e.from = date(from);
    e.to = date(to);
    (slot == 1 ? e.slot1 : e.slot2) = calendar::Hours{on, off};
    return e;
}

// Gives minutes since midnight. For example, hm(8, 0) is 480 and hm(14, 0) is 840. A whole day
// spans 0 through 1439.
constexpr int hm(int h, int m) { return h * 60 + m; }

// Renders an instant in local ISO form with its offset, for example 2027-12-23T07:30+01:00, or
// returns "none" when there is no instant. Expected times can then be compared as plain strings.
std::string iso(const ZoneRules &zone, const std::optional<int64_t> &at)
{
    return at ? wall::isoLocal(zone, *at) : "none";
}

// problemOf returns an empty string for a list a board can follow. Otherwise it returns one
// message. Rules for a single exception name it by its 1-based index and its FROM date. Rules for
// the whole list (overlap, count) name the FROM dates or the limit.
TEST(CalendarExceptions, WhichListsABoardCanFollow)
{
    struct Case { const char *name; Exceptions list; const char *problem; };
    // TO comes before FROM, so the range is empty.
    Exception backwards = closed("2027-12-26", "2027-12-24");
    Exception both = closed("2027-12-24", "2027-12-24");
    // Adding slot1 hours to a closure makes it closed and special at once, which is refused.
    both.slot1 = calendar::Hours{hm(8, 0), hm(14, 0)};
    Exception neither = closed("2027-12-24", "2027-12-24");
    // Clearing closed on an exception with no hours leaves it neither closed nor special.
    neither.closed = false;
    // A power-on at 24 * 60 = 1440 is one minute past the last minute of the day.
    Exception lateTime = special("2027-12-31", "2027-12-31", 24 * 60, hm(14, 0));
    Exception controlNote = closed("2027-12-24", "2027-12-26", "line\nbreak");
    // Builds kMaxExceptions + 1 single-day closures on consecutive days, so that none overlap and
    // only the count rule fails. The expected message puts the limit at 64.
    Exceptions many;
    for (int i = 0; i < int(calendar::kMaxExceptions) + 1; ++i) {
        Exception e = closed("2027-01-01", "2027-01-01");
        // Steps through whole days from 2027-01-01, so month ends roll over correctly.
        e.from = e.to = civil::dateFromDays(civil::daysFromDate(date("2027-01-01")) + i);
        many.push_back(e);
    }
    // "a whole year" passes because 2028 is a leap year of 366 days. 2027-01-01..2028-01-02 spans
    // 367 days and fails. Ranges ending on the 17th and starting on the 18th merely touch and
    // pass, while two ranges that share the 17th overlap. The overlap message names the earlier
    // FROM first, even when the list holds the later one first.
    const Case cases[] = {
        {"none", {}, ""},
        {"a closure and special hours", {closed("2027-12-24", "2027-12-26", "Christmas"),
                                         special("2027-12-31", "2027-12-31", hm(8, 0), hm(14, 0))}, ""},
        {"a whole year", {closed("2028-01-01", "2028-12-31")}, ""},
        {"touching ranges", {closed("2027-08-03", "2027-08-17"), special("2027-08-18", "2027-08-20", hm(9, 0), {})}, ""},
        {"overlap", {closed("2027-08-03", "2027-08-17"), closed("2027-08-17", "2027-08-20")},
         "exceptions from 2027-08-03 and from 2027-08-17 overlap"},
        {"overlap out of order", {closed("2027-08-10", "2027-08-12"), closed("2027-08-01", "2027-08-31")},
         "exceptions from 2027-08-01 and from 2027-08-10 overlap"},
        {"TO before FROM", {backwards}, "exception 1 (2027-12-26): TO is before FROM"},
        {"longer than a year", {closed("2027-01-01", "2028-01-02")}, "exception 1 (2027-01-01): longer than 366 days"},
        {"before 2000", {closed("1999-12-31", "2000-01-01")}, "exception 1 (1999-12-31): a date outside 2000-2099"},
        {"closed and hours", {both}, "exception 1 (2027-12-24): closed and special hours at once"},
        {"neither", {neither}, "exception 1 (2027-12-24): neither closed nor special hours"},
        {"a time past the day", {lateTime}, "exception 1 (2027-12-31): a time outside the day"},
        {"a note that breaks the line", {controlNote},
         "exception 1 (2027-12-24): a note longer than 120 bytes or with control characters"},
        {"too many", many, "more than 64 exceptions"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(calendar::problemOf(c.list), c.problem) << c.name;
}

// Mon-Fri 07:30-18:00 in a zone, around Christmas 2027 (Friday the 24th)
// and the spring change of 2027 (Sunday the 28th of March in Berlin).
TEST(CalendarExceptions, EachEdgeFiresByTheWeekAndTheExceptions)
{
    // zoneRules returns something that tests as false when there is no data for the zone. The
    // ASSERT then ends the test before it is dereferenced.
    auto berlin = zoneRules(QStringLiteral("Europe/Berlin"));
    ASSERT_TRUE(berlin);
    // Mask 62 sets bits 1 to 5 (Monday to Friday), with power-on at 07:30 and power-off at 18:00,
    // both enabled.
    const SlotValues weekly = slot::bothOn(62, 7, 30, 18, 0);
    // after is Berlin wall time. next is the first instant after it at which the chosen edge of
    // the slot fires under the week and the exceptions.
    struct Case { const char *name; Exceptions list; const char *after; int slot; wall::Edge edge; const char *next; };
    // A closure removes only power-ons: on a closed Friday, the 18:00 power-off still fires.
    // Special hours can add a day the week leaves out, such as Saturday the 8th. After a special
    // day, the week's hours resume. In Berlin, 02:00 on 2027-03-28 jumps to 03:00, so a special
    // 02:30 power-on moves to 03:00+02:00. A special 09:00 keeps its wall time on either side of
    // the change.
    const Case cases[] = {
        {"no exceptions: Thursday's power-on", {}, "2027-12-22 19:00", 1, wall::Edge::On, "2027-12-23T07:30+01:00"},
        {"a closed Thursday: Friday's", {closed("2027-12-23", "2027-12-23")}, "2027-12-22 19:00", 1, wall::Edge::On,
         "2027-12-24T07:30+01:00"},
        {"closed over Christmas: the Monday after", {closed("2027-12-24", "2027-12-26")}, "2027-12-23 19:00", 1,
         wall::Edge::On, "2027-12-27T07:30+01:00"},
        {"a closed day still has its power-off", {closed("2027-12-24", "2027-12-26")}, "2027-12-24 09:00", 1,
         wall::Edge::Off, "2027-12-24T18:00+01:00"},
        {"special hours on New Year's Eve: on at 08:00", {special("2027-12-31", "2027-12-31", hm(8, 0), hm(14, 0))},
         "2027-12-30 19:00", 1, wall::Edge::On, "2027-12-31T08:00+01:00"},
        {"and off at 14:00", {special("2027-12-31", "2027-12-31", hm(8, 0), hm(14, 0))}, "2027-12-31 09:00", 1,
         wall::Edge::Off, "2027-12-31T14:00+01:00"},
        {"then the week's hours again", {special("2027-12-31", "2027-12-31", hm(8, 0), hm(14, 0))},
         "2027-12-31 15:00", 1, wall::Edge::On, "2028-01-03T07:30+01:00"},
        {"special hours for slot 2 leave slot 1 alone",
         {special("2027-12-31", "2027-12-31", hm(8, 0), hm(14, 0), 2)}, "2027-12-30 19:00", 1, wall::Edge::On,
         "2027-12-31T07:30+01:00"},
        {"special hours on a Saturday the week leaves out",
         {special("2028-01-08", "2028-01-08", hm(10, 0), hm(12, 0))}, "2028-01-07 19:00", 1, wall::Edge::On,
         "2028-01-08T10:00+01:00"},
        {"special hours without a power-on", {special("2028-01-07", "2028-01-07", {}, hm(12, 0))},
         "2028-01-06 19:00", 1, wall::Edge::On, "2028-01-10T07:30+01:00"},
        {"a two-week closure", {closed("2027-08-02", "2027-08-15")}, "2027-07-30 19:00", 1, wall::Edge::On,
         "2027-08-16T07:30+02:00"},
        // Special hours over the change: 09:00 is 08:00Z before it, 07:00Z after.
        {"special hours on the Saturday before the change",
         {special("2027-03-27", "2027-03-29", hm(9, 0), hm(17, 0))}, "2027-03-26 19:00", 1, wall::Edge::On,
         "2027-03-27T09:00+01:00"},
        {"on the Sunday of the change",
         {special("2027-03-27", "2027-03-29", hm(9, 0), hm(17, 0))}, "2027-03-27 19:00", 1, wall::Edge::On,
         "2027-03-28T09:00+02:00"},
        {"a special power-on inside the gap moves past it",
         {special("2027-03-28", "2027-03-28", hm(2, 30), hm(17, 0))}, "2027-03-27 19:00", 1, wall::Edge::On,
         "2027-03-28T03:00+02:00"},
    };
    for (const Case &c : cases) {
        int y, mo, d, h, mi;
        // All five fields must be read; otherwise the test stops rather than resolving a date
        // built from stale values.
        ASSERT_EQ(std::sscanf(c.after, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5);
        // Turns the Berlin wall time into an instant, the same kind of value that nextEdge and iso
        // work with.
        const int64_t after = wall::resolve(*berlin, y, mo, d, h, mi);
        EXPECT_EQ(iso(*berlin, wall::nextEdge(*berlin, after, weekly, c.slot, c.list, c.edge)), c.next) << c.name;
    }
}

TEST(CalendarExceptions, RegistersAreWrittenForTheNextFiringByThem)
{
    auto berlin = zoneRules(QStringLiteral("Europe/Berlin"));
    ASSERT_TRUE(berlin);
    const SlotValues weekly = slot::bothOn(62, 7, 30, 18, 0);
    // A board clock at zero, which the comment below describes as a board that keeps UTC. The
    // registers therefore hold UTC hours.
    const wall::BoardClock utcBoard{0, 0};

    // Thursday 23 December, 12:00: off at 18:00 tonight, and, with Friday to
    // Sunday closed, on again on Monday only: that weekday alone in the mask.
    const int64_t thursday = wall::resolve(*berlin, 2027, 12, 23, 12, 0);
    // Compiles slot 1 at Thursday noon with Friday to Sunday closed. The record must reach both
    // tonight's power-off and Monday's power-on.
    const wall::Compiled c = wall::compileSlot(weekly, *berlin, thursday, utcBoard,
                                               {closed("2027-12-24", "2027-12-26")}, 1);
    EXPECT_EQ(c.problem, "");
    EXPECT_EQ(iso(*berlin, c.nextOff), "2027-12-23T18:00+01:00");
    EXPECT_EQ(iso(*berlin, c.nextOn), "2027-12-27T07:30+01:00");
    EXPECT_EQ(c.record.onHour, 6);  // 07:30 +01:00 on a board that keeps UTC
    EXPECT_EQ(c.record.onMinute, 30);
    // 18:00 +01:00 is 17:00 UTC.
    EXPECT_EQ(c.record.offHour, 17);
    EXPECT_EQ(c.record.activeDays, (1u << 1) | (1u << 4));  // Monday's power-on, Thursday's power-off
    EXPECT_EQ(c.validUntil, thursday + 3600) << "compiled again within the hour";

    // Thursday 30 December: Friday's special hours 08:00-14:00 go in.
    const int64_t before = wall::resolve(*berlin, 2027, 12, 30, 12, 0);
    // Compiles at noon the day before the special hours, so the next power-on is Friday's special
    // 08:00, not the week's 07:30.
    const wall::Compiled s = wall::compileSlot(weekly, *berlin, before, utcBoard,
                                               {special("2027-12-31", "2027-12-31", hm(8, 0), hm(14, 0))}, 1);
    EXPECT_EQ(iso(*berlin, s.nextOn), "2027-12-31T08:00+01:00");
    // 08:00 +01:00 is 07:00 UTC on the board's clock.
    EXPECT_EQ(s.record.onHour, 7);
    EXPECT_EQ(s.record.onMinute, 0);

    // Without exceptions the registers are what they were before there were any.
    const wall::Compiled plain = wall::compileSlot(weekly, *berlin, thursday, utcBoard);
    const wall::Compiled empty = wall::compileSlot(weekly, *berlin, thursday, utcBoard, {}, 1);
    EXPECT_TRUE(slot::same(plain.record, empty.record));
    EXPECT_EQ(plain.validUntil, empty.validUntil);
}

// Closed for two weeks from Monday 2 August 2027: a weekly register cannot
// wait sixteen days, so the board wakes each Monday of the closure at its
// power-on time, goes off ten minutes later, and is on for the day on the
// 16th; the state says so.
TEST(CalendarExceptions, AClosureLongerThanAWeekWakesTheBoardOnceAWeekToPowerOffAgain)
{
    auto berlin = zoneRules(QStringLiteral("Europe/Berlin"));
    ASSERT_TRUE(berlin);
    const SlotValues weekly = slot::bothOn(62, 7, 30, 18, 0);
    // Monday 2 August through Sunday 15 August 2027. The first working day after the closure is
    // Monday the 16th.
    const Exceptions summer = {closed("2027-08-02", "2027-08-15", "works")};
    const wall::BoardClock utcBoard{0, 0};
    // now is Berlin wall time. off and on are the next edges the record must produce. intended is
    // the real return to work, or "none" once the record reaches it directly. note is the status
    // text.
    struct Case { const char *now, *off, *on, *intended, *note; };
    const Case cases[] = {
        // The Friday before: off tonight, then the first Monday's wake.
        {"2027-07-30 12:00", "2027-07-30T18:00+02:00", "2027-08-02T07:30+02:00", "2027-08-16T07:30+02:00",
         "closed until 2027-08-16T07:30+02:00: wakes at 2027-08-02T07:30+02:00 and powers off again 10 minutes later"},
        // Woken: off ten minutes later, the next Monday's wake.
        {"2027-08-02 07:31", "2027-08-02T07:41+02:00", "2027-08-09T07:30+02:00", "2027-08-16T07:30+02:00",
         "closed until 2027-08-16T07:30+02:00: wakes at 2027-08-09T07:30+02:00 and powers off again 10 minutes later"},
        // Switched on by hand mid-week: the same.
        {"2027-08-04 10:00", "2027-08-04T10:10+02:00", "2027-08-09T07:30+02:00", "2027-08-16T07:30+02:00",
         "closed until 2027-08-16T07:30+02:00: wakes at 2027-08-09T07:30+02:00 and powers off again 10 minutes later"},
        // The last wake: the register now reaches the day after the closure.
        {"2027-08-09 07:31", "2027-08-09T07:41+02:00", "2027-08-16T07:30+02:00", "none", ""},
    };
    for (const Case &c : cases) {
        int y, mo, d, h, mi;
        ASSERT_EQ(std::sscanf(c.now, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5);
        const int64_t now = wall::resolve(*berlin, y, mo, d, h, mi);
        // Each case compiles again at its own now, as the board would after every wake, so the
        // wake moves forward one week at a time.
        const wall::Compiled w = wall::compileSlot(weekly, *berlin, now, utcBoard, summer, 1);
        EXPECT_EQ(iso(*berlin, w.nextOff), c.off) << c.now;
        EXPECT_EQ(iso(*berlin, w.nextOn), c.on) << c.now;
        EXPECT_EQ(iso(*berlin, w.intendedOn), c.intended) << c.now;
        EXPECT_EQ(w.note, c.note) << c.now;
        EXPECT_EQ(w.problem, "") << c.now;
        // What the controller will do once off: the registers' next power-on
        // on its clock is the wake (or the day after the closure).
        const auto fires = nextFiring(std::time_t(*w.nextOff + 60), w.record.activeDays, w.record.onHour,
                                      w.record.onMinute);
        ASSERT_TRUE(fires) << c.now;
        // If the record's own next firing equals nextOn, the weekly register really wakes the
        // board on the compiled day.
        EXPECT_EQ(int64_t(*fires), *w.nextOn) << c.now;
    }
}

TEST(CalendarExceptions, TheDesiredStateCarriesThemOnlyWhenThereAreAny)
{
    fleet::DesiredState state;
    state.version = 7;
    state.slot1 = slot::bothOn(62, 7, 30, 18, 0);
    // With an empty exception list, EXCEPTIONS is left out entirely, so bodies for such states
    // stay as they were.
    const QByteArray plain = fleet::desiredBody(state);
    EXPECT_FALSE(plain.contains("EXCEPTIONS"));

    state.exceptions = {closed("2027-12-24", "2027-12-26", "Christmas"),
                        special("2027-12-31", "2027-12-31", hm(8, 0), {})};
    const QByteArray body = fleet::desiredBody(state);
    // Keys come out in sorted order. CLOSED is written only for a closure. ON is written as HH:MM
    // (480 minutes becomes "08:00"), and a missing OFF is written as null.
    EXPECT_TRUE(body.contains(R"("EXCEPTIONS":[{"CLOSED":true,"FROM":"2027-12-24","NOTE":"Christmas","TO":"2027-12-26"},)"
                              R"({"FROM":"2027-12-31","SLOT1":{"OFF":null,"ON":"08:00"},"TO":"2027-12-31"}])"))
        << body.constData();
    fleet::DesiredState read;
    ASSERT_TRUE(fleet::readDesiredBody(body, read));
    // Reading the body and writing it again must give the same bytes.
    EXPECT_EQ(fleet::desiredBody(read), body);
    fleet::DesiredState without = read;
    without.exceptions.clear();
    // Exceptions feed into desiredSum, so changing only the exceptions changes the sum.
    EXPECT_NE(fleet::desiredSum(read), fleet::desiredSum(without));
}

TEST(CalendarExceptions, ADesiredStateWithExceptionsNoBoardCanFollowIsRefusedWithAReason)
{
    struct Case { const char *exceptions; const char *why; };
    const Case cases[] = {
        {R"({"FROM":"2027-12-24"})", "EXCEPTIONS is no list"},
        {R"([1])", "exception 1 is no object"},
        {R"([{"FROM":"2027-12-24","TO":"24.12.2027","CLOSED":true}])",
         "exception 1: FROM and TO must be dates (2027-12-24)"},
        {R"([{"FROM":"2027-02-29","TO":"2027-02-29","CLOSED":true}])",
         "exception 1: FROM and TO must be dates (2027-12-24)"},
        {R"([{"FROM":"2027-12-24","TO":"2027-12-24","CLOSED":"yes"}])", "exception 1: CLOSED must be true or false"},
        {R"([{"FROM":"2027-12-31","TO":"2027-12-31","SLOT1":{"ON":"8:00","OFF":null}}])",
         R"(exception 1: SLOT1 must be {"ON":"HH:MM"|null,"OFF":"HH:MM"|null})"},
        {R"([{"FROM":"2027-12-31","TO":"2027-12-31","SLOT2":{"ON":"08:00"}}])",
         R"(exception 1: SLOT2 must be {"ON":"HH:MM"|null,"OFF":"HH:MM"|null})"},
        {R"([{"FROM":"2027-12-24","TO":"2027-12-24","CLOSED":true,"NOTE":7}])", "exception 1: NOTE must be text"},
        {R"([{"FROM":"2027-12-24","TO":"2027-12-26","CLOSED":true},{"FROM":"2027-12-26","TO":"2027-12-27","CLOSED":true}])",
         "exceptions from 2027-12-24 and from 2027-12-26 overlap"},
    };
    for (const Case &c : cases) {
        // Wraps each EXCEPTIONS value in a minimal body with a VERSION, so each case is refused
        // because of its exceptions.
        const QByteArray body = QByteArray(R"({"VERSION":3,"EXCEPTIONS":)") + c.exceptions + "}";
        fleet::DesiredState state;
        QString why;
        // readDesiredBody reports false and writes its reason into why.
        EXPECT_FALSE(fleet::readDesiredBody(body, state, &why)) << c.exceptions;
        EXPECT_EQ(why.toStdString(), c.why) << c.exceptions;
    }
}

// A board gone at its power-off on the evening before a closure is closed,
// not late, while the closure lasts; without the exceptions it would have
// missed Friday's wake-up.
TEST(CalendarExceptions, ABoardAsleepThroughAClosureIsClosedNotLate)
{
    auto berlin = zoneRules(QStringLiteral("Europe/Berlin"));
    ASSERT_TRUE(berlin);
    // Last seen online at 17:00 Thursday with the Monday-to-Friday 07:30-18:00 record, and slot 1
    // tied to the Berlin zone.
    fleet::BoardState on;
    on.board = QStringLiteral("b");
    on.online = true;
    on.slot1 = {true, slot::record(slot::bothOn(62, 7, 30, 18, 0))};
    on.next1.zone = QStringLiteral("Europe/Berlin");
    const int64_t seen = wall::resolve(*berlin, 2027, 12, 23, 17, 0);
    on.at = fleet::utcText(seen);
    fleet::BoardState gone = on;
    gone.online = false;
    // Gone at exactly the 18:00 power-off, so the silence that follows is expected.
    const int64_t went = wall::resolve(*berlin, 2027, 12, 23, 18, 0);
    gone.at = fleet::utcText(went);
    fleet::BoardHistory h;
    h.lastOnline = on;
    h.lastOnlineAt = seen;
    h.current = gone;
    h.currentAt = went;
    const int64_t friday = wall::resolve(*berlin, 2027, 12, 24, 9, 0);

    // Without rules, Friday 09:00 is past the week's 07:30 power-on with no sign of the board, so
    // the board counts as having missed its wake-up.
    EXPECT_EQ(fleet::judgeBoard(h, friday).condition, fleet::Condition::MissedWakeUp);
    const Exceptions christmas = {closed("2027-12-24", "2027-12-26")};
    fleet::ConditionRules rules;
    // rules holds only a pointer, so christmas must outlive each judgeBoard call that uses it.
    rules.exceptions = &christmas;
    const fleet::Judgement j = fleet::judgeBoard(h, friday, rules);
    EXPECT_EQ(j.condition, fleet::Condition::Asleep);
    // The text names the first power-on after the closure, in Berlin wall time with its offset.
    EXPECT_EQ(j.text.toStdString(), "closed until 2027-12-27 07:30 +01:00");
    // Monday after 07:40 with no new boot: missed, as ever.
    EXPECT_EQ(fleet::judgeBoard(h, wall::resolve(*berlin, 2027, 12, 27, 8, 0), rules).condition,
              fleet::Condition::MissedWakeUp);
}

// The preview an operator checks a holiday with: one line a local day.
TEST(CalendarExceptions, APreviewShowsEachDayAsTheBoardWillDoIt)
{
    // Slot 1 is Monday to Friday 07:30-18:00 in Berlin. The exceptions apply only because the
    // board has a zone.
    fleet::BoardState board;
    board.online = true;
    board.tz = QStringLiteral("Europe/Berlin");
    board.slot1 = {true, slot::record(slot::bothOn(62, 7, 30, 18, 0))};
    auto berlin = zoneRules(board.tz);
    ASSERT_TRUE(berlin);
    const int64_t now = wall::resolve(*berlin, 2027, 12, 23, 12, 0);
    // Asks for ten local days starting from Thursday noon. Thursday therefore shows only its 18:00
    // power-off, because 07:30 has already passed.
    const QStringList lines = fleet::schedulePreview(
        board, {closed("2027-12-24", "2027-12-26", "Christmas"), special("2027-12-31", "2027-12-31", hm(8, 0), hm(14, 0))},
        now, 10);
    // A closed Friday still shows its power-off. Saturday 1 January is outside the mask and shows
    // "-". Bracketed text names the exception that shaped the day.
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(),
              "  Thu 2027-12-23  18:00 off\n"
              "  Fri 2027-12-24  18:00 off  [closed (Christmas)]\n"
              "  Sat 2027-12-25  -  [closed (Christmas)]\n"
              "  Sun 2027-12-26  -  [closed (Christmas)]\n"
              "  Mon 2027-12-27  07:30 on, 18:00 off\n"
              "  Tue 2027-12-28  07:30 on, 18:00 off\n"
              "  Wed 2027-12-29  07:30 on, 18:00 off\n"
              "  Thu 2027-12-30  07:30 on, 18:00 off\n"
              "  Fri 2027-12-31  08:00 on, 14:00 off  [slot 1 08:00-14:00]\n"
              "  Sat 2028-01-01  -");

    // Both slots: each time says its slot; no zone: the board's clock, and
    // no exception applies.
    board.slot2 = {true, slot::record(slot::bothOn(65, 9, 0, 13, 0))};
    board.tz.clear();
    // With the zone cleared, the Christmas closure is ignored: Friday keeps its 07:30 power-on.
    // The first line says so.
    const QStringList plain = fleet::schedulePreview(board, {closed("2027-12-24", "2027-12-26")}, now - 3600, 3);
    EXPECT_EQ(plain.join(QLatin1Char('\n')).toStdString(),
              "  (no zone: hours on the board's clock; exceptions do not apply)\n"
              "  Thu 2027-12-23  18:00 off 1\n"
              "  Fri 2027-12-24  07:30 on 1, 18:00 off 1\n"
              "  Sat 2027-12-25  09:00 on 2, 13:00 off 2");
}

TEST(CalendarExceptions, OneLineEachForATerminal)
{
    // The three escaped bytes at the end of the note come out as one '?'. A range of several days
    // is written FROM..TO.
    EXPECT_EQ(fleet::exceptionText(closed("2027-12-24", "2027-12-26", "Christmas\xe2\x80\xae")).toStdString(),
              "2027-12-24..2027-12-26 closed (Christmas?)");
    // A single day is written once. A missing power-off is written as "off".
    EXPECT_EQ(fleet::exceptionText(special("2027-12-31", "2027-12-31", hm(8, 0), {}, 2)).toStdString(),
              "2027-12-31 slot 2 08:00-off");
}

} // namespace
