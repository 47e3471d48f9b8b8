#pragma once
// What a sender (brimlet-send, Brimlet) knows of a topic before it sends a
// desired state or a signed command: the desired state retained there and
// the highest VERSION and SEQ the boards under it report. From that, the
// next VERSION or SEQ, which never runs backwards: the sender's clock in
// milliseconds, or one above the highest seen when that is ahead (a second
// operator's desktop, a clock that is behind).
#include "desired_state.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace fleet {

struct TopicView {
    QByteArray desiredPayload;  // the retained envelope; empty when there is none
    qint64 highestVersion = 0;  // of the retained desired state and the boards' DESIRED_VERSION
    qint64 highestSeq = 0;      // of the boards' SIGNED_SEQ
};

class SenderView {
public:
    explicit SenderView(const QStringList &topics);

    // The filters to read: <topic>/desired and <topic>/state/+ for each topic.
    QStringList filters() const;
    // A message on one of them.
    void take(const QString &topic, const QByteArray &payload);
    TopicView view(const QString &topic) const { return views_.value(topic); }

private:
    QStringList topics_;
    QMap<QString, TopicView> views_;
};

qint64 nextCounter(qint64 nowMs, qint64 highestSeen);

enum class DesiredBuild {
    Built,
    RetainedDoesNotVerify, // the retained state is not signed with this key: nothing is built on it
};

// The desired state for `topic` with one slot set (the other as the retained
// state has it, or absent), sealed for <topic>/desired; `version` gets its
// VERSION.
DesiredBuild buildDesired(const QString &topic, const TopicView &view, const QByteArray &key, int slot,
                          const SlotValues &values, qint64 nowMs, QByteArray &payload, qint64 &version);

// The VERSION a retained desired state says it has, without checking its
// signature (the fleet view has no password); 0 when it says none.
qint64 claimedDesiredVersion(const QByteArray &payload);

} // namespace fleet
