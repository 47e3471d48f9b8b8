#include "state_reporter.h"

#include "board_condition.h"
#include "board_time.h"
#include "clock_keeper.h"
#include "slot_planner.h"
#include "wall_clock.h"
#include "qmqtt_client.h"
#include "qmqtt_message.h"
#include "signed_state.h"
#include "state_topic.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>

#ifndef HALDEN_VERSION
#define HALDEN_VERSION "0"
#endif

namespace {

const quint8 kStateQos = 1;
// Anyone may publish on the state topic: remember only so many other machines.
const int kMaxSharedWith = 8;
// How long Quit waits for the broker to take the offline state.
const int kOfflineAckWaitMs = 2000;

qint64 hostNow()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString momentText(const std::optional<std::time_t> &t)
{
    return t ? QString::fromStdString(halden::formatMoment(*t, false)) : QString();
}

} // namespace

StateReporter::StateReporter(QMQTT::Client &link, AgentMemory &memory, ScheduleStore &store,
                             const Setup &setup, QObject *parent)
    : QObject(parent)
    , link_(link)
    , memory_(memory)
    , store_(store)
    , topic_(fleet::stateTopic(setup.topicToken, setup.board))
    , key_(setup.key)
    , soon_(new QTimer(this))
{
    state_.board = setup.board;
    state_.online = true;
    state_.host = setup.host;
    state_.boot = setup.boot;
    state_.agent = QStringLiteral("Tamsel " HALDEN_VERSION);
    state_.since = fleet::utcText(hostNow());
    state_.orvl = state_.edid = QStringLiteral("No");

    // Many commands handled in one go (a flood) give one state, not one each.
    soon_->setSingleShot(true);
    soon_->setInterval(0);
    connect(soon_, &QTimer::timeout, this, &StateReporter::publishNow);

    link_.setWillQos(kStateQos);
    setWill();
    connect(&link_, &QMQTT::Client::connected, this, &StateReporter::onConnected);
    // Each connection's will says about when that connection came up: made
    // at its attempt, not when the last one dropped (which, after an outage,
    // would name the outage).
    connect(&link_, &QMQTT::Client::connecting, this, &StateReporter::setWill);
}

void StateReporter::setCounters(bool followsDesired, qint64 desiredVersion, qint64 signedSeq)
{
    const bool willChanges = followsDesired != state_.followsDesired || desiredVersion != state_.desiredVersion
        || signedSeq != state_.signedSeq;
    state_.followsDesired = followsDesired;
    state_.desiredVersion = desiredVersion;
    state_.signedSeq = signedSeq;
    // For the next connection: a CONNECT carries the will it had then.
    if (willChanges)
        setWill();
}

void StateReporter::setAvailability(bool orvel, bool edid)
{
    const QString o = orvel ? QStringLiteral("Yes") : QStringLiteral("No");
    const QString e = edid ? QStringLiteral("Yes") : QStringLiteral("No");
    if (o == state_.orvl && e == state_.edid)
        return;
    state_.orvl = o;
    state_.edid = e;
    publishSoon();
}

void StateReporter::setSlot(int slot, const fleet::SlotState &state)
{
    (slot == 1 ? state_.slot1 : state_.slot2) = state;
}

void StateReporter::commandHandled(const HandledCommand &handled, const QString &id)
{
    for (int slot : handled.writtenSlots) {
        // What the board holds now, not what was asked for.
        fleet::SlotState held;
        held.known = store_.readSchedule(slot, held.record);
        setSlot(slot, held);
    }
    state_.hasLast = true;
    state_.last.cmd = handled.cmd;
    state_.last.id = id;
    state_.last.seq = memory_.nextSeq();
    state_.last.at = fleet::utcText(hostNow());
    state_.last.result = fleet::resultText(handled.result);
    state_.last.version = handled.version;
    publishSoon();
}

void StateReporter::stateMessage(const QMQTT::Message &message)
{
    fleet::BoardState seen;
    if (offline_ || !fleet::readBoardState(message.payload(), seen))
        return;
    const bool verified = fleet::checkState(topic_, message.payload(), key_) == fleet::StateCheck::Valid;
    if (seen.host == state_.host && verified
        && memory_.raiseFloor(seen.hasLast ? seen.last.seq : 0, seen.signedSeq, seen.desiredVersion)) {
        qDebug().noquote() << "The board's last reported state is ahead of its state file (SEQ" << seen.signedSeq
                           << ", VERSION" << seen.desiredVersion
                           << "): taken as the floor, so no command or desired state is taken again";
        setCounters(state_.followsDesired, memory_.appliedDesiredVersion(), memory_.lastSignedSeq());
        publishSoon();
    }
    // Another machine under this name must prove it has the password: a
    // stranger's text is no reason to tell the operator the name is shared.
    if (seen.host != state_.host && verified) {
        if (!state_.sharedWith.contains(seen.host) && state_.sharedWith.size() < kMaxSharedWith) {
            state_.sharedWith << seen.host;
            qDebug().noquote() << "Another machine (host" << seen.host << ") reports its state as" << state_.board
                               << "on" << topic_ << "; give each board a BoardName of its own";
            // Readers of the retained state learn it too; once per machine,
            // so two agents of one name do not answer each other for ever.
            publishSoon();
        }
        return;
    }
    // A will of an earlier run, or of a connection of this run the broker
    // noticed late, or an offline state nobody proved (a stranger's, put
    // over this board's), stands over the online state: say it again.
    if (!seen.online && (!verified || (seen.host == state_.host && seen.boot <= state_.boot)))
        publishSoon();
}

void StateReporter::goOffline()
{
    if (offline_)
        return;
    offline_ = true;
    soon_->stop();
    if (!link_.isSessionAccepted())
        return; // the will says it, once the broker notices
    const QByteArray text = offlineState(false);
    const quint16 id = link_.publish(QMQTT::Message(0, topic_, text, kStateQos, true, false));
    if (id == 0)
        return;
    // Closed with the broker's acknowledgement still unread, the socket
    // would end with a reset that can cost the DISCONNECT behind it: the
    // will would then fire after this state. So wait for it, briefly.
    QEventLoop wait;
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &wait, &QEventLoop::quit);
    connect(&link_, &QMQTT::Client::disconnected, &wait, &QEventLoop::quit);
    connect(&link_, &QMQTT::Client::published, &wait, [&wait, id](quint16 acknowledged) {
        if (acknowledged == id)
            wait.quit();
    });
    bound.start(kOfflineAckWaitMs);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}

void StateReporter::setWill()
{
    link_.setWill(topic_, offlineState(true), true);
}

QByteArray StateReporter::signedText(const QByteArray &text) const
{
    return fleet::signState(topic_, text, key_);
}

QByteArray StateReporter::offlineState(bool lost) const
{
    // At Quit the state it last published goes with it (a reader who never
    // saw it learns the slots and when the board wakes); the will is fixed
    // at the connection and carries none.
    const bool published = !lost && lastPublished_ > 0 && state_.online;
    return signedText(fleet::offlineText(state_.board, state_.host, state_.boot, fleet::utcText(hostNow()), lost,
                                         state_.followsDesired ? state_.desiredVersion : -1, state_.signedSeq,
                                         lost ? QString() : sleepingUntil(), published ? &state_ : nullptr));
}

// At Quit within a few minutes of a scheduled power-off, the board is going to
// sleep as planned: when it wakes next, by the schedule the state last gave
// (its slots, zones and board clock as of its last publish) and the
// exceptions it follows.
QString StateReporter::sleepingUntil() const
{
    const fleet::ConditionRules rules;
    const qint64 now = hostNow();
    const qint64 published = lastPublished_ > 0 ? lastPublished_ : now;
    // The holidays and closures it follows: a closed day has no power-on.
    const halden::calendar::Exceptions *exceptions = planner_ ? &planner_->exceptions() : nullptr;
    const std::optional<qint64> off =
        fleet::nextScheduled(state_, published, false, now - rules.nearPowerOffS - 1, exceptions);
    if (!off || *off > now + rules.nearPowerOffS)
        return QString();
    const std::optional<qint64> on = fleet::nextScheduled(state_, published, true, now, exceptions);
    return on ? fleet::utcText(*on) : QString();
}

void StateReporter::setTimeKeeping(const ClockKeeper *keeper, SlotPlanner *planner, bool reportClock)
{
    keeper_ = keeper;
    planner_ = planner;
    reportClock_ = reportClock;
}

void StateReporter::onConnected()
{
    publishSoon();
}

void StateReporter::publishSoon()
{
    if (!offline_)
        soon_->start();
}

void StateReporter::publishNow()
{
    if (offline_ || !link_.isSessionAccepted())
        return;
    state_.clock.clear();
    state_.next1 = state_.next2 = fleet::SlotNext();
    // When it was published: a reader learns the board's clock offset from
    // CLOCK against it, however long the state was retained.
    const qint64 published = hostNow();
    state_.at = fleet::utcText(published);
    // The board's clock as the keeper last read it (none without the library).
    const ClockKeeper::Report r = keeper_ ? keeper_->report() : ClockKeeper::Report();
    const bool clockKnown = r.known;
    const qint64 clockOffset = r.offset;
    if (keeper_ && reportClock_) {
        state_.hasClockSkew = r.skew.has_value();
        state_.clockSkew = r.skew.value_or(0);
        state_.clockReset = r.reset;
        state_.clockSet = r.lastSet > 0 ? fleet::utcText(r.lastSet) : QString();
    }
    if (clockKnown)
        state_.clock = QString::fromStdString(
            halden::formatClock(halden::clockFromTime(std::time_t(published + clockOffset))));
    state_.tz.clear();
    if (planner_ && reportClock_)
        state_.tz = planner_->boardZone();
    for (int slot : {1, 2}) {
        const fleet::SlotState &s = slot == 1 ? state_.slot1 : state_.slot2;
        fleet::SlotNext &next = slot == 1 ? state_.next1 : state_.next2;
        const SlotPlanner::Plan plan = planner_ ? planner_->plan(slot) : SlotPlanner::Plan();
        if (!s.known && plan.zone.isEmpty())
            continue;
        // What the controller fires by: the registers as compiled, where
        // the slot is planned.
        const ScheduleRecord registers = plan.zone.isEmpty() ? s.record : plan.registers;
        std::optional<std::time_t> on, off;
        if (clockKnown) {
            const std::time_t now = std::time_t(published + clockOffset);
            const halden::NextEvents events = halden::nextEvents(registers, now);
            on = events.on;
            off = events.off;
            // The board is on while it reports: a power-on register that
            // fires before its next power-off does nothing; the one after
            // that power-off is the one that wakes it.
            if (on && off && *on < *off)
                on = halden::nextFiring(*off + 1, registers.activeDays, registers.onHour, registers.onMinute);
            next.on = momentText(on);
            next.off = momentText(off);
        }
        if (plan.zone.isEmpty())
            continue;
        if (state_.tz.isEmpty() || slot == 1)
            state_.tz = plan.zone;
        next.zone = plan.zone;
        next.hasRegisters = plan.written;
        next.registers = plan.registers;
        next.problem = QString::fromStdString(plan.compiled.problem);
        next.note = QString::fromStdString(plan.compiled.note);
        if (const auto rules = planner_->rules(plan.zone)) {
            // A register fires on a whole minute of the board's clock; an
            // offset of a second or two (read in whole seconds, and within
            // what the keeper allows) moves it by seconds, not to the minute
            // before: the nearest minute is the one meant.
            auto local = [&](const std::optional<std::time_t> &board) {
                if (!board)
                    return QString();
                const int64_t host = int64_t(*board) - clockOffset;
                return QString::fromStdString(halden::wall::isoLocal(*rules, (host + 30) / 60 * 60));
            };
            next.onLocal = local(on);
            next.offLocal = local(off);
        }
    }
    lastPublished_ = published;
    link_.publish(QMQTT::Message(0, topic_, signedText(fleet::stateText(state_)), kStateQos, true, false));
}
