#pragma once
// The report of `orvelctl schedule next`: when the board's schedules fire
// next, on the board's own clock (the computation is board_time.h's).
#include "orvel.h"
#include "wall_clock.h"

#include <string>

namespace orvelctl {

// The whole report, text or one JSON line. False (with a reason) when the
// board's clock holds no valid date.
// With a zone, each moment also as a local time there ("= 2027-03-29T07:30+02:00
// Europe/Berlin"; in JSON "local"), the board's clock read in `frame`.
bool nextWakeReport(const RtcRecord &clock, const ScheduleRecord (&schedules)[4], bool json, std::string &text,
                    std::string &error, const halden::ZoneRules *zone = nullptr,
                    halden::wall::BoardFrame frame = halden::wall::BoardFrame::Standard);

// A moment on the board's clock, read in `frame`, as UTC.
int64_t boardMomentUtc(int64_t board, const halden::ZoneRules &zone, halden::wall::BoardFrame frame);

} // namespace orvelctl
