/*
 * A sender's view over a FleetModel. view() sums up a topic's boards as checked with the sender's
 * own key. buildDesired uses that summary to open the retained desired state, apply one edit,
 * choose a VERSION above everything seen and seal the new body. nextCounter makes those VERSION
 * numbers by putting a time-based step above random low sender bits; retainedDesired and
 * retainedDesiredSlot read the retained state back.
 */
#include "sender_view.h"

#include "board_state.h"
#include "signed_envelope.h"
#include "signed_state.h"
#include "state_topic.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

namespace fleet {

SenderView::SenderView(const QStringList &topics) : model_(topics) {}

QStringList SenderView::filters() const
{
    return model_.filters();
}

void SenderView::take(const QString &topic, const QByteArray &payload)
{
    // Stamped with the current wall-clock second, since the caller gives no time.
    model_.take(topic, payload, QDateTime::currentSecsSinceEpoch());
}

TopicView SenderView::view(const QString &topic, const QByteArray &key) const
{
    TopicView v;
    v.desiredPayload = model_.desiredPayload(topic);
    // A board whose state is unreadable or not Valid under the sender's key only raises
    // unverifiedStates; it never raises highestApplied or highestSeq.
    for (const FleetBoard &b : model_.boards()) {
        if (b.topic != topic)
            continue;
        // Checked here with the sender's key, whatever the model was told.
        if (!b.readable || checkState(stateTopic(topic, b.state.board), b.text, key) != StateCheck::Valid) {
            ++v.unverifiedStates;
            continue;
        }
        ++v.verifiedBoards;
        v.highestApplied = std::max(v.highestApplied, b.state.desiredVersion);
        v.highestSeq = std::max(v.highestSeq, b.state.signedSeq);
    }
    return v;
}

qint64 nextCounter(qint64 nowMs, qint64 highestSeen, quint32 senderBits)
{
    // The step is the later of the current second and one above the step of the highest counter
    // seen, whose low kSenderBits are sender bits; a negative highest counts as 0. If that step
    // seen is already this second, the next counter takes the following step. A step past
    // kMaxCounter >> kSenderBits gives 0, which callers read as no counter left.
    const qint64 step = std::max(nowMs / 1000, (std::max<qint64>(highestSeen, 0) >> kSenderBits) + 1);
    if (step > (kMaxCounter >> kSenderBits))
        return 0;
    return (step << kSenderBits) | qint64(senderBits & ((1u << kSenderBits) - 1));
}

qint64 nextCounter(qint64 nowMs, qint64 highestSeen)
{
    // Fresh sender bits come from the system generator on each call; the other overload keeps only
    // the low kSenderBits.
    return nextCounter(nowMs, highestSeen, QRandomGenerator::system()->generate());
}

DesiredBuild buildDesired(const QString &topic, const TopicView &view, const QByteArray &key, const DesiredEdit &edit,
                          QByteArray &payload, qint64 &version, QString *why)
{
    const QString onTopic = desiredTopic(topic);
    DesiredState state;
    // A retained state that does not open with the key or does not read is refused unless
    // replaceUnverified, which starts from an empty state. A verified one older than the highest
    // VERSION applied is refused too. Only the edited slot is replaced, so the other one is kept.
    if (!view.desiredPayload.isEmpty()) {
        QByteArray body;
        if (openEnvelope(onTopic, view.desiredPayload, key, body) != EnvelopeCheck::Valid
            || !readDesiredBody(body, state)) {
            if (!edit.replaceUnverified)
                return DesiredBuild::RetainedDoesNotVerify;
            state = DesiredState();
        } else if (state.version < view.highestApplied) {
            // An older state put back as the retained message: its other
            // slot is not what the boards were last told.
            return DesiredBuild::RetainedIsOlder;
        }
    }
    if (edit.slot == 1 || edit.slot == 2)
        (edit.slot == 1 ? state.slot1 : state.slot2) = edit.values;
    if (edit.removeException) {
        // An exception is found by its first day; only the first match is erased. Removal runs
        // before the addition, so one edit can swap an entry for another that starts on the same
        // day.
        const auto found = std::find_if(state.exceptions.begin(), state.exceptions.end(), [&](const auto &e) {
            return e.fromDay() == halden::civil::daysFromDate(*edit.removeException);
        });
        if (found == state.exceptions.end())
            return DesiredBuild::NoSuchException;
        state.exceptions.erase(found);
    }
    if (edit.addException) {
        state.exceptions.push_back(*edit.addException);
        // A stable sort keeps entries that start on the same day in their order. problemOf then
        // judges the whole list, and refusing it leaves payload and version untouched.
        std::stable_sort(state.exceptions.begin(), state.exceptions.end(),
                         [](const auto &a, const auto &b) { return a.fromDay() < b.fromDay(); });
        const std::string problem = halden::calendar::problemOf(state.exceptions);
        if (!problem.empty()) {
            if (why)
                *why = QString::fromStdString(problem);
            return DesiredBuild::ExceptionsRefused;
        }
    }
    if (edit.tz)
        state.tz = *edit.tz;
    // Above the highest VERSION applied, the retained VERSION and edit.above. For example, with
    // retained 5, applied 7 and above 0, the counter starts from 7.
    state.version = nextCounter(edit.nowMs, std::max({view.highestApplied, state.version, edit.above}));
    if (state.version == 0)
        return DesiredBuild::NoCounterLeft;
    payload = sealEnvelope(onTopic, desiredBody(state), key);
    version = state.version;
    return DesiredBuild::Built;
}

std::optional<DesiredState> retainedDesired(const QString &topic, const TopicView &view, const QByteArray &key)
{
    QByteArray body;
    DesiredState state;
    // Empty when nothing is retained, the envelope does not open with the key, or the body does
    // not read.
    if (view.desiredPayload.isEmpty()
        || openEnvelope(desiredTopic(topic), view.desiredPayload, key, body) != EnvelopeCheck::Valid
        || !readDesiredBody(body, state))
        return std::nullopt;
    return state;
}

std::optional<SlotValues> retainedDesiredSlot(const QString &topic, const TopicView &view, const QByteArray &key,
                                              int slot)
{
    const std::optional<DesiredState> state = retainedDesired(topic, view, key);
    if (!state)
        return std::nullopt;
    // Also empty when the state leaves that slot out.
    return slot == 1 ? state->slot1 : state->slot2;
}

qint64 claimedDesiredVersion(const QByteArray &payload)
{
    QByteArray body;
    DesiredState state;
    // The VERSION the body claims, read without verifying the envelope; 0 when the body cannot be
    // read. takeDesired keeps it for desired states that do not verify.
    return unverifiedBody(payload, body) && readDesiredBody(body, state) ? state.version : 0;
}

} // namespace fleet
