#pragma once
// What orvelctl was asked to do, parsed and checked before the library is
// touched, so that a bad command line never opens the device.
#include "orvel.h"
#include "schedule_syntax.h"
#include "wall_clock.h"

#include <memory>

#include <cstdint>
#include <optional>
#include <string>

namespace orvelctl {

enum class Action {
    Help,
    Version,
    Features,
    ClockGet,
    ClockSet,
    PowerResumeGet,
    PowerResumeSet,
    ScheduleGet,
    ScheduleSet,
    ScheduleNext,
    MiscGet,
    MiscSet,
    Tick,
    SmbusRead,
    SmbusWrite,
};

// A friendly schedule change: fields not given keep the controller's values.
struct ScheduleChange : halden::ScheduleEdit {
    std::optional<ScheduleRecord> raw;  // --raw: all six bytes as given
};

struct Request {
    Action action = Action::Help;
    bool json = false;
    bool debug = false;         // let the library's diagnostic lines through
    // --tz ZONE: clock get and schedule next also as local times there,
    // reading the board's clock in --board-clock's frame (default: the
    // zone's standard time, as the agent keeps it).
    std::string tz;
    halden::wall::BoardFrame boardFrame = halden::wall::BoardFrame::Standard;
    std::shared_ptr<const halden::ZoneRules> zone;  // the rules of tz, found by the caller
    int schedule = 0;           // 1-4
    ScheduleChange change;
    RtcRecord clock{};
    bool clockNow = false;      // clock set now
    int32_t enabled = 0;
    uint8_t address = 0, reg = 0, value = 0;
};

// False with a one-line reason on a bad command line.
bool parseCommandLine(int argc, char **argv, Request &request, std::string &error);

const char *usageText();

} // namespace orvelctl
