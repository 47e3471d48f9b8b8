// Day lists, times and clocks as orvelctl reads and writes them.
#include "board_time.h"
#include "number_syntax.h"
#include "schedule_text.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvelctl;
using halden::parseNumber;

struct DaysCase {
    const char *text;
    bool ok;
    uint8_t mask;
};

class Days : public testing::TestWithParam<DaysCase> {};

TEST_P(Days, Parse)
{
    // The mask starts at 0xAA so that a failed parse can be shown to leave it untouched, which the
    // next check relies on.
    uint8_t mask = 0xAA;
    EXPECT_EQ(parseDays(GetParam().text, mask), GetParam().ok);
    // On success the exact mask is required; on failure the sentinel must survive, so a parser
    // that writes partial bits before rejecting fails here.
    EXPECT_EQ(mask, GetParam().ok ? GetParam().mask : 0xAA);
}

// Bit 0 is Sunday and bit 6 Saturday, as formatDays below shows; "fri-mon" wraps over the week end
// to Fri, Sat, Sun, Mon = 0x63, while numbers above 0x7F, empty items and three-part ranges are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Days,
    testing::Values(DaysCase{"mon-fri", true, 0x3E}, DaysCase{"Mon-Fri", true, 0x3E}, DaysCase{"sun", true, 0x01},
                    DaysCase{"sat", true, 0x40}, DaysCase{"sat,sun", true, 0x41}, DaysCase{"fri-mon", true, 0x63},
                    DaysCase{"mon,wed-fri", true, 0x3A}, DaysCase{"weekdays", true, 0x3E},
                    DaysCase{"weekend", true, 0x41}, DaysCase{"all", true, 0x7F}, DaysCase{"none", true, 0x00},
                    DaysCase{"tuesday", true, 0x04}, DaysCase{"0x3E", true, 0x3E}, DaysCase{"62", true, 0x3E},
                    DaysCase{"0x80", false, 0}, DaysCase{"", false, 0}, DaysCase{"mon-", false, 0},
                    DaysCase{"mon-tue-wed", false, 0}, DaysCase{"funday", false, 0}, DaysCase{"mon,,tue", false, 0},
                    DaysCase{"-1", false, 0}));

TEST(Days, Format)
{
    EXPECT_EQ(formatDays(0x3E), "Mon Tue Wed Thu Fri");
    EXPECT_EQ(formatDays(0x41), "Sun Sat");
    EXPECT_EQ(formatDays(0x00), "none");
    // Bits above the seven days are not dropped but printed as a hex remainder after the day
    // names.
    EXPECT_EQ(formatDays(0xFF), "Sun Mon Tue Wed Thu Fri Sat +0x80");
}

struct TimeCase {
    const char *text;
    bool ok;
    int hour, minute;
};

class Time : public testing::TestWithParam<TimeCase> {};

TEST_P(Time, Parse)
{
    // 99 is outside any valid hour or minute, so a parse that reports success without writing both
    // fields is caught.
    uint8_t h = 99, m = 99;
    EXPECT_EQ(parseTime(GetParam().text, h, m), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(h, GetParam().hour);
        EXPECT_EQ(m, GetParam().minute);
    }
}

// A one-digit hour is accepted but a one-digit minute is not ("12:5"); seconds, signs and hours of
// 24 or more are rejected.
INSTANTIATE_TEST_SUITE_P(Cases, Time,
                         testing::Values(TimeCase{"08:30", true, 8, 30}, TimeCase{"8:30", true, 8, 30},
                                         TimeCase{"00:00", true, 0, 0}, TimeCase{"23:59", true, 23, 59},
                                         TimeCase{"09:09", true, 9, 9}, TimeCase{"24:00", false, 0, 0},
                                         TimeCase{"12:60", false, 0, 0}, TimeCase{"12:5", false, 0, 0},
                                         TimeCase{"123:00", false, 0, 0}, TimeCase{"12", false, 0, 0},
                                         TimeCase{"1a:00", false, 0, 0}, TimeCase{"-1:00", false, 0, 0},
                                         TimeCase{"12:00:00", false, 0, 0}, TimeCase{"", false, 0, 0}));

TEST(Time, Format)
{
    // Both fields are zero-padded to two digits.
    EXPECT_EQ(formatTime(8, 5), "08:05");
    EXPECT_EQ(formatTime(23, 59), "23:59");
}

TEST(Schedule, JsonIsTheFixedForm)
{
    // The brace order follows the JSON keys: on hour, on minute, off hour, off minute, enable
    // flags, active days.
    ScheduleRecord r{8, 30, 18, 0, 3, 62};
    EXPECT_EQ(scheduleJson(r),
              "{\"onHour\":8,\"onMinute\":30,\"offHour\":18,\"offMinute\":0,\"enableFlags\":3,\"activeDays\":62}");
    // Out-of-range bytes are still written as plain numbers, so the JSON form does no validation.
    ScheduleRecord all{255, 255, 255, 255, 255, 255};
    EXPECT_EQ(scheduleJson(all), "{\"onHour\":255,\"onMinute\":255,\"offHour\":255,\"offMinute\":255,"
                                 "\"enableFlags\":255,\"activeDays\":255}");
}

TEST(Schedule, Readable)
{
    // With enable flags 2 the power-on line reads "off" and the power-off line "on", and the day
    // mask is shown both by name and in hex.
    ScheduleRecord r{8, 30, 18, 0, 2, 0x3E};
    EXPECT_EQ(formatSchedule(3, r), "schedule 3\n"
                                    "  days:      Mon Tue Wed Thu Fri (0x3E)\n"
                                    "  power on:  08:30 off\n"
                                    "  power off: 18:00 on\n");
}

struct ClockCase {
    const char *text;
    bool ok;
    RtcRecord bytes;
};

class ClockText : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockText, Parse)
{
    // The record starts zeroed so the byte comparison below sees only what the parser wrote.
    RtcRecord c{};
    EXPECT_EQ(halden::parseClock(GetParam().text, c), GetParam().ok);
    if (GetParam().ok) {
        // Only the first six bytes are compared: seconds, minutes, hours, day, month and year
        // minus 2000, as the cases below show.
        EXPECT_EQ(std::memcmp(c.bytes, GetParam().bytes.bytes, 6), 0);
        // The expected text is the input with its eleventh character made a space, so a 'T'
        // separator is read but formatClock always writes a space.
        EXPECT_EQ(halden::formatClock(c), std::string(GetParam().text).replace(10, 1, " "));
    }
}

// The year byte holds year minus 2000, so only 2000 to 2255 fit; 2100 is no leap year, while 2000
// and 2024 are.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockText,
    testing::Values(ClockCase{"2026-12-09 21:30:15", true, {{15, 30, 21, 9, 12, 26}}},
                    ClockCase{"2000-01-01T00:00:00", true, {{0, 0, 0, 1, 1, 0}}},
                    ClockCase{"2255-12-31 23:59:59", true, {{59, 59, 23, 31, 12, 255}}},
                    ClockCase{"1999-12-31 23:59:59", false, {}}, ClockCase{"2256-01-01 00:00:00", false, {}},
                    ClockCase{"2026-13-01 00:00:00", false, {}}, ClockCase{"2026-00-01 00:00:00", false, {}},
                    ClockCase{"2026-01-01 24:00:00", false, {}}, ClockCase{"2026-01-01 00:00", false, {}},
                    ClockCase{"2026-01-01 +0:00:00", false, {}}, ClockCase{"2026-01-01  0:00:00", false, {}},
                    ClockCase{"2026-01-01 00:00:00x", false, {}},
                    // The day is checked against the month, leap years included.
                    ClockCase{"2023-02-30 00:00:00", false, {}}, ClockCase{"2023-02-29 00:00:00", false, {}},
                    ClockCase{"2024-02-29 12:00:00", true, {{0, 0, 12, 29, 2, 24}}},
                    ClockCase{"2100-02-29 00:00:00", false, {}},
                    ClockCase{"2000-02-29 00:00:00", true, {{0, 0, 0, 29, 2, 0}}},
                    ClockCase{"2026-04-31 00:00:00", false, {}},
                    ClockCase{"2026-11-30 00:00:00", true, {{0, 0, 0, 30, 11, 26}}}));

TEST(ClockText, FromTime)
{
    // clockFromTime takes UTC seconds, and formatting its result must give back the same calendar
    // text.
    RtcRecord c = halden::clockFromTime(1796851815);  // 2026-12-09 21:30:15 UTC
    EXPECT_EQ(halden::formatClock(c), "2026-12-09 21:30:15");
}

// A leading zero does not switch to octal, the hex prefix takes either case, and the upper bound
// is inclusive: 255 passes, 256 and 0x100 fail.
TEST(Number, DecimalAndHexNeverOctal)
{
    unsigned long v = 0;
    EXPECT_TRUE(parseNumber("08", 255, v));
    EXPECT_EQ(v, 8u);
    EXPECT_TRUE(parseNumber("0xAe", 255, v));
    EXPECT_EQ(v, 0xAEu);
    EXPECT_FALSE(parseNumber("256", 255, v));
    EXPECT_FALSE(parseNumber("0x100", 255, v));
    EXPECT_FALSE(parseNumber("0x", 255, v));
    EXPECT_FALSE(parseNumber("-1", 255, v));
    // A value too large even for unsigned long is refused rather than wrapped.
    EXPECT_FALSE(parseNumber("99999999999999999999", 255, v));
    // Exponent notation is refused even when the bound would allow 1000.
    EXPECT_FALSE(parseNumber("1e3", 0xFFFFFFFF, v));
}
