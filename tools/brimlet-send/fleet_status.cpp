#include "fleet_status.h"

#include "board_time.h"
#include "sender_view.h"
#include "state_topic.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <vector>

namespace brimletsend {

namespace {

QString keyOf(const QString &topic, const QString &board)
{
    return topic + QLatin1Char('\n') + board;
}

// Anyone may publish on a state topic: what goes to the terminal carries no
// control character (an escape sequence would act on the terminal).
QString cell(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return out;
}

QString slotCell(const fleet::SlotState &slot)
{
    return slot.known ? QString::fromStdString(halden::formatScheduleLine(slot.record)) : QStringLiteral("-");
}

// The sooner of the two slots' next power-on, on the board's clock.
QString nextWakeCell(const fleet::BoardState &s)
{
    const QString &one = s.next1.on, &two = s.next2.on;
    if (one.isEmpty() && two.isEmpty())
        return QStringLiteral("-");
    // "YYYY-MM-DD HH:MM" texts sort as the moments they name.
    if (!one.isEmpty() && (two.isEmpty() || one <= two))
        return one + QStringLiteral(" (slot 1)");
    return two + QStringLiteral(" (slot 2)");
}

QString lastCell(const fleet::BoardState &s, const QDateTime &now)
{
    if (!s.hasLast)
        return QStringLiteral("-");
    QString text = (s.last.cmd.isEmpty() ? QStringLiteral("(no CMD)") : s.last.cmd) + QLatin1Char(' ') + s.last.result;
    const QString age = ageText(s.last.at, now);
    if (!age.isEmpty())
        text += QStringLiteral(", ") + age;
    return text;
}

} // namespace

QString ageText(const QString &at, const QDateTime &now)
{
    const QDateTime then = QDateTime::fromString(at, Qt::ISODate);
    if (!then.isValid())
        return QString();
    const qint64 s = std::max<qint64>(0, then.secsTo(now));
    if (s < 120)
        return QStringLiteral("%1 s ago").arg(s);
    if (s < 2 * 3600)
        return QStringLiteral("%1 min ago").arg(s / 60);
    if (s < 2 * 86400)
        return QStringLiteral("%1 h ago").arg(s / 3600);
    return QStringLiteral("%1 d ago").arg(s / 86400);
}

FleetStatus::FleetStatus(const QStringList &topics) : topics_(topics) {}

QStringList FleetStatus::stateFilters() const
{
    QStringList filters;
    for (const QString &t : topics_)
        filters << fleet::stateFilter(t) << fleet::desiredTopic(t);
    return filters;
}

QString FleetStatus::syncOf(const Board &b) const
{
    const qint64 desired = desiredVersion_.value(b.topic);
    if (desired == 0 || (b.state.online && !b.state.followsDesired))
        return QString();
    // An offline state says what the board had applied when it went (a
    // will: when its connection came up); a later online state seen counts too.
    const qint64 applied = b.state.online ? b.state.desiredVersion : std::max(b.state.desiredVersion, b.appliedSeen);
    if (applied >= desired)
        return b.state.online ? QStringLiteral("in sync") : QStringLiteral("in sync, offline");
    if (!b.state.online)
        return QStringLiteral("offline, will catch up");
    return QStringLiteral("behind (desired %1, applied %2)").arg(desired).arg(applied);
}

QStringList FleetStatus::take(const QString &topic, const QByteArray &payload)
{
    QStringList changed;
    for (const QString &t : topics_) {
        if (topic == fleet::desiredTopic(t)) {
            desiredVersion_.insert(t, fleet::claimedDesiredVersion(payload));
            for (const Board &b : boards_)
                if (b.topic == t)
                    changed << jsonOf(b);
            continue;
        }
        const QString board = fleet::boardOfStateTopic(t, topic);
        fleet::BoardState s;
        if (board.isEmpty() || !fleet::readBoardState(payload, s) || s.board != board)
            continue;
        Board &b = boards_[keyOf(t, board)];
        b.topic = t;
        b.state = s;
        b.text = payload;
        if (s.online && s.followsDesired)
            b.appliedSeen = s.desiredVersion;
        if (!s.host.isEmpty())
            b.hosts.insert(s.host);
        changed << jsonOf(b);
    }
    return changed;
}

QString FleetStatus::table(const QDateTime &now) const
{
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("BOARD"), QStringLiteral("TOPIC"), QStringLiteral("STATE"), QStringLiteral("SLOT 1"),
                    QStringLiteral("SLOT 2"), QStringLiteral("NEXT WAKE-UP"), QStringLiteral("LAST COMMAND"),
                    QStringLiteral("DESIRED")});
    for (const Board &b : boards_) {
        const fleet::BoardState &s = b.state;
        QString name = s.board;
        if (b.shared())
            name += QStringLiteral(" (name shared)");
        const QString sync = syncOf(b);
        const QString syncCell = sync.isEmpty() ? QStringLiteral("-") : sync;
        if (s.online)
            rows.push_back({name, b.topic, QStringLiteral("online since ") + s.since, slotCell(s.slot1),
                            slotCell(s.slot2), nextWakeCell(s), lastCell(s, now), syncCell});
        else
            rows.push_back({name, b.topic, fleet::offlineDescription(s), QStringLiteral("-"), QStringLiteral("-"),
                            QStringLiteral("-"), QStringLiteral("-"), syncCell});
    }
    std::vector<int> width(rows.front().size(), 0);
    for (QStringList &row : rows)
        for (int c = 0; c < row.size(); ++c) {
            row[c] = cell(row[c]);
            width[c] = std::max(width[c], int(row[c].size()));
        }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(width[c] + 2) : row[c];
        out += line + QLatin1Char('\n');
    }
    return out;
}

QString FleetStatus::jsonOf(const Board &b) const
{
    QJsonObject o = QJsonDocument::fromJson(b.text).object();
    o.insert(QStringLiteral("TOPIC"), b.topic);
    if (b.shared())
        o.insert(QStringLiteral("NAME_SHARED"), true);
    const QString sync = syncOf(b);
    if (!sync.isEmpty())
        o.insert(QStringLiteral("SYNC"), sync);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString FleetStatus::jsonLines() const
{
    QString out;
    for (const Board &b : boards_)
        out += jsonOf(b) + QLatin1Char('\n');
    return out;
}

} // namespace brimletsend
