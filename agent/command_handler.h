#pragma once
// Acts on one received command text: checks the password digest (or, for a
// signed envelope, its signature and SEQ), then writes a schedule (window
// first, controller second) or asks for EDID re-enumeration.
#include "command_result.h"
#include "command_targets.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <QString>
#include <optional>

class CommandReader;

// What became of one handled command (or desired state), for the board's
// reported state.
struct HandledCommand {
    QString cmd;                 // its CMD ("" when it had none), "DESIRED" for a desired state
    fleet::CommandResult result;
    QList<int> writtenSlots;     // the slots a schedule write went to (1, 2)
    qint64 version = 0;          // a desired state's VERSION
};

// Signed commands: the envelope's key (fleet::signingKey of the password and
// topic token, derived once by the caller: none, and every envelope is
// refused); with requireSigned, plain commands are refused.
struct SignedCommands {
    bool requireSigned = false;
    QByteArray key;
    TakenCounters *counters = nullptr; // none: kept for this run only
    // The host clock, ms since 1970 UTC, by which a command's TIME is judged.
    std::function<qint64()> nowMs;
};

class CommandHandler {
public:
    CommandHandler(const QString &pwd, ScheduleStore &store, ScheduleDisplay &display, EdidSender &edid,
                   const SignedCommands &signedCommands = {});

    // A message as the broker delivered it: a retained one, or one larger
    // than any command, is left alone with a diagnostic line (and nothing is
    // returned); the rest is handled.
    std::optional<HandledCommand> receive(const QByteArray &payload, const QString &topic, bool retained);
    HandledCommand handle(const QByteArray &payload, const QString &topic);

    // A command is a few hundred bytes; anything this large is not one.
    static constexpr int kMaxCommandSize = 64 * 1024;

private:
    HandledCommand handleSigned(const QByteArray &payload, const QString &topic);
    HandledCommand refuseSigned(HandledCommand handled, fleet::Outcome outcome, const QString &topic,
                                const QString &why);
    // A command that passed its password or signature check.
    void carryOut(const CommandReader &command, HandledCommand &handled);
    fleet::CommandResult applySchedule(int slot, const CommandReader &command);

    QString expectedDigest_;
    QByteArray key_;
    bool hasPassword_;
    bool requireSigned_;
    std::function<qint64()> nowMs_;
    CountersOfThisRun ownCounters_;
    TakenCounters &counters_;
    ScheduleStore &store_;
    ScheduleDisplay &display_;
    EdidSender &edid_;
};
