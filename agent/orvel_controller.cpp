/*
 * Wraps a table of library entry points as the agent's schedule store and board clock. open() has
 * to succeed first, because every read and write checks available_ and the presence of its own
 * entry point before calling it. getter() and setter() map slot 1 and slot 2 to the library's two
 * schedule calls; any other slot gets a null function, so the call fails.
 */
#include "orvel_controller.h"

#include <QDebug>

OrvelController::OrvelController(const OrvelApi &api) : api_(api) {}

bool OrvelController::open()
{
    // The flag is cleared first, so a later open() that fails leaves the controller unavailable
    // rather than keeping an earlier session's state.
    available_ = false;
    if (!api_.openInterface)
        return false;
    if (api_.openInterface() == ORVL_OK)
        available_ = true;
    else
        qDebug().noquote() << "ORVL_OpenInterface failed";
    return available_;
}

ORVL_ScheduleGetFn OrvelController::getter(int slot) const
{
    return slot == 1 ? api_.getSchedule3 : slot == 2 ? api_.getSchedule4 : nullptr;
}

ORVL_ScheduleSetFn OrvelController::setter(int slot) const
{
    return slot == 1 ? api_.setSchedule3 : slot == 2 ? api_.setSchedule4 : nullptr;
}

bool OrvelController::readSchedule(int slot, ScheduleRecord &record)
{
    record = ScheduleRecord {};
    const ORVL_ScheduleGetFn get = getter(slot);
    return available_ && get && get(&record) == ORVL_OK;
}

bool OrvelController::canWriteSchedule(int slot) const
{
    return available_ && setter(slot) != nullptr;
}

int32_t OrvelController::writeSchedule(int slot, const ScheduleRecord &record)
{
    const ORVL_ScheduleSetFn set = setter(slot);
    // A closed session and an unknown slot both report ORVL_ERR_NO_SESSION, so a caller cannot
    // tell them apart by the status alone.
    if (!available_ || !set)
        return ORVL_ERR_NO_SESSION;
    // The library is handed a local copy, so whatever it does with the record never reaches the
    // caller's record.
    ScheduleRecord copy = record;
    return set(&copy);
}

bool OrvelController::readClock(RtcRecord &clock)
{
    clock = RtcRecord {};
    return available_ && api_.getRtc && api_.getRtc(&clock) == ORVL_OK;
}

bool OrvelController::writeClock(const RtcRecord &clock)
{
    return available_ && api_.setRtc && api_.setRtc(&clock) == ORVL_OK;
}
