/*
 * Reads one schedule block from a simulated board by running orvelctl against the board's runtime
 * folder and parsing its one-line JSON reply, and compares two records field by field.
 */
#include "board_schedule.h"

#include "run_program.h"

#include <cstdio>

namespace halden::test {

std::optional<ScheduleRecord> orvelctlSchedule(const std::string &runtimeDir, int block)
{
    const ProgramResult r = runProgram({HALDEN_BIN_DIR "/orvelctl", "--json", "schedule", "get", std::to_string(block)},
                                       {"KMUI_RUNTIME_DIR=" + runtimeDir}, 30000);
    if (r.exitCode != 0)
        return std::nullopt;
    // orvelctl's fixed form for scripts; anything else is no reading.
    unsigned onHour, onMinute, offHour, offMinute, flags, days;
    // All six keys must appear in exactly this order with no whitespace between the punctuation,
    // or fewer than 6 fields convert and there is no reading. Each value is cast to uint8_t, so a
    // reply of 300 would become 44.
    if (std::sscanf(r.out.c_str(),
                    "{\"onHour\":%u,\"onMinute\":%u,\"offHour\":%u,\"offMinute\":%u,\"enableFlags\":%u,"
                    "\"activeDays\":%u}",
                    &onHour, &onMinute, &offHour, &offMinute, &flags, &days)
        != 6)
        return std::nullopt;
    return ScheduleRecord{uint8_t(onHour), uint8_t(onMinute), uint8_t(offHour),
                          uint8_t(offMinute), uint8_t(flags), uint8_t(days)};
}

bool sameRecord(const ScheduleRecord &a, const ScheduleRecord &b)
{
    return a.onHour == b.onHour && a.onMinute == b.onMinute && a.offHour == b.offHour && a.offMinute == b.offMinute
        && a.enableFlags == b.enableFlags && a.activeDays == b.activeDays;
}

} // namespace halden::test
