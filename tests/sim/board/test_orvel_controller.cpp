// The Orvel controller's registers as a firmware-run transaction sees them,
// and its clock under a host clock the test controls.
#include "firmware_client.h"
#include "kmui_board.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

#include <array>
#include <ctime>

using halden::test::FirmwareClient;

namespace {

// Bus address of the controller; every read and write in the fixture targets it.
constexpr uint8_t kOrvel = 0xAE;

// The board reads the time through *now on each call, so a test moves time by changing its own
// variable. The client sends each firmware request straight into board.handleRequest. board is
// declared before client, so it is built first.
struct ControllerFixture {
    explicit ControllerFixture(std::time_t *now, std::string stateFile = {},
                               std::optional<double> driftPpm = std::nullopt)
        : board([&] {
              kmui::BoardConfig c;
              // Captures the pointer, not the value, so later `now +=` steps are seen by the
              // board.
              c.now = [now] { return *now; };
              c.stateFile = std::move(stateFile);
              c.clockDriftPpm = driftPpm;
              return c;
          }()),
          client([this](uint32_t code, std::vector<uint8_t> &b) { board.handleRequest(code, b.data(), b.size()); })
    {
    }
    uint8_t read(uint8_t reg)
    {
        // The 0xEE preset makes a failed read show a value that differs from every register in the
        // table, besides the EXPECT failure.
        uint8_t v = 0xEE;
        EXPECT_TRUE(client.read(kOrvel, reg, v));
        return v;
    }
    void write(uint8_t reg, uint8_t value) { EXPECT_TRUE(client.write(kOrvel, reg, value)); }
    // Reads registers 0x20 to 0x25 in Clock's order: second, minute, hour, day, month, year minus
    // 2000.
    std::array<int, 6> clock()
    {
        std::array<int, 6> c{};
        for (int i = 0; i < 6; ++i)
            c[i] = read(uint8_t(0x20 + i));
        return c;
    }
    // Writes field by field. Without the hold bit 0x08 in 0x19, each write takes effect on its
    // own, so tests that set a whole time set hold first.
    void setClock(std::array<int, 6> c)
    {
        for (int i = 0; i < 6; ++i)
            write(uint8_t(0x20 + i), uint8_t(c[i]));
    }

    kmui::Board board;
    FirmwareClient client;
};

// timegm reads the fields as UTC whatever the host's time zone is.
std::time_t utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

using Clock = std::array<int, 6>;  // second, minute, hour, day, month, year - 2000

} // namespace

// afterRead and afterReg differ only for the write-only tick 0x81: it reads 0 over the bus while
// the register holds 0x10.
struct RegisterCase {
    uint8_t reg;
    uint8_t initial;   // as read over the bus
    uint8_t written;
    uint8_t afterRead; // bus read after the write
    uint8_t afterReg;  // direct look after the write
};

class RegisterMap : public testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterMap, ReadsAndWritesAsMapped)
{
    std::time_t now = utc(2026, 12, 9, 21, 30, 15);
    ControllerFixture f(&now);
    const RegisterCase &c = GetParam();
    EXPECT_EQ(f.read(c.reg), c.initial);
    f.write(c.reg, c.written);
    EXPECT_EQ(f.read(c.reg), c.afterRead);
    EXPECT_EQ(f.board.reg(kOrvel, c.reg), c.afterReg);
}

// Test names use the register number in decimal, e.g. 0x81 becomes Reg129.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterMap,
    testing::Values(RegisterCase{0x00, 'O', 'X', 'O', 'O'},        // version text is read only
                    RegisterCase{0x0C, '0', 'X', '0', '0'},
                    RegisterCase{0x0D, 0x00, 'X', 0x00, 0x00},     // its terminator
                    RegisterCase{0x0F, 0x00, 'X', 0x00, 0x00},
                    RegisterCase{0x18, 0x0F, 0x00, 0x0F, 0x0F},    // feature bitmap, read only
                    RegisterCase{0x19, 0x00, 0x01, 0x01, 0x01},    // control
                    RegisterCase{0x30, 0x00, 0x03, 0x03, 0x03},    // factory schedule 1
                    RegisterCase{0x31, 0x3E, 0x41, 0x41, 0x41},
                    RegisterCase{0x42, 7, 6, 6, 6},                // factory schedule 2
                    RegisterCase{0x44, 19, 20, 20, 20},
                    RegisterCase{0x50, 0x00, 0x03, 0x03, 0x03},    // schedule 3
                    RegisterCase{0x55, 0x00, 45, 45, 45},
                    RegisterCase{0x60, 0x00, 0x01, 0x01, 0x01},    // schedule 4
                    RegisterCase{0x65, 0x00, 59, 59, 59},
                    RegisterCase{0x80, 0x00, 0xA5, 0xA5, 0xA5},    // miscellaneous control
                    RegisterCase{0x81, 0x00, 0x10, 0x00, 0x10},    // tick: write only
                    RegisterCase{0x1A, 0x00, 0x77, 0x00, 0x00},    // unmapped
                    RegisterCase{0x36, 0x00, 0x77, 0x00, 0x00},
                    RegisterCase{0x66, 0x00, 0x77, 0x00, 0x00},
                    RegisterCase{0xFF, 0x00, 0x77, 0x00, 0x00}),
    [](const auto &info) { return "Reg" + std::to_string(info.param.reg); });

TEST(OrvelVersion, ReadsAsTheZeroEndedText)
{
    std::time_t now = 0;
    ControllerFixture f(&now);
    std::string text;
    // Reads at most 16 bytes and stops at the first zero. "ORVEL SIM 1.0" fills 0x00 to 0x0C, with
    // its terminator at 0x0D, as the table expects.
    for (uint8_t i = 0; i < 16; ++i) {
        uint8_t c = f.read(i);
        if (!c)
            break;
        text += char(c);
    }
    EXPECT_EQ(text, "ORVEL SIM 1.0");
}

TEST(OrvelClock, RunsFromTheHostClock)
{
    std::time_t now = utc(2026, 12, 9, 21, 30, 15);
    ControllerFixture f(&now);
    EXPECT_EQ(f.clock(), (Clock{15, 30, 21, 9, 12, 26}));
    // 23 days after 9 December is 1 January, and 21:30:15 plus 45 s is 21:31:00.
    now += 24 * 3600 * 23 + 45;  // across the year's end
    EXPECT_EQ(f.clock(), (Clock{0, 31, 21, 1, 1, 27}));
}

// A clock that gains 60 ppm: five seconds a day, counted again from each
// write, and still gaining after a restart from the state file.
TEST(OrvelClock, DriftsAsToldAndKeepsItsDriftInTheStateFile)
{
    halden::test::TempDir dir("orvel-drift");
    const std::string state = dir.file("kmui-sim.state");
    std::time_t now = utc(2027, 3, 1, 12, 0, 0);
    {
        ControllerFixture f(&now, state, 60.0);
        now += 24 * 3600;
        // The clock is set from the state file, so the drift it gained before the restart is not
        // kept; only the rate is.
        EXPECT_EQ(f.clock(), (Clock{5, 0, 12, 2, 3, 27}));  // 86400 s * 60e-6 = 5.2 s
        f.write(0x19, 0x08);
        f.setClock({0, 0, 12, 2, 3, 27});
        f.write(0x19, 0x00);
        now += 12 * 3600;
        // Drift counts again from the write: 43200 s times 60e-6 is 2.59 s, which reads as 2, not
        // the 5 s already gained plus more.
        EXPECT_EQ(f.clock(), (Clock{2, 0, 0, 3, 3, 27}));
        // 0x18 is read only; the write changes nothing and serves only to save.
        f.write(0x18, 0);  // any write saves the state file
    }
    // No drift is passed here, so the 60 ppm must come from the state file. 24 h since the set
    // time: 86400 times 60e-6 is 5.18 s, which reads as 5.
    ControllerFixture again(&now, state);
    now += 12 * 3600;
    EXPECT_EQ(again.clock(), (Clock{5, 0, 12, 3, 3, 27}));
}

TEST(OrvelClock, HoldFreezesTheReadingWhileTheClockRunsOn)
{
    std::time_t now = utc(2026, 12, 9, 21, 30, 15);
    ControllerFixture f(&now);
    // Hold plus control bit 0x01; reading back 0x09 shows both are kept.
    f.write(0x19, 0x08 | 0x01);
    now += 100;
    EXPECT_EQ(f.clock(), (Clock{15, 30, 21, 9, 12, 26}));
    EXPECT_EQ(f.read(0x19), 0x09);
    f.write(0x19, 0x01);
    // On release the reading catches up: 21:30:15 plus 100 s is 21:31:55.
    EXPECT_EQ(f.clock(), (Clock{55, 31, 21, 9, 12, 26}));
}

TEST(OrvelClock, WritesUnderHoldTakeEffectOnRelease)
{
    std::time_t now = utc(2026, 12, 9, 21, 30, 15);
    ControllerFixture f(&now);
    f.write(0x19, 0x08);
    f.setClock({0, 0, 8, 1, 1, 25});
    now += 7;
    // Writes under hold are staged, and the reading stays at the set time.
    EXPECT_EQ(f.clock(), (Clock{0, 0, 8, 1, 1, 25}));
    f.write(0x19, 0x00);
    // The 7 s spent under hold do not count; the clock starts from the set time on release.
    EXPECT_EQ(f.clock(), (Clock{0, 0, 8, 1, 1, 25}));
    now += 10;
    EXPECT_EQ(f.clock(), (Clock{10, 0, 8, 1, 1, 25}));
}

TEST(OrvelClock, SingleWriteWithoutHoldSetsThatField)
{
    std::time_t now = utc(2026, 12, 9, 21, 30, 15);
    ControllerFixture f(&now);
    // Only the hour changes, and the clock keeps running: the second goes from 15 to 16 one second
    // later.
    f.write(0x22, 5);
    EXPECT_EQ(f.clock(), (Clock{15, 30, 5, 9, 12, 26}));
    now += 1;
    EXPECT_EQ(f.read(0x20), 16);
}

TEST(OrvelClock, OutOfRangeFieldsRollOver)
{
    std::time_t now = utc(2026, 12, 9, 21, 30, 15);
    ControllerFixture f(&now);
    f.write(0x19, 0x08);
    // Month 13 rolls into January 2026, where day 31 is valid.
    f.setClock({0, 0, 0, 31, 13, 25});  // month 13 of 2025 is January 2026
    f.write(0x19, 0x00);
    EXPECT_EQ(f.clock(), (Clock{0, 0, 0, 31, 1, 26}));
}

TEST(OrvelClock, SetTimeSurvivesARestart)
{
    halden::test::TempDir dir("kmui-clock");
    std::time_t now = utc(2026, 12, 9, 21, 30, 15);
    {
        ControllerFixture f(&now, dir.file("state"));
        f.write(0x19, 0x08);
        f.setClock({0, 0, 8, 1, 1, 25});
        f.write(0x19, 0x00);
    }
    now += 60;
    ControllerFixture again(&now, dir.file("state"));
    // The offset from the host clock is kept: 08:00:00 plus the 60 s reads as 08:01:00.
    EXPECT_EQ(again.clock(), (Clock{0, 1, 8, 1, 1, 25}));
}

TEST(OrvelClock, HoldSurvivesARestart)
{
    halden::test::TempDir dir("kmui-clock");
    std::time_t now = utc(2026, 12, 9, 21, 30, 15);
    {
        ControllerFixture f(&now, dir.file("state"));
        f.write(0x19, 0x08);
    }
    now += 60;
    ControllerFixture again(&now, dir.file("state"));
    // Hold is restored from the file, so the reading stays frozen at 21:30:15 even though 60 s
    // have passed.
    EXPECT_EQ(again.clock(), (Clock{15, 30, 21, 9, 12, 26}));
    again.write(0x19, 0x00);
    // Hold only froze the reading: the clock ran on, and 21:30:15 plus 60 s is 21:31:15.
    EXPECT_EQ(again.clock(), (Clock{15, 31, 21, 9, 12, 26}));
}
