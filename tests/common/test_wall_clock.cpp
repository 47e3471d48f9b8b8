// The rules of time: local times that do not exist or occur twice, zones
// with odd offsets, and the registers a wall-clock slot compiles to. The
// expected moments are the zone changes as zdump prints them for 2027.
#include "board_time.h"
#include "wall_clock.h"
#include "zone_rules_qt.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using namespace halden;

std::unique_ptr<ZoneRules> zone(const char *name)
{
    auto rules = zoneRules(QString::fromLatin1(name));
    EXPECT_TRUE(rules) << name << " is not known to this machine's tzdata";
    return rules;
}

int64_t utcOf(int y, int mo, int d, int h, int mi)
{
    UtcRules utc;
    return wall::resolve(utc, y, mo, d, h, mi);
}

TEST(WallClock, LocalTimesResolveByTheRules)
{
    struct Case { const char *zone; int y, mo, d, h, mi; const char *local, *utc; };
    const Case cases[] = {
        {"Europe/Berlin", 2027, 1, 15, 7, 30, "2027-01-15T07:30+01:00", "2027-01-15 06:30"},
        // the spring gap 02:00-03:00: the first minute after it
        {"Europe/Berlin", 2027, 3, 28, 2, 30, "2027-03-28T03:00+02:00", "2027-03-28 01:00"},
        // twice in autumn: the first
        {"Europe/Berlin", 2027, 10, 31, 2, 30, "2027-10-31T02:30+02:00", "2027-10-31 00:30"},
        // a 30-minute change: gap 02:00-02:30, then 01:30-02:00 twice
        {"Australia/Lord_Howe", 2027, 10, 3, 2, 15, "2027-10-03T02:30+11:00", "2027-10-02 15:30"},
        {"Australia/Lord_Howe", 2027, 4, 4, 1, 45, "2027-04-04T01:45+11:00", "2027-04-03 14:45"},
        // 45-minute offsets: gap 02:45-03:45, then 02:45-03:45 twice
        {"Pacific/Chatham", 2027, 9, 26, 3, 0, "2027-09-26T03:45+13:45", "2027-09-25 14:00"},
        {"Pacific/Chatham", 2027, 4, 4, 3, 0, "2027-04-04T03:00+13:45", "2027-04-03 13:15"},
        // southern hemisphere: the gap in October, twice in April
        {"Australia/Sydney", 2027, 10, 3, 2, 30, "2027-10-03T03:00+11:00", "2027-10-02 16:00"},
        {"Australia/Sydney", 2027, 4, 4, 2, 30, "2027-04-04T02:30+11:00", "2027-04-03 15:30"},
        {"Asia/Kolkata", 2027, 6, 1, 7, 30, "2027-06-01T07:30+05:30", "2027-06-01 02:00"},
        // no more changes since 2019 (it used to start in November)
        {"America/Sao_Paulo", 2027, 11, 7, 0, 30, "2027-11-07T00:30-03:00", "2027-11-07 03:30"},
    };
    for (const Case &c : cases) {
        auto rules = zone(c.zone);
        ASSERT_TRUE(rules);
        const int64_t at = wall::resolve(*rules, c.y, c.mo, c.d, c.h, c.mi);
        EXPECT_EQ(wall::isoLocal(*rules, at), c.local) << c.zone;
        EXPECT_EQ(formatMoment(std::time_t(at), false), c.utc) << c.zone;
    }
}

TEST(WallClock, NextLocalSkipsDaysNotInTheMaskAndTimesPassed)
{
    auto berlin = zone("Europe/Berlin");
    ASSERT_TRUE(berlin);
    // Friday 2027-03-26 10:00 UTC (11:00 local): Mon-Fri 07:30 next is Monday,
    // after the change.
    const auto next = wall::nextLocal(*berlin, utcOf(2027, 3, 26, 10, 0), 0x3E, 7, 30);
    ASSERT_TRUE(next);
    EXPECT_EQ(wall::isoLocal(*berlin, *next), "2027-03-29T07:30+02:00");
    EXPECT_FALSE(wall::nextLocal(*berlin, 0, 0x00, 7, 30));
    EXPECT_FALSE(wall::nextLocal(*berlin, 0, 0x7F, 24, 0));
}

struct CompileCase {
    const char *what;
    const char *zone;
    int64_t now;
    int64_t boardOffset;
    SlotValues intent;
    ScheduleRecord expected;  // on h:m, off h:m, enables, days
    bool problem;
};

const auto slotOf = slot::bothOn;

TEST(WallClock, SlotsCompileToTheRegistersOfTheirNextFirings)
{
    const uint8_t monFri = 0x3E;
    const SlotValues office = slotOf(monFri, 7, 30, 19, 0);
    const SlotValues night = slotOf(monFri, 0, 45, 23, 15);
    const CompileCase cases[] = {
        {"Berlin, Friday before the spring change, board on UTC", "Europe/Berlin", utcOf(2027, 3, 26, 10, 0), 0,
         office, {5, 30, 18, 0, 3, monFri}, false},
        {"the same on the zone's standard time", "Europe/Berlin", utcOf(2027, 3, 26, 10, 0), 3600, office,
         {6, 30, 19, 0, 3, monFri}, false},
        {"Berlin, Friday before the autumn change, board on UTC", "Europe/Berlin", utcOf(2027, 10, 29, 10, 0), 0,
         office, {6, 30, 17, 0, 3, monFri}, false},
        {"a board clock 25 s fast still holds the minute", "Europe/Berlin", utcOf(2027, 3, 26, 10, 0), 25, office,
         {5, 30, 18, 0, 3, monFri}, false},
        // On UTC, Sydney's 07:30 is the evening before: the power-on's days
        // move back one, the power-off's stay.
        {"Sydney midweek on UTC: both masks in one", "Australia/Sydney", utcOf(2027, 6, 16, 0, 0), 0, office,
         {21, 30, 9, 0, 3, 0x3F}, false},
        {"Sydney on a Friday on UTC: no mask serves both", "Australia/Sydney", utcOf(2027, 6, 18, 0, 0), 0, office,
         {21, 30, 9, 0, 3, 0x21}, true},
        {"Sydney on a Friday on standard time", "Australia/Sydney", utcOf(2027, 6, 18, 0, 0), 36000, office,
         {7, 30, 19, 0, 3, monFri}, false},
        {"a slot across midnight in UTC, midweek", "Europe/Berlin", utcOf(2027, 6, 14, 10, 0), 0, night,
         {22, 45, 21, 15, 3, 0x3F}, false},
        {"only a power-on", "Asia/Kolkata", utcOf(2027, 6, 16, 12, 0), 0,
         [] { SlotValues s = slotOf(0x7F, 7, 30, 0, 0); s.pwrOffEnable = false; return s; }(),
         {2, 0, 0, 0, 1, 0x7F}, false},
        {"no day: written as given", "Europe/Berlin", utcOf(2027, 6, 16, 12, 0), 0, slotOf(0, 7, 30, 19, 0),
         {7, 30, 19, 0, 3, 0}, false},
        // Off at 07:30 today (Wednesday), on at 07:30 Thursday: the board
        // would go off and on in one minute.
        {"on and off the same minute: no moment on", "Europe/Berlin", utcOf(2027, 6, 16, 4, 0), 7200,
         slotOf(0x7F, 7, 30, 7, 30), {7, 30, 7, 30, 3, 0x7F}, true},
    };
    for (const CompileCase &c : cases) {
        auto rules = zone(c.zone);
        ASSERT_TRUE(rules);
        const wall::Compiled got = wall::compileSlot(c.intent, *rules, c.now, c.boardOffset);
        EXPECT_TRUE(slot::same(got.record, c.expected))
            << c.what << ": " << formatScheduleLine(got.record) << " days 0x" << std::hex << int(got.record.activeDays);
        EXPECT_EQ(!got.problem.empty(), c.problem) << c.what << ": " << got.problem;
        EXPECT_GT(got.validUntil, c.now) << c.what;
        EXPECT_LE(got.validUntil, c.now + 3600) << c.what;
    }
}

} // namespace
