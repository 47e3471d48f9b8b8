#pragma once
// Acts on one received command text: checks the password digest, then writes
// a schedule (window first, controller second) or asks for EDID re-enumeration.
#include "command_result.h"
#include "command_targets.h"

#include <QByteArray>
#include <QString>
#include <optional>

class CommandReader;

// What became of one handled command, for the board's reported state.
struct HandledCommand {
    QString cmd;                 // its CMD ("" when it had none)
    fleet::CommandResult result;
    int writtenSlot = 0;         // the slot a schedule write went to (1, 2), else 0
};

class CommandHandler {
public:
    CommandHandler(const QString &pwd, ScheduleStore &store, ScheduleDisplay &display, EdidSender &edid);

    // A message as the broker delivered it: a retained one, or one larger
    // than any command, is left alone with a diagnostic line (and nothing is
    // returned); the rest is handled.
    std::optional<HandledCommand> receive(const QByteArray &payload, const QString &topic, bool retained);
    HandledCommand handle(const QByteArray &payload, const QString &topic);

    // A command is a few hundred bytes; anything this large is not one.
    static constexpr int kMaxCommandSize = 64 * 1024;

    // The record a schedule command asks for; bytes the text lacks are 0.
    static ScheduleRecord scheduleFromCommand(const CommandReader &command);

private:
    fleet::CommandResult applySchedule(int slot, const CommandReader &command);

    QString expectedDigest_;
    bool hasPassword_;
    ScheduleStore &store_;
    ScheduleDisplay &display_;
    EdidSender &edid_;
};
