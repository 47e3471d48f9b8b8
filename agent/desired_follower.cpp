#include "desired_follower.h"

#include "desired_state.h"
#include "signed_envelope.h"
#include "slot_writer.h"

#include <QDebug>

#include <cstring>

namespace {

bool sameRecord(const ScheduleRecord &a, const ScheduleRecord &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

DesiredFollower::DesiredFollower(const QString &topicToken, const QString &pwd, ScheduleStore &store,
                                 ScheduleDisplay &display, TakenCounters &counters)
    : topic_(fleet::desiredTopic(topicToken))
    , key_(pwd.isEmpty() ? QByteArray() : fleet::signingKey(pwd))
    , store_(store)
    , display_(display)
    , counters_(counters)
{
}

std::optional<HandledCommand> DesiredFollower::receive(const QByteArray &payload)
{
    using fleet::Outcome;
    if (payload.isEmpty()) {
        qDebug().noquote() << "The desired state on" << topic_ << "was cleared; the board keeps what it holds";
        return std::nullopt;
    }
    HandledCommand handled;
    handled.cmd = QStringLiteral("DESIRED");
    if (key_.isEmpty()) {
        handled.result.outcome = Outcome::RefusedNoPassword;
        return handled;
    }
    QByteArray body;
    if (fleet::openEnvelope(topic_, payload, key_, body) != fleet::EnvelopeCheck::Valid) {
        handled.result.outcome = Outcome::RefusedSignature;
        return handled;
    }
    fleet::DesiredState desired;
    if (!fleet::readDesiredBody(body, desired))
        return handled; // refused: not a command
    handled.version = desired.version;
    const qint64 applied = counters_.appliedDesiredVersion();
    if (desired.version == applied)
        return std::nullopt; // this board has it: it comes again at every connection
    if (desired.version < applied) {
        handled.result.outcome = Outcome::RefusedStaleVersion;
        return handled;
    }
    for (int slot : {1, 2}) {
        const std::optional<SlotValues> &values = slot == 1 ? desired.slot1 : desired.slot2;
        if (!values)
            continue;
        if (!store_.canWriteSchedule(slot)) {
            handled.result.outcome = Outcome::IgnoredNoLibrary;
            return handled;
        }
        const ScheduleRecord wanted = fleet::requestedSchedule(*values);
        ScheduleRecord held {};
        // A write costs six SMBus bytes: none when the board holds it already.
        if (store_.readSchedule(slot, held) && sameRecord(held, wanted))
            continue;
        handled.writtenSlots << slot;
        handled.result = writeSlot(store_, display_, slot, wanted);
        if (handled.result.outcome != Outcome::Applied)
            return handled; // not remembered: the next connection tries again
    }
    // After the writes: a crash before this line applies the same state again.
    counters_.setAppliedDesiredVersion(desired.version);
    handled.result.outcome = Outcome::Applied;
    return handled;
}
