/*
 * Turns each fresh judgement of the fleet into JSON event lines, emitting one only when a board's
 * condition or flag list differs from what was last reported for it. update() judges every board
 * in the model, compares the result with the Seen entry stored under the model's board key, writes
 * an event and stores the new value. A board that was never seen gets an event with a null FROM.
 * After that pass, any stored board no longer present in the model produces a "gone" event and is
 * forgotten, so the instance must be kept between calls for changes to be detected.
 */
#include "fleet_events.h"

#include "board_text.h"
#include "fleet_cells.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace brimletsend {

namespace {

// An empty previous condition becomes JSON null; the compact JSON is passed through
// terminalSafeJson before it is returned.
QString eventLine(qint64 now, const QString &board, const QString &topic, const QString &from, const QString &to,
                  int severity, const QStringList &flags, const QString &why)
{
    QJsonObject o;
    o.insert(QStringLiteral("TIME"), fleet::utcText(now));
    o.insert(QStringLiteral("BOARD"), board);
    o.insert(QStringLiteral("TOPIC"), topic);
    o.insert(QStringLiteral("FROM"), from.isEmpty() ? QJsonValue() : QJsonValue(from));
    o.insert(QStringLiteral("TO"), to);
    o.insert(QStringLiteral("SEVERITY"), severity);
    o.insert(QStringLiteral("FLAGS"), QJsonArray::fromStringList(flags));
    o.insert(QStringLiteral("WHY"), why);
    return QString::fromUtf8(fleet::terminalSafeJson(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

} // namespace

QStringList ConditionEvents::update(const fleet::FleetModel &model, qint64 now)
{
    QStringList lines;
    const QMap<QString, fleet::FleetBoard> &boards = model.boards();
    for (auto it = boards.cbegin(); it != boards.cend(); ++it) {
        const fleet::FleetBoard &b = *it;
        // Named now_ so as not to shadow the timestamp parameter.
        Seen now_;
        QString why;
        // An unreadable state is reported with severity 1 and no flags.
        int severity = 1;
        if (!b.readable) {
            now_.condition = QStringLiteral("unreadable");
            why = QStringLiteral("unreadable state");
        } else {
            const fleet::Judgement j = model.judge(b, now);
            now_.condition = QString::fromLatin1(fleet::conditionInfo(j.condition).name);
            now_.flags = j.flagNames;
            severity = j.severity;
            why = fleet::reasonText(j, b.state);
        }
        const auto seen = seen_.constFind(it.key());
        // Same condition and same flags in the same order means no event.
        if (seen != seen_.cend() && seen->condition == now_.condition && seen->flags == now_.flags)
            continue;
        lines << eventLine(now, b.state.board, b.topic, seen == seen_.cend() ? QString() : seen->condition,
                           now_.condition, severity, now_.flags, why);
        seen_.insert(it.key(), now_);
    }
    // A state cleared from the broker: the board is gone from the fleet.
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (boards.contains(it.key())) {
            ++it;
            continue;
        }
        // The key is split on its first newline into topic and board, the same form as the model's
        // board key.
        const QString topic = it.key().section(QLatin1Char('\n'), 0, 0);
        const QString board = it.key().section(QLatin1Char('\n'), 1);
        lines << eventLine(now, board, topic, it->condition, QStringLiteral("gone"), 1, {},
                           QStringLiteral("its retained state was cleared"));
        // Erasing forgets the board, so if it returns it is reported again with a null FROM.
        it = seen_.erase(it);
    }
    return lines;
}

} // namespace brimletsend
