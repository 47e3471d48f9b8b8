#pragma once
// status --watch --events: one JSON line per change of a board's condition
// or of its flags, for a log or an alerting tool. The first judgement of
// each board is an event too (FROM null), so a watcher started late learns
// what is wrong already.
#include "fleet_model.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace brimletsend {

class ConditionEvents {
public:
    // The events since the last call, judged at `now` (UTC seconds):
    // {"TIME","BOARD","TOPIC","FROM","TO","SEVERITY","FLAGS","WHY"}.
    QStringList update(const fleet::FleetModel &model, qint64 now);

private:
    struct Seen {
        QString condition;
        QStringList flags;
    };
    QMap<QString, Seen> seen_; // by the model's board key
};

} // namespace brimletsend
