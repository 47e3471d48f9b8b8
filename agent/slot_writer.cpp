#include "slot_writer.h"

#include <QDebug>

fleet::CommandResult writeSlot(ScheduleStore &store, ScheduleDisplay &display, int slot,
                               const ScheduleRecord &record)
{
    using fleet::Outcome;
    display.showSchedule(slot, record);
    const ScheduleRecord copy = record;
    const int32_t status = store.writeSchedule(slot, copy);
    if (status == ORVL_OK)
        return {Outcome::Applied};
    const fleet::CommandResult failed{Outcome::FailedControllerStatus, int(status)};
    // Not as written what the controller does not hold, nor, when it cannot
    // even be read (the board went away in the middle of the write), a
    // record it never read.
    ScheduleRecord held {};
    if (store.readSchedule(slot, held)) {
        qDebug().noquote() << "Writing time slot" << slot << "to the controller failed; showing what it holds";
        display.showSchedule(slot, held);
        return failed;
    }
    qDebug().noquote() << "Writing time slot" << slot
                       << "to the controller failed and it cannot be read; the slot is shown as unknown";
    display.showUnknown(slot);
    return failed;
}
