#include "fleet_status.h"

#include "board_text.h"
#include "board_time.h"
#include "sender_view.h"
#include "signed_envelope.h"
#include "signed_state.h"
#include "state_topic.h"

#include <QJsonArray>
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
// control character (an escape sequence would act on the terminal) and no
// cell is wider than a board's text may be.
QString cell(const QString &text)
{
    return fleet::safeBoardText(text);
}

QString slotCell(const fleet::SlotState &slot)
{
    return slot.known ? QString::fromStdString(halden::formatScheduleLine(slot.record)) : QStringLiteral("-");
}

// The EDID emulator: its port, whether the board reaches it, and what the
// last EDID command came to, if that was the last command.
QString edidCell(const fleet::BoardState &s)
{
    if (s.edidPort.isEmpty())
        return QStringLiteral("not configured");
    QString text = s.edidPort + (s.edid == QLatin1String("Yes") ? QStringLiteral(", present") : QStringLiteral(", absent"));
    if (s.hasLast && s.last.cmd == QLatin1String("EDID"))
        text += QStringLiteral("; last: ") + s.last.result;
    return text;
}

// A slot's next power-on: as a local time with its offset and zone where
// the slot keeps wall-clock hours ("2027-03-29 07:30 +02:00 Europe/Berlin"),
// else on the board's clock.
QString wakeText(const fleet::SlotNext &next)
{
    if (next.zone.isEmpty() || next.onLocal.size() < 16)
        return next.on;
    QString text = next.onLocal.left(10) + QLatin1Char(' ') + next.onLocal.mid(11, 5) + QLatin1Char(' ')
        + next.onLocal.mid(16) + QLatin1Char(' ') + next.zone;
    if (!next.problem.isEmpty())
        text += QStringLiteral(", cannot be kept: ") + next.problem;
    return text;
}

// The sooner of the two slots' next power-on.
QString nextWakeCell(const fleet::BoardState &s)
{
    const QString &one = s.next1.on, &two = s.next2.on;
    if (one.isEmpty() && two.isEmpty())
        return QStringLiteral("-");
    // "YYYY-MM-DD HH:MM" texts on the board's clock sort as the moments
    // they name.
    if (!one.isEmpty() && (two.isEmpty() || one <= two))
        return wakeText(s.next1) + QStringLiteral(" (slot 1)");
    return wakeText(s.next2) + QStringLiteral(" (slot 2)");
}

// What the board says of its clock, where it keeps it: reset, or off by
// more than the 2 s it is kept within.
QString clockNote(const fleet::BoardState &s)
{
    if (s.clockReset)
        return QStringLiteral("; board clock reset");
    if (s.hasClockSkew && (s.clockSkew >= 2 || s.clockSkew <= -2))
        return QStringLiteral("; board clock %1 s off").arg(s.clockSkew);
    return QString();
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

void FleetStatus::takeDesired(const QString &topic, const QByteArray &payload)
{
    Desired d;
    d.payload = payload;
    QByteArray body;
    if (!payload.isEmpty()
        && fleet::openEnvelope(fleet::desiredTopic(topic), payload, keys_.value(topic), body)
            == fleet::EnvelopeCheck::Valid
        && fleet::readDesiredBody(body, d.state))
        d.verified = true;
    else
        d.state.version = fleet::claimedDesiredVersion(payload);
    if (payload.isEmpty())
        desired_.remove(topic);
    else
        desired_.insert(topic, d);
}

// A state that a key given does not verify says so first; without any key
// no state is checked, and the note under the table says it once.
QString FleetStatus::flagged(const Board &b, const QString &text) const
{
    if (b.unverified.isEmpty() || keys_.value(b.topic).isEmpty())
        return text;
    return QStringLiteral("unverified (%1): %2").arg(b.unverified, text);
}

QString FleetStatus::syncOf(const Board &b) const
{
    if (!desired_.contains(b.topic) || !b.readable || (b.state.online && !b.state.followsDesired))
        return QString();
    if (!b.unverified.isEmpty())
        return keys_.value(b.topic).isEmpty() ? QStringLiteral("unchecked")
                                              : QStringLiteral("unverified (%1)").arg(b.unverified);
    const Desired &d = desired_[b.topic];
    if (!d.verified)
        return QStringLiteral("desired state does not verify");
    // An offline state says what the board had applied when it went (a
    // will: when its connection came up); a later online state seen counts too.
    const qint64 desired = d.state.version;
    const qint64 applied = b.state.online ? b.state.desiredVersion : std::max(b.state.desiredVersion, b.appliedSeen);
    if (applied > desired)
        return QStringLiteral("desired state older (desired %1, applied %2)").arg(desired).arg(applied);
    if (applied == desired) {
        if (!b.state.online)
            return QStringLiteral("in sync, offline");
        // The same VERSION is not enough: what the board holds must be what
        // the desired state asks for.
        QStringList differ;
        for (int slot : {1, 2}) {
            const std::optional<SlotValues> &want = slot == 1 ? d.state.slot1 : d.state.slot2;
            const fleet::SlotState &held = slot == 1 ? b.state.slot1 : b.state.slot2;
            if (want && (!held.known || !fleet::sameRecord(held.record, fleet::requestedSchedule(*want))))
                differ << QStringLiteral("slot %1").arg(slot);
        }
        return differ.isEmpty() ? QStringLiteral("in sync")
                                : QStringLiteral("differs (%1)").arg(differ.join(QStringLiteral(", ")));
    }
    if (!b.state.online)
        return QStringLiteral("offline, will catch up");
    return QStringLiteral("behind (desired %1, applied %2)").arg(desired).arg(applied);
}

QStringList FleetStatus::take(const QString &topic, const QByteArray &payload)
{
    QStringList changed;
    for (const QString &t : topics_) {
        if (topic == fleet::desiredTopic(t)) {
            takeDesired(t, payload);
            for (const Board &b : boards_)
                if (b.topic == t)
                    changed << jsonOf(b);
            continue;
        }
        const QString board = fleet::boardOfStateTopic(t, topic);
        if (board.isEmpty())
            continue;
        // An empty retained message clears the board's state: it is gone.
        if (payload.isEmpty()) {
            boards_.remove(keyOf(t, board));
            continue;
        }
        Board &b = boards_[keyOf(t, board)];
        b.topic = t;
        b.text = payload;
        fleet::BoardState s;
        b.readable = fleet::readBoardState(payload, s) && s.board == board;
        if (!b.readable) {
            // Shown, not dropped: something stands where the board's state should.
            b.state = fleet::BoardState();
            b.state.board = board;
            b.unverified = QStringLiteral("unreadable state");
            changed << jsonOf(b);
            continue;
        }
        b.unverified = fleet::stateCheckText(fleet::checkState(topic, payload, keys_.value(t)));
        b.state = s;
        // Its schedule stays known from the last online state seen while it
        // is offline (as long as the view runs).
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (s.online) {
            b.history.lastOnline = s;
            b.history.lastOnlineAt = now;
        }
        b.history.current = s;
        b.history.currentAt = now;
        // Only a verified state says what the board applied.
        if (b.unverified.isEmpty() && s.online && s.followsDesired)
            b.appliedSeen = s.desiredVersion;
        if (b.unverified.isEmpty() && !s.host.isEmpty())
            b.hosts.insert(s.host);
        changed << jsonOf(b);
    }
    return changed;
}

fleet::Judgement FleetStatus::judge(const Board &b, qint64 now) const
{
    return fleet::judgeBoard(b.history, now, rules_);
}

QString FleetStatus::stateCell(const Board &b, qint64 now) const
{
    const fleet::Judgement j = judge(b, now);
    // Where the condition says when it wakes, the offline part says only since when.
    const bool wakeSaid = j.condition == fleet::Condition::Asleep || j.condition == fleet::Condition::MissedWakeUp
        || j.condition == fleet::Condition::WentOffEarly;
    QString text = b.state.online ? QStringLiteral("online since ") + b.state.since + clockNote(b.state)
        : wakeSaid && !b.state.lost ? QStringLiteral("offline since ") + b.state.at
                                    : fleet::offlineDescription(b.state);
    if (j.condition != fleet::Condition::Online && j.condition != fleet::Condition::Offline)
        text += QStringLiteral("; ") + j.text;
    for (const QString &flag : j.flags)
        if (!flag.startsWith(QStringLiteral("clock")) || !b.state.online)
            text += QStringLiteral("; ") + flag;
    return flagged(b, text);
}

QStringList FleetStatus::troubleLines(qint64 now, int &worst) const
{
    QStringList lines;
    worst = 0;
    for (const Board &b : boards_) {
        if (!b.readable)
            continue;
        const fleet::Judgement j = judge(b, now);
        if (j.severity == 0)
            continue;
        worst = std::max(worst, j.severity);
        QStringList why{j.condition == fleet::Condition::Offline ? fleet::offlineDescription(b.state) : j.text};
        why << j.flags;
        lines << QStringLiteral("%1 %2 (%3): %4")
                     .arg(j.severity == 2 ? QStringLiteral("CRITICAL") : QStringLiteral("WARNING"), b.state.board,
                          b.topic, why.join(QStringLiteral("; ")));
    }
    return lines;
}

QStringList FleetStatus::topicNotes() const
{
    QStringList notes;
    for (const QString &t : topics_)
        if (keys_.value(t).isEmpty()) {
            notes << QStringLiteral("states are not checked without the password: what they say is unverified "
                                    "(give --password-file or --password-stdin)");
            break;
        }
    for (const QString &t : topics_) {
        if (!desired_.contains(t))
            continue;
        const Desired &d = desired_[t];
        const QString where = fleet::desiredTopic(t);
        if (!d.verified) {
            if (!keys_.value(t).isEmpty())
                notes << QStringLiteral("%1: the desired state does not verify with this password; "
                                        "'--desired --replace-unverified' replaces it")
                             .arg(where);
            continue;
        }
        qint64 applied = 0;
        QString by;
        for (const Board &b : boards_)
            if (b.topic == t && b.readable && b.unverified.isEmpty()
                && std::max(b.state.desiredVersion, b.appliedSeen) > applied) {
                applied = std::max(b.state.desiredVersion, b.appliedSeen);
                by = b.state.board;
            }
        if (applied > d.state.version)
            notes << QStringLiteral("%1: the desired state (VERSION %2) is older than VERSION %3 that %4 applied; "
                                    "publish the latest desired state again")
                         .arg(where)
                         .arg(d.state.version)
                         .arg(applied)
                         .arg(by);
    }
    return notes;
}

QString FleetStatus::table(const QDateTime &now) const
{
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("BOARD"), QStringLiteral("TOPIC"), QStringLiteral("STATE"), QStringLiteral("SLOT 1"),
                    QStringLiteral("SLOT 2"), QStringLiteral("NEXT WAKE-UP"), QStringLiteral("LAST COMMAND"),
                    QStringLiteral("DESIRED"), QStringLiteral("EDID")});
    for (const Board &b : boards_) {
        const fleet::BoardState &s = b.state;
        QString name = s.board;
        if (b.shared())
            name += QStringLiteral(" (name shared)");
        const QString sync = syncOf(b);
        const QString syncCell = sync.isEmpty() ? QStringLiteral("-") : sync;
        if (!b.readable)
            rows.push_back({name, b.topic, QStringLiteral("unreadable state"), QStringLiteral("-"),
                            QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), syncCell,
                            QStringLiteral("-")});
        else if (s.online)
            rows.push_back({name, b.topic, stateCell(b, now.toSecsSinceEpoch()), slotCell(s.slot1),
                            slotCell(s.slot2), nextWakeCell(s), lastCell(s, now), syncCell, edidCell(s)});
        else
            rows.push_back({name, b.topic, stateCell(b, now.toSecsSinceEpoch()), QStringLiteral("-"), QStringLiteral("-"),
                            QStringLiteral("-"), QStringLiteral("-"), syncCell, QStringLiteral("-")});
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
    QJsonObject o = b.readable ? QJsonDocument::fromJson(b.text).object() : QJsonObject();
    if (!b.readable) {
        o.insert(QStringLiteral("BOARD"), b.state.board);
        o.insert(QStringLiteral("UNREADABLE"), true);
    }
    o.insert(QStringLiteral("TOPIC"), b.topic);
    o.insert(QStringLiteral("VERIFIED"), b.unverified.isEmpty());
    if (!b.unverified.isEmpty())
        o.insert(QStringLiteral("UNVERIFIED"), b.unverified);
    if (b.shared())
        o.insert(QStringLiteral("NAME_SHARED"), true);
    const QString sync = syncOf(b);
    if (!sync.isEmpty())
        o.insert(QStringLiteral("SYNC"), sync);
    if (b.readable) {
        const fleet::Judgement j = judge(b, QDateTime::currentSecsSinceEpoch());
        o.insert(QStringLiteral("CONDITION"), QString::fromLatin1(fleet::conditionInfo(j.condition).name));
        o.insert(QStringLiteral("CONDITION_TEXT"), j.text);
        if (!j.flags.isEmpty())
            o.insert(QStringLiteral("FLAGS"), QJsonArray::fromStringList(j.flags));
    }
    return QString::fromUtf8(fleet::terminalSafeJson(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

QString FleetStatus::jsonLines() const
{
    QString out;
    for (const Board &b : boards_)
        out += jsonOf(b) + QLatin1Char('\n');
    return out;
}

} // namespace brimletsend
