#pragma once
// N boards under one topic, as their agents report them: each board's state
// (signed where the boards sign), and its answer to every command, judged by
// the agent's own command handler and written as the agent writes its state.
// The boards are alike (one password, the same schedules), so a command is
// judged once and every board answers with its own name, SEQ and time.
#include "board_state.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class CommandHandler;

namespace halden::bench {

class EmulatedFleet {
public:
    struct Options {
        QString topic = QStringLiteral("site/hall");
        QString prefix = QStringLiteral("b");
        int boards = 1000;
        QString password;
        bool sign = true;  // states signed with the topic's key, as ReportState boards do
    };
    explicit EmulatedFleet(const Options &options);
    ~EmulatedFleet();

    int size() const { return int(boards_.size()); }
    QString stateTopic(int board) const;
    // The board's state as it publishes it now (`nowS`, UTC seconds).
    QByteArray statePayload(int board, qint64 nowS) const;
    // A message on the command topic: every board handles it; false when it
    // was nothing a board answers (retained, or too large).
    bool take(const QByteArray &payload, bool retained, qint64 nowS);

private:
    struct Board {
        QString name;
        qint64 seq = 0;
    };
    class Targets;

    Options options_;
    QByteArray key_;
    std::vector<Board> boards_;
    fleet::BoardState common_; // what every board reports alike
    std::unique_ptr<Targets> targets_;
    std::unique_ptr<CommandHandler> handler_;
};

} // namespace halden::bench
