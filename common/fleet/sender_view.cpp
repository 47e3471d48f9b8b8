#include "sender_view.h"

#include "board_state.h"
#include "signed_envelope.h"
#include "signed_state.h"
#include "state_topic.h"

#include <QRandomGenerator>

#include <algorithm>

namespace fleet {

SenderView::SenderView(const QStringList &topics) : topics_(topics) {}

QStringList SenderView::filters() const
{
    QStringList filters;
    for (const QString &t : topics_)
        filters << desiredTopic(t) << stateFilter(t);
    return filters;
}

void SenderView::take(const QString &topic, const QByteArray &payload)
{
    for (const QString &t : topics_) {
        if (topic == desiredTopic(t)) {
            held_[t].desired = payload;
            continue;
        }
        const QString board = boardOfStateTopic(t, topic);
        if (board.isEmpty())
            continue;
        // An empty message clears the retained state: the board is gone.
        if (payload.isEmpty())
            held_[t].states.remove(board);
        else
            held_[t].states.insert(board, payload);
    }
}

TopicView SenderView::view(const QString &topic, const QByteArray &key) const
{
    TopicView v;
    const Held held = held_.value(topic);
    v.desiredPayload = held.desired;
    for (auto it = held.states.begin(); it != held.states.end(); ++it) {
        BoardState s;
        if (checkState(stateTopic(topic, it.key()), it.value(), key) != StateCheck::Valid
            || !readBoardState(it.value(), s) || s.board != it.key()) {
            ++v.unverifiedStates;
            continue;
        }
        ++v.verifiedBoards;
        v.highestApplied = std::max(v.highestApplied, s.desiredVersion);
        v.highestSeq = std::max(v.highestSeq, s.signedSeq);
    }
    return v;
}

qint64 nextCounter(qint64 nowMs, qint64 highestSeen, quint32 senderBits)
{
    const qint64 step = std::max(nowMs / 1000, (std::max<qint64>(highestSeen, 0) >> kSenderBits) + 1);
    if (step > (kMaxCounter >> kSenderBits))
        return 0;
    return (step << kSenderBits) | qint64(senderBits & ((1u << kSenderBits) - 1));
}

qint64 nextCounter(qint64 nowMs, qint64 highestSeen)
{
    return nextCounter(nowMs, highestSeen, QRandomGenerator::system()->generate());
}

DesiredBuild buildDesired(const QString &topic, const TopicView &view, const QByteArray &key, const DesiredEdit &edit,
                          QByteArray &payload, qint64 &version)
{
    const QString onTopic = desiredTopic(topic);
    DesiredState state;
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
    (edit.slot == 1 ? state.slot1 : state.slot2) = edit.values;
    if (edit.tz)
        state.tz = *edit.tz;
    state.version = nextCounter(edit.nowMs, std::max({view.highestApplied, state.version, edit.above}));
    if (state.version == 0)
        return DesiredBuild::NoCounterLeft;
    payload = sealEnvelope(onTopic, desiredBody(state), key);
    version = state.version;
    return DesiredBuild::Built;
}

std::optional<SlotValues> retainedDesiredSlot(const QString &topic, const TopicView &view, const QByteArray &key,
                                              int slot)
{
    QByteArray body;
    DesiredState state;
    if (view.desiredPayload.isEmpty()
        || openEnvelope(desiredTopic(topic), view.desiredPayload, key, body) != EnvelopeCheck::Valid
        || !readDesiredBody(body, state))
        return std::nullopt;
    return slot == 1 ? state.slot1 : state.slot2;
}

qint64 claimedDesiredVersion(const QByteArray &payload)
{
    QByteArray body;
    DesiredState state;
    return unverifiedBody(payload, body) && readDesiredBody(body, state) ? state.version : 0;
}

} // namespace fleet
