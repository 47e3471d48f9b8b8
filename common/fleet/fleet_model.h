#pragma once
// The fleet as the boards' retained states tell it: one store that every
// reader of the states keeps (brimlet-send's status, its checks, events and
// metrics, Brimlet's fleet page, the benchmarks). Per board under each topic
// it holds the newest state, the last online one beside it (an offline board
// keeps what it last reported: its slots, zone and last command), whether
// the state verifies under the topic's key, and when each came in; per topic
// the desired state. What a board's row says is judged from it when asked,
// at the time asked, never copied from the last message.
#include "board_condition.h"
#include "board_state.h"
#include "desired_state.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace fleet {

// Anyone may publish on a state topic: a window remembers at most so many
// boards (a fleet this size costs it about 200 MB).
constexpr int kWindowMaxBoards = 50000;

struct FleetBoard {
    QString topic;        // the topic token it reports under (no wildcard)
    BoardState state;     // its newest state
    QByteArray text;      // that state as published
    bool readable = true; // false: something that is no state of this board stands there
    QString unverified;   // why the state is not the board's word; empty when it verified
    QSet<QString> hosts;  // every HOST seen under this name
    qint64 appliedSeen = 0; // DESIRED_VERSION of the last verified online state
    BoardHistory history; // the last online state and the newest, with when each came in

    bool shared() const { return hosts.size() > 1 || !state.sharedWith.isEmpty(); }
    // What it last reported online: its newest state, or the last online
    // one while it is offline (nullptr when none was seen).
    const BoardState *lastKnown() const;
    // True when what lastKnown() says comes from before the newest state.
    bool lastKnownOnly() const { return !state.online && history.lastOnline.has_value(); }
};

struct JudgedBoard {
    const FleetBoard *board;
    Judgement judgement;
};

// When a shown board's next power-on and -off come (UTC), from its last
// reported slots, zone and clock, counted from `now`.
struct NextTimes {
    std::optional<qint64> on, off;
};

class FleetModel {
public:
    // Topic tokens or MQTT patterns ("site/+", "site/#").
    explicit FleetModel(const QStringList &patterns);

    const QStringList &patterns() const { return patterns_; }
    // What to subscribe to for all of them.
    QStringList filters() const;
    // The key the boards under a topic sign with; asked once per topic met
    // (nothing, or an empty key: the states there are not checked).
    void setKeySource(std::function<QByteArray(const QString &topic)> source) { keySource_ = std::move(source); }
    void setRules(const ConditionRules &rules) { rules_ = rules; }
    // Anyone may publish on a state topic: at most this many boards are
    // kept (a state under a new name beyond it is left out and counted).
    void setMaxBoards(int max) { maxBoards_ = max; }
    int boardsLeftOut() const { return leftOut_; }
    // The key source changed (a password typed): every state and desired
    // state held is checked again with it.
    void recheck();
    const ConditionRules &rules() const { return rules_; }

    // A message on one of the filters, received at `now` (UTC seconds):
    // the keys (boardKey) of the boards whose row it changed.
    QStringList take(const QString &topic, const QByteArray &payload, qint64 now);

    const QMap<QString, FleetBoard> &boards() const { return boards_; }
    const FleetBoard *board(const QString &key) const;
    static QString boardKey(const QString &topic, const QString &board);
    // The patterns under which no board reports.
    QStringList silentPatterns() const;

    bool checked(const QString &topic) const { return !keys_.value(topic).isEmpty(); }
    // The desired state retained for a topic token, as it came (empty: none).
    QByteArray desiredPayload(const QString &topic) const { return desired_.value(topic).payload; }

    Judgement judge(const FleetBoard &board, qint64 now) const;
    NextTimes nextTimes(const FleetBoard &board, qint64 now) const;
    // Against the topic's desired state: "in sync", "behind (desired N,
    // applied M)", "offline, will catch up"; empty where there is none or
    // the board does not follow it.
    QString syncOf(const FleetBoard &board) const;
    bool inSync(const FleetBoard &board) const { return syncOf(board).startsWith(QStringLiteral("in sync")); }
    // What is wrong with a topic's desired state, one line each.
    QStringList topicNotes() const;
    // Every board judged at `now` (each once), those in trouble first (the
    // worst severity first), then by topic and name; an unreadable state is
    // a warning.
    std::vector<JudgedBoard> judged(qint64 now) const;

private:
    struct Desired {
        QByteArray payload;
        bool verified = false;
        DesiredState state; // when verified: its slots; else only the VERSION it claims
    };
    const QByteArray &keyOf(const QString &topic);
    // The exceptions of the topic's desired state where it verified.
    const halden::calendar::Exceptions *exceptionsOf(const QString &topic) const;
    static void noteVerified(FleetBoard &board);
    void takeDesired(const QString &topic, const QByteArray &payload);
    QStringList takeState(const QString &topic, const QString &board, const QString &stateTopic,
                          const QByteArray &payload, qint64 now);

    QStringList patterns_;
    std::function<QByteArray(const QString &)> keySource_;
    QMap<QString, QByteArray> keys_;  // by topic token met
    QMap<QString, Desired> desired_;  // by topic token
    QMap<QString, FleetBoard> boards_; // by boardKey
    ConditionRules rules_;
    int maxBoards_ = 100000;
    int leftOut_ = 0;
};

} // namespace fleet
