#include "desired_follower.h"

#include "board_text.h"
#include "desired_state.h"
#include "signed_envelope.h"
#include "slot_writer.h"

#include <QDebug>

DesiredFollower::DesiredFollower(const QString &topicToken, const QByteArray &key, ScheduleStore &store,
                                 ScheduleDisplay &display, TakenCounters &counters, ZoneChoice *zones)
    : topic_(fleet::desiredTopic(topicToken))
    , key_(key)
    , store_(store)
    , display_(display)
    , counters_(counters)
    , zones_(zones)
{
}

// Every refusal is said at the board: an operator whose desired state is
// not taken learns why from its log as well as from its reported state.
HandledCommand DesiredFollower::refused(HandledCommand handled, fleet::Outcome outcome, const QString &why) const
{
    handled.result.outcome = outcome;
    qDebug().noquote() << "Refused the desired state on" << topic_ << "(" + fleet::resultText(handled.result) + "):" << why;
    return handled;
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
    if (fleet::openEnvelope(topic_, payload, key_, body) != fleet::EnvelopeCheck::Valid)
        return refused(handled, Outcome::RefusedSignature, QStringLiteral("its signature is not this board's password's"));
    fleet::DesiredState desired;
    if (!fleet::readDesiredBody(body, desired))
        return refused(handled, Outcome::RefusedNotACommand, QStringLiteral("it is no desired state"));
    handled.version = desired.version;
    const qint64 applied = counters_.appliedDesiredVersion();
    const std::string sum = fleet::desiredSum(desired).toStdString();
    if (desired.version == applied) {
        // This board has it: it comes again at every connection. Another
        // state under the same VERSION is no state the board took.
        const std::string had = counters_.appliedDesiredSum();
        if (had.empty() || had == sum)
            return std::nullopt;
        return refused(handled, Outcome::RefusedVersionReused,
                       QStringLiteral("VERSION %1 was applied with other slots").arg(desired.version));
    }
    if (desired.version < applied)
        return refused(handled, Outcome::RefusedStaleVersion,
                       QStringLiteral("VERSION %1 is below %2, the one applied").arg(desired.version).arg(applied));
    // Before the slots: a slot written now is compiled with them.
    if (zones_)
        zones_->chooseExceptions(desired.exceptions);
    for (int slot : {1, 2}) {
        const std::optional<SlotValues> &values = slot == 1 ? desired.slot1 : desired.slot2;
        if (!values)
            continue;
        if (!store_.canWriteSchedule(slot)) {
            handled.result.outcome = Outcome::IgnoredNoLibrary;
            return handled;
        }
        // Its TZ (or the board's own zone) for the hours of this slot.
        if (!desired.tz.isEmpty() && (!zones_ || !zones_->chooseZone(slot, desired.tz.toStdString())))
            return refused(handled, Outcome::RefusedUnknownZone,
                           QStringLiteral("this board does not know the time zone %1").arg(fleet::safeBoardText(desired.tz, 64)));
        const ScheduleRecord wanted = fleet::requestedSchedule(*values);
        ScheduleRecord held {};
        // A write costs six SMBus bytes: none when the board holds it already.
        if (store_.readSchedule(slot, held) && fleet::sameRecord(held, wanted)) {
            if (zones_)
                zones_->forgetChoice(slot);
            continue;
        }
        handled.writtenSlots << slot;
        handled.result = writeSlot(store_, display_, slot, wanted);
        if (handled.result.outcome != Outcome::Applied)
            return handled; // not remembered: the next connection tries again
    }
    // After the writes: a crash before this line applies the same state again.
    counters_.setAppliedDesired(desired.version, sum);
    handled.result.outcome = Outcome::Applied;
    return handled;
}
