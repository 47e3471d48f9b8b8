// A year of wall-clock slots in every zone of the hard cases: every power-on
// and power-off at its local minute, both changes included, on a clock that
// drifts 60 ppm and is kept within 2 s while the agent runs.
#include "year_run.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace halden;

struct YearCase {
    std::string zone;
    std::string slotName;
    SlotValues slot;
};

std::vector<YearCase> allCases()
{
    std::vector<YearCase> out;
    for (const std::string &zone : year::standardZones())
        for (const auto &[name, slot] : year::standardSlots())
            out.push_back({zone, name, slot});
    return out;
}

// "Europe_Berlin_weekdays".
std::string caseName(const testing::TestParamInfo<YearCase> &info)
{
    std::string name = info.param.zone + "_" + info.param.slotName;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// The year a parameter names, as the simulation runs it.
year::Case yearOf(const YearCase &p)
{
    year::Case c;
    c.zone = p.zone;
    c.slotName = p.slotName;
    c.slot = p.slot;
    return c;
}

// The first misses, one a line, for a failure's message.
std::string missesText(const year::Result &r)
{
    std::string misses;
    for (const std::string &line : r.firstMisses)
        misses += "\n  " + line;
    return misses;
}

class SimulatedYear : public testing::TestWithParam<YearCase> {};

TEST_P(SimulatedYear, EveryPowerOnAndOffAtItsLocalMinute)
{
    const YearCase &p = GetParam();
    const year::Result r = year::run(yearOf(p));
    std::printf("%-20s %-15s on %d/%d off %d/%d misses %d, worst %lld s, skew %.1f s running, %.1f s at wake\n",
                p.zone.c_str(), p.slotName.c_str(), r.firedOn, r.intendedOn, r.firedOff, r.intendedOff, r.misses,
                (long long)r.worstMissS, r.largestSkewS, r.largestWakeSkewS);
    EXPECT_EQ(r.misses, 0) << missesText(r);
    EXPECT_GT(r.intendedOn, 50);
    EXPECT_EQ(r.firedOn, r.intendedOn);
    EXPECT_EQ(r.firedOff, r.intendedOff);
    EXPECT_EQ(r.problems, 0);
    EXPECT_LE(r.largestSkewS, 2.5) << "the clock keeper let the skew grow while it ran";
}

INSTANTIATE_TEST_SUITE_P(ZonesAndSlots, SimulatedYear, testing::ValuesIn(allCases()),
                         caseName);

// On a UTC clock far from UTC, one day mask cannot serve a morning power-on
// and an evening power-off: the compiler says so (this is why the agent
// keeps the board's clock on the zone's standard time by default).
TEST(SimulatedYearOnUtc, SydneyWeekdaysCannotBeKeptAndSaySo)
{
    const year::Result r = year::run(year::caseOf("Australia/Sydney", 0, wall::BoardFrame::Utc));
    std::printf("Sydney weekdays on a UTC clock: misses %d, problems %d\n", r.misses, r.problems);
    EXPECT_GT(r.problems, 0);
    EXPECT_GT(r.misses, 0);
}

} // namespace

namespace {

// The same year with each zone's calendar of holidays, a two-week closure,
// special hours on New Year's Eve and a range across a daylight-saving
// change: every power-on and power-off as the calendar means it, and the
// wakes the two-week closure needs, once a week, off again within minutes.
class SimulatedYearWithHolidays : public testing::TestWithParam<YearCase> {};

TEST_P(SimulatedYearWithHolidays, EveryPowerOnAndOffAsTheCalendarMeansIt)
{
    const YearCase &p = GetParam();
    year::Case c = yearOf(p);
    c.exceptions = year::holidays(p.zone);
    ASSERT_FALSE(c.exceptions.empty());
    ASSERT_EQ(calendar::problemOf(c.exceptions), "");
    const year::Result r = year::run(c);
    std::printf("%-20s %-15s on %d/%d off %d/%d misses %d, worst %lld s, closure wakes %d\n", p.zone.c_str(),
                p.slotName.c_str(), r.firedOn, r.intendedOn, r.firedOff, r.intendedOff, r.misses,
                (long long)r.worstMissS, r.closureWakes);
    EXPECT_EQ(r.misses, 0) << missesText(r);
    EXPECT_EQ(r.problems, 0);
    EXPECT_EQ(r.firedOn, r.intendedOn);
    EXPECT_EQ(r.firedOff, r.intendedOff);
    // Two weeks closed: at least one wake inside (a week the register
    // cannot reach past), off again within minutes.
    EXPECT_GE(r.closureWakes, 1);
}

std::vector<YearCase> holidayCases()
{
    std::vector<YearCase> out;
    for (const std::string zone : {"Europe/Berlin", "Australia/Sydney"})
        for (const auto &[name, slot] : year::standardSlots())
            out.push_back({zone, name, slot});
    return out;
}

INSTANTIATE_TEST_SUITE_P(ZonesAndSlots, SimulatedYearWithHolidays, testing::ValuesIn(holidayCases()),
                         caseName);

} // namespace
