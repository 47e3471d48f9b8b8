#pragma once
// brimlet-send status: the fleet's model (common/fleet) shown as a table
// that fits a terminal, a wide one, one board in full, JSON lines, the
// monitoring plugin's lines. A state is checked with the topic's key where
// the operator gave the password: one that does not verify is shown as such
// and never counts as in sync.
#include "fleet_model.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>
#include <QStringList>

namespace brimletsend {

enum class Layout {
    Narrow, // 80 columns: condition, next power-on and -off, last command, sync
    Wide,   // every column, full times and texts
};

class FleetStatus {
public:
    // Topic tokens or MQTT patterns ("site/+").
    explicit FleetStatus(const QStringList &topics);

    QStringList stateFilters() const { return model_.filters(); }
    // The key the boards under `topic` sign with; or the password, from
    // which each topic met gets its key. Before the first take().
    void setKey(const QString &topic, const QByteArray &key) { keys_.insert(topic, key); }
    void setPassword(const QString &password) { password_ = password; }
    // A message on one of the filters, received at `now` (UTC seconds;
    // default: the clock): the keys of the boards it changed; none when it
    // is no board's state. Nothing is rendered here: a fleet's retained
    // states come in by the ten thousand before anything is shown.
    QStringList take(const QString &topic, const QByteArray &payload);
    QStringList take(const QString &topic, const QByteArray &payload, qint64 now);
    // The JSON lines (as jsonLines() has them) of those boards.
    QStringList jsonLinesOf(const QStringList &boardKeys, qint64 now) const;

    // A heading with the view's own time, a row per board, then one line per
    // board in trouble and what is wrong with a topic's desired state.
    QString table(const QDateTime &now, Layout layout = Layout::Narrow) const;
    // Everything known of the boards named `board` (under any topic); empty
    // when none reports under that name.
    QString details(const QString &board, const QDateTime &now) const;
    // One compact JSON object per board and line: the state as the board
    // published it, with TOPIC, VERIFIED, SYNC, CONDITION, NEXT_ON/NEXT_OFF
    // (computed at `now`) and, while it is offline, LAST_KNOWN (its last
    // online state).
    QString jsonLines(qint64 now) const;
    // The same, one line at a time (no copy of the whole fleet's text).
    void eachJsonLine(qint64 now, const std::function<void(const QString &line)> &take) const;
    QString jsonLines() const { return jsonLines(QDateTime::currentSecsSinceEpoch()); }
    bool empty() const { return model_.boards().isEmpty(); }
    int boardCount() const { return int(model_.boards().size()); }
    QStringList topicNotes() const { return model_.topicNotes(); }

    // How late after a scheduled power-on or -off a board is in trouble.
    void setRules(const fleet::ConditionRules &rules) { model_.setRules(rules); }
    // For monitoring: one line per board whose condition or flags are not
    // OK ("CRITICAL b7 (site/hall): missed its wake-up at ..."), and the
    // worst severity (0 OK, 1 WARNING, 2 CRITICAL).
    QStringList troubleLines(qint64 now, int &worst) const;

    const fleet::FleetModel &model() const { return model_; }

private:
    QString jsonOf(const fleet::FleetBoard &board, qint64 now) const;
    // A row of a board judged at `now` (an unreadable one: any judgement).
    QStringList wideRow(const fleet::FleetBoard &board, const fleet::Judgement &j, qint64 now) const;
    QStringList narrowRow(const fleet::FleetBoard &board, const fleet::Judgement &j, qint64 now) const;
    static QStringList troubleLines(const std::vector<fleet::JudgedBoard> &judged, int &worst);

    fleet::FleetModel model_;
    QMap<QString, QByteArray> keys_;
    QString password_;
};

} // namespace brimletsend
