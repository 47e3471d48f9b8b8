/*
 * Carries out one parsed Request against the controller through the ORVL_ library calls and
 * returns the library's status as it is. Each action is one case of the switch. Reads fill `text`
 * only when their call returns ORVL_OK, either as a short text line or as one JSON object per line
 * under --json. Writes pass the request's stored value straight to the setter. Schedules are
 * reached by number through scheduleGetter, and schedule set reads the slot first unless raw bytes
 * were given, so the fields that are not named keep what the controller holds.
 */
#include "actions.h"

#include "board_time.h"
#include "json_text.h"
#include "next_wake.h"
#include "number_syntax.h"
#include "schedule_text.h"
#include "slot_fields.h"

#include <cstring>

namespace orvelctl {

using halden::hexByte;

namespace {

using ScheduleGet = int32_t(ORVL_CALL *)(ScheduleRecord *);

// Any number other than 1, 2 or 3 gets schedule 4's getter, so callers keep n within 1 to 4; the
// command line checks this for schedule get.
ScheduleGet scheduleGetter(int n)
{
    switch (n) {
    case 1: return ORVL_GetSchedule1;
    case 2: return ORVL_GetSchedule2;
    case 3: return ORVL_GetSchedule3;
    default: return ORVL_GetSchedule4;
    }
}

// Works on the copy taken by value and returns it, so the caller's record changes only by
// assigning the result.
ScheduleRecord applyChange(ScheduleRecord r, const ScheduleChange &c)
{
    halden::slot::applyEdit(c, r);
    return r;
}

// One line for a byte: {"key":N} with N in decimal under --json, otherwise hexByte's text; a value
// of 62 gives {"miscCtrl":62} for misc get.
std::string byteLine(const char *jsonKey, uint8_t value, bool json)
{
    return json ? std::string("{\"") + jsonKey + "\":" + std::to_string(value) + "}\n" : hexByte(value) + "\n";
}

} // namespace

// Both outputs are cleared first, so a failed call never leaves old text behind; Help returns
// ORVL_OK with empty text, and only nextWakeReport writes `problem`.
int runRequest(const Request &r, std::string &text, std::string &problem)
{
    text.clear();
    problem.clear();
    int32_t status = ORVL_OK;
    switch (r.action) {
    case Action::Help:
        return ORVL_OK;
    case Action::Version: {
        // Seventeen zeroed bytes while the library is given sixteen, so the byte after the text
        // stays zero.
        char buffer[17] = {};
        status = ORVL_GetVersionString(buffer, 16);
        if (status == ORVL_OK) {
            // A 16-character text has no zero byte of its own.
            const std::string version(buffer, strnlen(buffer, 16));
            text = r.json ? "{\"version\":" + jsonString(version) + "}\n" : version + "\n";
        }
        return status;
    }
    case Action::Features: {
        uint32_t bitmap = 0;
        status = ORVL_GetFeatureBitmap(&bitmap);
        if (status == ORVL_OK)
            text = r.json ? "{\"featureBitmap\":" + std::to_string(bitmap) + "}\n" : hexByte(bitmap) + "\n";
        return status;
    }
    case Action::ClockGet: {
        RtcRecord clock{};
        status = ORVL_GetRTC(&clock);
        if (status != ORVL_OK)
            return status;
        if (r.json) {
            text = "{\"clock\":" + jsonString(halden::formatClock(clock)) + ",\"bytes\":[";
            // The JSON also carries the six raw clock bytes in their stored order, as decimal
            // numbers.
            for (int i = 0; i < 6; ++i)
                text += (i ? "," : "") + std::to_string(clock.bytes[i]);
            text += "]}\n";
        } else {
            text = halden::formatClock(clock) + "\n";
        }
        if (r.zone) {
            // The board's clock as a local time, read in the frame it keeps.
            const std::optional<std::time_t> board = halden::clockSeconds(clock);
            // When the clock bytes do not make a time, `local` stays empty: JSON then shows "" and
            // the text line shows "no date".
            const std::string local = board ? halden::wall::isoLocal(*r.zone, boardMomentUtc(int64_t(*board), *r.zone, r.boardFrame)) : "";
            const std::string frame = r.boardFrame == halden::wall::BoardFrame::Utc ? "utc" : "standard";
            if (r.json)
                text.insert(text.size() - 2, ",\"local\":" + jsonString(local) + ",\"zone\":" + jsonString(r.zone->name())
                                                + ",\"boardClock\":" + jsonString(frame));
            else
                text = halden::formatClock(clock) + " = " + (local.empty() ? "no date" : local) + " " + r.zone->name()
                    + " (the board's clock read as " + (frame == "utc" ? "UTC" : "the zone's standard time") + ")\n";
        }
        return status;
    }
    case Action::ClockSet:
        return ORVL_SetRTC(&r.clock);
    case Action::PowerResumeGet: {
        int32_t enabled = 0;
        status = ORVL_GetPwrResume(&enabled);
        if (status == ORVL_OK)
            text = r.json ? "{\"powerResume\":" + std::to_string(enabled ? 1 : 0) + "}\n"
                          : std::string(enabled ? "on" : "off") + "\n";
        return status;
    }
    case Action::PowerResumeSet:
        return ORVL_SetPwrResume(&r.enabled);
    case Action::ScheduleGet: {
        ScheduleRecord record{};
        status = scheduleGetter(r.schedule)(&record);
        if (status == ORVL_OK)
            text = r.json ? scheduleJson(record) + "\n" : formatSchedule(r.schedule, record);
        return status;
    }
    case Action::ScheduleNext: {
        RtcRecord clock{};
        ScheduleRecord schedules[4] = {};
        status = ORVL_GetRTC(&clock);
        // The clock is read first, then schedules 1 to 4; the loop stops at the first failing
        // call, and that status is returned with no report written.
        for (int n = 1; n <= 4 && status == ORVL_OK; ++n)
            status = scheduleGetter(n)(&schedules[n - 1]);
        if (status == ORVL_OK)
            nextWakeReport(clock, schedules, r.json, text, problem, r.zone.get(), r.boardFrame);
        return status;
    }
    case Action::ScheduleSet: {
        ScheduleRecord record{};
        // Raw bytes replace the whole record without reading the controller.
        if (r.change.raw) {
            record = *r.change.raw;
        } else {
            // Fields not given keep what the controller holds now.
            status = scheduleGetter(r.schedule)(&record);
            if (status != ORVL_OK)
                return status;
            record = applyChange(record, r.change);
        }
        // Only 3 and 4 can be written: any number other than 3 goes to schedule 4, which relies on
        // the command line accepting 3 and 4 alone.
        return r.schedule == 3 ? ORVL_SetSchedule3(&record) : ORVL_SetSchedule4(&record);
    }
    case Action::MiscGet: {
        uint8_t value = 0;
        status = ORVL_GetMiscCtrl(&value);
        if (status == ORVL_OK)
            text = byteLine("miscCtrl", value, r.json);
        return status;
    }
    case Action::MiscSet:
        return ORVL_SetMiscCtrl(&r.value);
    case Action::Tick:
        return ORVL_SetPwrOnAfterShutdownTick(&r.value);
    case Action::SmbusRead: {
        uint8_t value = 0;
        status = ORVL_SMBusRead(r.address, r.reg, &value);
        if (status == ORVL_OK)
            text = byteLine("value", value, r.json);
        return status;
    }
    case Action::SmbusWrite:
        return ORVL_SMBusWrite(r.address, r.reg, &r.value);
    }
    // Reached only for an action outside the cases above, returning the ORVL_OK it started with.
    return status;
}

} // namespace orvelctl
