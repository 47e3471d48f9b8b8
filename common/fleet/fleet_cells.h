#pragma once
// The texts a fleet view shows for a board, the same in brimlet-send's
// tables and in Brimlet's fleet page: a slot, a moment, the last command,
// whether the board holds the desired state, an age.
#include "board_condition.h"
#include "board_state.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace fleet {

// "Mon Tue Wed Thu Fri, on 07:30, off 19:00"; "-" when it is not known.
QString slotText(const SlotState &slot);
// A next power-on or -off as the board keeps it: brief ("07:30", "Tue
// 07:30"), or in full with the zone it is kept in; "-" for none.
QString momentCell(const BoardState *known, const std::optional<qint64> &t, qint64 now, bool brief);
// "SLOT1 applied, 3 min ago"; "-" when it handled none.
QString lastCommandText(const BoardState &state, const QDateTime &now);
// "SLOT1 applied", "EDID refused": the command and the first word of its result.
QString briefLastCommand(const BoardState &state);
// A sync text in a word: "yes", "later" (offline, will catch up), "?"
// (unchecked), "NO", "-" (no desired state).
QString briefSync(const QString &sync);
// Why a board is in its condition, with its flags: "missed its wake-up at
// …; clock 45 s off", or for a plain offline board how it went.
QString reasonText(const Judgement &judgement, const BoardState &state);
// "12 s ago", "3 min ago", "5 h ago", "2 d ago"; "" when `at` is no time.
QString ageText(const QString &at, const QDateTime &now);

} // namespace fleet
