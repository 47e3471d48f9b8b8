#pragma once
// brimlet-send status: the fleet as the boards' retained states tell it, one
// row per board (or one JSON object per line), kept up to date as states
// come in for --watch.
#include "board_state.h"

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

private:
    struct Board {
        QString topic;
        fleet::BoardState state;
        QByteArray text;
        QSet<QString> hosts; // every HOST seen under this name
        qint64 appliedSeen = 0; // DESIRED_VERSION of the last online state seen
        bool shared() const { return hosts.size() > 1 || !state.sharedWith.isEmpty(); }
    };
    QString jsonOf(const Board &board) const;
    // Against the topic's desired state: "in sync", "behind (desired N,
    // applied M)", "offline, will catch up"; empty where there is none or
    // the board does not follow it.
    QString syncOf(const Board &board) const;

    QStringList topics_;
    QMap<QString, qint64> desiredVersion_; // by topic, as the retained state claims it
    QMap<QString, Board> boards_; // key: topic + '\n' + board
};

// "12 s ago", "3 min ago", "5 h ago", "2 d ago"; "" when `at` is no time.
QString ageText(const QString &at, const QDateTime &now);

} // namespace brimletsend
