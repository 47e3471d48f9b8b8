#pragma once
// What a sender makes of the boards' reported states after one command
// (brimlet-send --confirm, Brimlet's status bar): the states each board had
// before the command went out, then each board's answer (a LAST with this
// command's ID and a SEQ above the one it had), and one line per board.
// Only a state that verifies under the topic's key is a board's word: a
// forged "applied" confirms nothing, a forged offline state hides no board.
#include "board_state.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

namespace fleet {

class Confirmation {
public:
    // topics: the command topics; expected: boards (by name) that must
    // answer whether or not a state of theirs is retained.
    Confirmation(const QStringList &topics, const QStringList &expected, const QByteArray &payload);

    // When each topic gets a payload of its own (a desired state or a signed
    // command is sealed for its topic): the command's ID there.
    void setPayload(const QString &topic, const QByteArray &payload);
    // The key the boards under `topic` sign their states with.
    void setKey(const QString &topic, const QByteArray &key) { keys_.insert(topic, key); }
    // A desired state: a board that is offline takes it when it is back.
    void setCatchUp(bool catchUp) { catchUp_ = catchUp; }

    // The filters to subscribe to: <topic>/state/+ for each topic.
    QStringList stateFilters() const;
    // A message on one of them.
    void take(const QString &topic, const QByteArray &payload);
    // The command has gone out: what came before is what the boards held.
    void commandSent();
    // Every board that must answer has (or went offline).
    bool complete() const;
    // The boards whose state came before the command went out.
    int boardsSeenBefore() const;

    struct Row {
        QString board;
        QString topic;  // the command topic it was seen under ("" for an expected board never seen)
        QString text;   // "applied", the refusal or failure, "offline since ...", "no answer",
                        // "unverified state: bad signature", "unreadable state"
        bool applied = false;
        // It answered, was online, is expected, or is known and will not get
        // a command (offline, no catch-up): the exit status depends on it.
        bool counts = false;
        bool pending = false; // it counts and may still answer
        // Where it keeps wall-clock hours and applied: its next power-on as a
        // local time and the zone ("2027-03-29T07:30+02:00 Europe/Berlin").
        QString nextPowerOn;
    };
    std::vector<Row> rows() const;
    // Every online or expected board applied the command, and there was one.
    bool allApplied() const;
    // One line for a status bar: "3 of 4 boards applied SLOT1; board7:
    // refused: wrong password".
    QString summary(const QString &cmd) const;

private:
    struct Board {
        QString topic;
        bool seenBefore = false;
        BoardState before;
        bool answered = false;
        BoardState answer;
        bool wentOffline = false;
        BoardState offline;
        QString problem; // why its last state was not taken, where it was not
    };
    bool awaited(const QString &key, const Board &b) const;
    // It may still answer: awaited, and neither answered nor gone.
    bool outstanding(const QString &key, const Board &b) const;
    // After the command went out a board only ever stops being outstanding:
    // the boards still outstanding and the expected names not yet seen are
    // kept, so that each answer costs the same however large the fleet.
    void startCounting();
    void recount(const QString &key, const Board &b);

    QStringList topics_;
    QStringList expected_;
    QSet<QString> expectedSet_;
    QSet<QString> outstanding_;     // keys, from commandSent() on
    QSet<QString> expectedUnseen_;  // names, from commandSent() on
    QString idFor(const QString &topic) const { return idByTopic_.value(topic, id_); }

    QString id_;
    QMap<QString, QString> idByTopic_;
    QMap<QString, QByteArray> keys_;
    bool catchUp_ = false;
    bool sent_ = false;
    QMap<QString, Board> boards_; // key: topic + '\n' + board
};

} // namespace fleet
