#pragma once
// brimlet-send status: the fleet as the boards' retained states tell it, one
// row per board (or one JSON object per line), kept up to date as states
// come in for --watch. A state is checked with the topic's key where the
// operator gave the password: one that does not verify is shown as such and
// never counts as in sync.
#include "board_condition.h"
#include "board_state.h"
#include "desired_state.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace brimletsend {

class FleetStatus {
public:
    explicit FleetStatus(const QStringList &topics);

    QStringList stateFilters() const;
    // The key the boards under `topic` sign with (none: nothing verifies).
    void setKey(const QString &topic, const QByteArray &key) { keys_.insert(topic, key); }
    // A message on one of them: the JSON lines (as jsonLines() has them) of
    // the boards it changed; none when it is no board's state.
    QStringList take(const QString &topic, const QByteArray &payload);

    // Aligned columns with a heading; ages are counted up to `now`.
    QString table(const QDateTime &now) const;
    // One compact JSON object per board and line: the state as the board
    // published it, with TOPIC added (NAME_SHARED when two machines were
    // seen under the name, SYNC where the topic has a desired state).
    QString jsonLines() const;
    bool empty() const { return boards_.isEmpty(); }
    int boardCount() const { return int(boards_.size()); }
    // What is wrong with a topic's desired state, one line each ("site/a:
    // ..."): it does not verify, or is older than what a board applied.
    QStringList topicNotes() const;

    // How late after a scheduled power-on or -off a board is in trouble.
    void setRules(const fleet::ConditionRules &rules) { rules_ = rules; }
    // For monitoring: one line per board whose condition or flags are not
    // OK ("b7 (site/hall): missed its wake-up at ..."), and the worst
    // severity (0 OK, 1 WARNING, 2 CRITICAL).
    QStringList troubleLines(qint64 now, int &worst) const;

private:
    struct Board {
        QString topic;
        fleet::BoardState state;
        QByteArray text;
        bool readable = true;
        QString unverified;  // why the state is not the board's word; empty when it verified
        QSet<QString> hosts; // every HOST seen under this name
        qint64 appliedSeen = 0; // DESIRED_VERSION of the last online state seen
        fleet::BoardHistory history; // the states' times as received, for its condition
        bool shared() const { return hosts.size() > 1 || !state.sharedWith.isEmpty(); }
    };
    QString jsonOf(const Board &board) const;
    fleet::Judgement judge(const Board &board, qint64 now) const;
    // The STATE cell: online or offline since when, its condition, its flags.
    QString stateCell(const Board &board, qint64 now) const;
    QString flagged(const Board &board, const QString &text) const;
    // Against the topic's desired state: "in sync", "behind (desired N,
    // applied M)", "offline, will catch up"; empty where there is none or
    // the board does not follow it.
    QString syncOf(const Board &board) const;

    struct Desired {
        QByteArray payload;
        bool verified = false;
        fleet::DesiredState state; // when verified: its slots; else only the VERSION it claims
    };
    void takeDesired(const QString &topic, const QByteArray &payload);

    QStringList topics_;
    QMap<QString, QByteArray> keys_;
    QMap<QString, Desired> desired_; // by topic
    QMap<QString, Board> boards_; // key: topic + '\n' + board
    fleet::ConditionRules rules_;
};

// "12 s ago", "3 min ago", "5 h ago", "2 d ago"; "" when `at` is no time.
QString ageText(const QString &at, const QDateTime &now);

} // namespace brimletsend
