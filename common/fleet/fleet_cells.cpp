/*
 * Turns a board's known state into the short texts of one fleet row: a slot line, a next power
 * moment, the last command, a one-word sync, a condition reason and an age. The functions share no
 * state, and each returns "-" (ageText an empty string) when its input holds nothing to show.
 */
#include "fleet_cells.h"

#include "board_condition.h"
#include "board_time.h"

#include <algorithm>

namespace fleet {

QString slotText(const SlotState &slot)
{
    return slot.known ? QString::fromStdString(halden::formatScheduleLine(slot.record)) : QStringLiteral("-");
}

QString momentCell(const BoardState *known, const std::optional<qint64> &t, qint64 now, bool brief)
{
    if (!known || !t)
        return QStringLiteral("-");
    if (brief)
        return briefMoment(*known, *t, now);
    // The full form adds the board's zone unless it has none or the moment already ends in "UTC",
    // so a zone is never named twice.
    const QString text = boardMoment(*known, *t);
    return known->tz.isEmpty() || text.endsWith(QStringLiteral("UTC")) ? text : text + QLatin1Char(' ') + known->tz;
}

QString lastCommandText(const BoardState &s, const QDateTime &now)
{
    if (!s.hasLast)
        return QStringLiteral("-");
    QString text = (s.last.cmd.isEmpty() ? QStringLiteral("(no CMD)") : s.last.cmd) + QLatin1Char(' ') + s.last.result;
    const QString age = ageText(s.last.at, now);
    if (!age.isEmpty())
        text += QStringLiteral(", ") + age;
    return text;
}

QString briefLastCommand(const BoardState &s)
{
    if (!s.hasLast)
        return QStringLiteral("-");
    // Only the text before the first colon, so "refused: no such slot" gives "refused"; a result
    // with no colon stays whole.
    const QString result = s.last.result.section(QLatin1Char(':'), 0, 0);
    return (s.last.cmd.isEmpty() ? QStringLiteral("?") : s.last.cmd) + QLatin1Char(' ') + result;
}

// Reads syncOf's texts by how they start. "in sync, offline" is also "yes", and every other text,
// such as "behind …", "differs …" or "unverified …", is "NO".
QString briefSync(const QString &sync)
{
    if (sync.isEmpty())
        return QStringLiteral("-");
    if (sync.startsWith(QStringLiteral("in sync")))
        return QStringLiteral("yes");
    if (sync.startsWith(QStringLiteral("offline, will")))
        return QStringLiteral("later");
    if (sync == QLatin1String("unchecked"))
        return QStringLiteral("?");
    return QStringLiteral("NO");
}

QString reasonText(const Judgement &j, const BoardState &state)
{
    QStringList why{j.condition == Condition::Offline ? offlineDescription(state) : j.text};
    why << j.flags;
    return why.join(QStringLiteral("; "));
}

QString ageText(const QString &at, const QDateTime &now)
{
    const std::optional<qint64> then = utcSeconds(at);
    if (!then)
        return QString();
    // Clamped, so a time ahead of `now` reads "0 s ago". Integer division truncates: 119 s stays
    // in seconds, 120 s is "2 min ago", 7199 s "119 min ago", 7200 s "2 h ago".
    const qint64 s = std::max<qint64>(0, now.toSecsSinceEpoch() - *then);
    if (s < 120)
        return QStringLiteral("%1 s ago").arg(s);
    if (s < 2 * 3600)
        return QStringLiteral("%1 min ago").arg(s / 60);
    if (s < 2 * 86400)
        return QStringLiteral("%1 h ago").arg(s / 3600);
    return QStringLiteral("%1 d ago").arg(s / 86400);
}

} // namespace fleet
