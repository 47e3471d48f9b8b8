#pragma once
// What a simulated board holds, read the way an operator would: orvelctl's
// one-line JSON of a schedule block, from the board in `runtimeDir`.
#include "orvel.h"

#include <optional>
#include <string>

namespace halden::test {

// Schedule block 1 to 4; nothing when the board cannot be read.
std::optional<ScheduleRecord> orvelctlSchedule(const std::string &runtimeDir, int block);

bool sameRecord(const ScheduleRecord &a, const ScheduleRecord &b);

} // namespace halden::test
