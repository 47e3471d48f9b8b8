#pragma once
// Writes one remote time slot into the controller, as a command or a desired
// state asks: the window shows the record first (the write is slow), and when
// the write fails, what the controller holds instead, or nothing when it
// cannot be read: never a record the controller does not hold.
#include "command_result.h"
#include "command_targets.h"

fleet::CommandResult writeSlot(ScheduleStore &store, ScheduleDisplay &display, int slot,
                               const ScheduleRecord &record);
