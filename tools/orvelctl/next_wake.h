#pragma once
// The report of `orvelctl schedule next`: when the board's schedules fire
// next, on the board's own clock (the computation is board_time.h's).
#include "orvel.h"

#include <string>

namespace orvelctl {

// The whole report, text or one JSON line. False (with a reason) when the
// board's clock holds no valid date.
bool nextWakeReport(const RtcRecord &clock, const ScheduleRecord (&schedules)[4], bool json, std::string &text,
                    std::string &error);

} // namespace orvelctl
