#pragma once
// What a board will do over the next days: each power-on and power-off of
// its slots as it will fire them (the weekly hours of its last reported
// state, in its zone, with the exceptions of its topic's desired state), one
// line a local day, so that a holiday can be checked before it comes.
#include "board_state.h"
#include "calendar_exceptions.h"

#include <QStringList>

namespace fleet {

// "  Thu 2027-12-23  07:30 on, 18:00 off", "  Fri 2027-12-24  closed (Christmas)";
// where both slots fire each time says its slot ("07:30 on 1"). `days` from
// the local day of `now`; a board without a zone fires by its own clock,
// where exceptions do not apply (said in the first line).
QStringList schedulePreview(const BoardState &state, const halden::calendar::Exceptions &exceptions, qint64 now,
                            int days);

} // namespace fleet
