#include "sender_view.h"

#include "board_state.h"
#include "signed_envelope.h"
#include "state_topic.h"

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
        TopicView &v = views_[t];
        if (topic == desiredTopic(t)) {
            v.desiredPayload = payload;
            v.highestVersion = std::max(v.highestVersion, claimedDesiredVersion(payload));
            continue;
        }
        BoardState s;
        if (boardOfStateTopic(t, topic).isEmpty() || !readBoardState(payload, s))
            continue;
        v.highestVersion = std::max(v.highestVersion, s.desiredVersion);
        v.highestSeq = std::max(v.highestSeq, s.signedSeq);
    }
}

qint64 nextCounter(qint64 nowMs, qint64 highestSeen)
{
    return std::max(nowMs, highestSeen + 1);
}

DesiredBuild buildDesired(const QString &topic, const TopicView &view, const QByteArray &key, int slot,
                          const SlotValues &values, qint64 nowMs, QByteArray &payload, qint64 &version)
{
    const QString onTopic = desiredTopic(topic);
    DesiredState state;
    if (!view.desiredPayload.isEmpty()) {
        QByteArray body;
        if (openEnvelope(onTopic, view.desiredPayload, key, body) != EnvelopeCheck::Valid
            || !readDesiredBody(body, state))
            return DesiredBuild::RetainedDoesNotVerify;
    }
    (slot == 1 ? state.slot1 : state.slot2) = values;
    state.version = nextCounter(nowMs, std::max(view.highestVersion, state.version));
    payload = sealEnvelope(onTopic, desiredBody(state), key);
    version = state.version;
    return DesiredBuild::Built;
}

qint64 claimedDesiredVersion(const QByteArray &payload)
{
    QByteArray body;
    DesiredState state;
    return unverifiedBody(payload, body) && readDesiredBody(body, state) ? state.version : 0;
}

} // namespace fleet
