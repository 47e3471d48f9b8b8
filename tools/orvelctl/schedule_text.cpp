/*
 * Renders one schedule record as indented text lines or as a JSON object. The text form reads the
 * enable bits through the halden::slot helpers, while the JSON form gives enableFlags and
 * activeDays as raw numbers.
 */
#include "schedule_text.h"
#include "slot_fields.h"

#include <cstdio>

namespace orvelctl {

std::string formatSchedule(int number, const ScheduleRecord &r)
{
    // Holds "0x", two hex digits and the terminator, for example "0x7F".
    char days[8];
    std::snprintf(days, sizeof days, "0x%02X", r.activeDays);
    std::string out = "schedule " + std::to_string(number) + "\n";
    out += "  days:      " + formatDays(r.activeDays) + " (" + days + ")\n";
    out += "  power on:  " + formatTime(r.onHour, r.onMinute) + (halden::slot::onEnabled(r) ? " on" : " off") + "\n";
    out += "  power off: " + formatTime(r.offHour, r.offMinute) + (halden::slot::offEnabled(r) ? " on" : " off") + "\n";
    return out;
}

std::string scheduleJson(const ScheduleRecord &r)
{
    return "{\"onHour\":" + std::to_string(r.onHour) + ",\"onMinute\":" + std::to_string(r.onMinute)
        + ",\"offHour\":" + std::to_string(r.offHour) + ",\"offMinute\":" + std::to_string(r.offMinute)
        + ",\"enableFlags\":" + std::to_string(r.enableFlags) + ",\"activeDays\":" + std::to_string(r.activeDays)
        + "}";
}

} // namespace orvelctl
