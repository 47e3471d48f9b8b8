#include "command_handler.h"

#include "command_message.h"
#include "desired_state.h"
#include "signed_envelope.h"
#include "slot_writer.h"

#include <QDateTime>
#include <QDebug>

namespace {

bool isCommandName(const QString &name)
{
    return name == QLatin1String("SLOT1") || name == QLatin1String("SLOT2") || name == QLatin1String("EDID");
}

// Two lines, handed over as one message: one write to the diagnostic output
// instead of two, for every message a flood brings.
void sayReceived(const QByteArray &payload, const QString &topic)
{
    // Built as bytes and handed over printf-style: a fifth of what the
    // stream form costs, for a line a flood writes once per message.
    const QByteArray lines = "slot_mtsBranchReceived::payload.size = " + QByteArray::number(payload.size())
        + "\nslot_mtsBranchReceived::topic = " + topic.toUtf8();
    qDebug("%s", lines.constData());
}

} // namespace

CommandHandler::CommandHandler(const QString &pwd, ScheduleStore &store, ScheduleDisplay &display,
                               EdidSender &edid, const SignedCommands &signedCommands)
    : expectedDigest_(passwordDigest(pwd))
    , key_(pwd.isEmpty() ? QByteArray() : signedCommands.key)
    , hasPassword_(!pwd.isEmpty())
    , requireSigned_(signedCommands.requireSigned)
    , nowMs_(signedCommands.nowMs ? signedCommands.nowMs : [] { return QDateTime::currentMSecsSinceEpoch(); })
    , counters_(signedCommands.counters ? *signedCommands.counters : ownCounters_)
    , store_(store)
    , display_(display)
    , edid_(edid)
{
}

std::optional<HandledCommand> CommandHandler::receive(const QByteArray &payload, const QString &topic,
                                                     bool retained)
{
    // Anyone may leave a retained message on the topic; run, it would repeat
    // at every start and every reconnect. Brimlet never retains.
    if (retained) {
        qDebug().noquote() << "Ignored a retained message on" << topic;
        return std::nullopt;
    }
    // Not worth the memory its parse takes.
    if (payload.size() > kMaxCommandSize) {
        qDebug().noquote().nospace() << "Ignored a message of " << payload.size() << " bytes (larger than "
                                     << kMaxCommandSize << ")";
        return std::nullopt;
    }
    return handle(payload, topic);
}

HandledCommand CommandHandler::handle(const QByteArray &payload, const QString &topic)
{
    using fleet::Outcome;
    HandledCommand handled;
    const CommandReader command(payload);
    if (!command.parsed())
        return handled; // refused: not a command
    // One parse for every message a flood brings; an envelope is read again
    // under its key.
    if (fleet::isEnvelopeObject(command.object()))
        return handleSigned(payload, topic);
    handled.cmd = command.text(QStringLiteral("CMD"));
    sayReceived(payload, topic);

    // Without a password anyone could send the digest of the empty text.
    if (!hasPassword_) {
        qDebug().noquote() << "Refused a command: no password is set (Pwd in tamsel.ini)";
        handled.result.outcome = Outcome::RefusedNoPassword;
        return handled;
    }
    if (!isCommandName(handled.cmd))
        return handled; // refused: not a command
    if (requireSigned_) {
        handled.result.outcome = Outcome::RefusedUnsigned;
        return handled;
    }
    // In a time that does not tell how much of the digest was right.
    if (!fleet::sameBytes(command.text(QStringLiteral("PWD")).toUtf8(), expectedDigest_.toUtf8())) {
        handled.result.outcome = Outcome::RefusedPassword;
        return handled;
    }
    carryOut(command, handled);
    return handled;
}

// The envelope's BODY is the command, with a SEQ where the digest stood and
// the TIME it was sent; the signature stands for the password, the SEQ keeps
// it from being taken twice, the TIME from being taken late (a board that was
// off when it went out has no SEQ to refuse it by).
HandledCommand CommandHandler::handleSigned(const QByteArray &payload, const QString &topic)
{
    using fleet::Outcome;
    HandledCommand handled;
    sayReceived(payload, topic);
    if (!hasPassword_) {
        qDebug().noquote() << "Refused a command: no password is set (Pwd in tamsel.ini)";
        handled.result.outcome = Outcome::RefusedNoPassword;
        return handled;
    }
    QByteArray body;
    if (fleet::openEnvelope(topic, payload, key_, body) != fleet::EnvelopeCheck::Valid)
        return refuseSigned(handled, Outcome::RefusedSignature, topic,
                            QStringLiteral("its signature is not this board's password's"));
    const CommandReader command(body);
    handled.cmd = command.text(QStringLiteral("CMD"));
    if (!command.parsed() || !isCommandName(handled.cmd))
        return refuseSigned(handled, Outcome::RefusedNotACommand, topic, QStringLiteral("it is no command"));
    const qint64 seq = command.counter(QStringLiteral("SEQ"));
    if (seq <= counters_.lastSignedSeq())
        return refuseSigned(handled, Outcome::RefusedStaleVersion, topic,
                            QStringLiteral("SEQ %1 is not above %2, the last one taken").arg(seq).arg(counters_.lastSignedSeq()));
    const qint64 sent = command.counter(QStringLiteral("TIME"));
    const qint64 now = nowMs_();
    switch (fleet::checkSentTime(sent, now)) {
    case fleet::SentTime::InWindow:
        break;
    case fleet::SentTime::Stale:
        return refuseSigned(handled, Outcome::RefusedStale, topic,
                            sent <= 0 ? QStringLiteral("it says no TIME")
                                      : QStringLiteral("it was sent %1 s ago (a copy sent again?)").arg((now - sent) / 1000));
    case fleet::SentTime::Future:
        return refuseSigned(handled, Outcome::RefusedClock, topic,
                            QStringLiteral("it says it was sent %1 s ahead of this board's clock").arg((sent - now) / 1000));
    }
    carryOut(command, handled);
    // After the write: a run killed in between takes the same command again
    // (the same slot written twice), never a SEQ whose slot was not written.
    counters_.setLastSignedSeq(seq);
    return handled;
}

// Every refusal of a signed message is said: a sender whose counter or clock
// is off is otherwise locked out without a word.
HandledCommand CommandHandler::refuseSigned(HandledCommand handled, fleet::Outcome outcome, const QString &topic,
                                            const QString &why)
{
    handled.result.outcome = outcome;
    qDebug().noquote() << "Refused a signed command on" << topic << "(" + fleet::resultText(handled.result) + "):" << why;
    return handled;
}

void CommandHandler::carryOut(const CommandReader &command, HandledCommand &handled)
{
    using fleet::Outcome;
    if (handled.cmd != QLatin1String("EDID")) {
        const int slot = handled.cmd == QLatin1String("SLOT1") ? 1 : 2;
        handled.result = applySchedule(slot, command);
        if (handled.result.outcome != Outcome::IgnoredNoLibrary)
            handled.writtenSlots << slot;
    } else {
        const bool open = edid_.edidPortOpen();
        if (open)
            edid_.sendEdidReenumeration();
        handled.result.outcome = open ? Outcome::SentToEdid : Outcome::FailedNoEdid;
    }
}

fleet::CommandResult CommandHandler::applySchedule(int slot, const CommandReader &command)
{
    if (!store_.canWriteSchedule(slot))
        return {fleet::Outcome::IgnoredNoLibrary};
    return writeSlot(store_, display_, slot, fleet::requestedSchedule(command));
}
