#pragma once
// What a sender (brimlet-send, Brimlet) knows of a topic before it sends a
// desired state or a signed command: the desired state retained there and
// the highest VERSION and SEQ the boards under it report, counting only
// states that verify under the sender's key (anyone may publish a state).
// From that, the next VERSION or SEQ, which never runs backwards and does not
// collide with another sender's: the sender's clock in seconds above twenty
// bits of its own, or the step above the highest seen when that is ahead (a
// second operator's desktop, a clock that is behind).
#include "desired_state.h"
#include "fleet_model.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace fleet {

struct TopicView {
    QByteArray desiredPayload;  // the retained envelope; empty when there is none
    qint64 highestApplied = 0;  // the highest DESIRED_VERSION that verified states report
    qint64 highestSeq = 0;      // the highest SIGNED_SEQ that verified states report
    int verifiedBoards = 0;     // boards whose state verified
    int unverifiedStates = 0;   // states that did not (not signed, another key, unreadable)
};

class SenderView {
public:
    explicit SenderView(const QStringList &topics);

    // The filters to read: <topic>/desired and <topic>/state/+ for each topic.
    QStringList filters() const;
    // A message on one of them.
    void take(const QString &topic, const QByteArray &payload);
    // The topic as the retained messages tell it, checked with `key`.
    TopicView view(const QString &topic, const QByteArray &key) const;
    const FleetModel &model() const { return model_; }

private:
    FleetModel model_; // the fleet's one store: the desired state and each board's last state
};

// Twenty low bits of every counter are the sender's own (random), so two
// senders in the same second do not make the same one.
constexpr int kSenderBits = 20;

// A counter above highestSeen, from the clock; 0 when none up to kMaxCounter
// is left (a counter that high was never made by a sender).
qint64 nextCounter(qint64 nowMs, qint64 highestSeen, quint32 senderBits);
qint64 nextCounter(qint64 nowMs, qint64 highestSeen);

enum class DesiredBuild {
    Built,
    RetainedDoesNotVerify, // the retained state is not signed with this key: nothing is built on it
    RetainedIsOlder,       // boards applied a later VERSION than the retained one: building on it rolls back
    NoCounterLeft,         // the boards report a VERSION no sender makes
    ExceptionsRefused,     // the exceptions as changed are no list a board follows (why: in `why`)
    NoSuchException,       // nothing to remove starts on that date
};

struct DesiredEdit {
    int slot = 1;  // 0: the slots stay as retained
    SlotValues values;
    // An exception to add (kept in date order), or the date the one to
    // remove starts on.
    std::optional<halden::calendar::Exception> addException;
    std::optional<halden::civil::Date> removeException;
    qint64 nowMs = 0;
    // Build on nothing when the retained state does not verify (asked for
    // explicitly: the state there is not this key's).
    bool replaceUnverified = false;
    // The VERSION must be above this too (a state of one's own that another
    // sender's replaced: the next one goes above both).
    qint64 above = 0;
    // The state's TZ: set to this ("" takes it out); none: as retained.
    std::optional<QString> tz;
};

// The desired state for `topic` with one slot set (the other as the retained
// state has it, or absent) and its exceptions changed as asked (the others
// kept), sealed for <topic>/desired; `version` gets its VERSION.
DesiredBuild buildDesired(const QString &topic, const TopicView &view, const QByteArray &key, const DesiredEdit &edit,
                          QByteArray &payload, qint64 &version, QString *why = nullptr);

// The slot as the topic's retained desired state holds it, where that state
// verifies under `key` and has the slot: what a change of some of its fields
// builds on, so that the fields not given stay as the fleet has them.
std::optional<SlotValues> retainedDesiredSlot(const QString &topic, const TopicView &view, const QByteArray &key,
                                              int slot);

// The retained desired state that verifies under `key`, if any.
std::optional<DesiredState> retainedDesired(const QString &topic, const TopicView &view, const QByteArray &key);

// The VERSION a retained desired state says it has, without checking its
// signature (the fleet view has no password); 0 when it says none.
qint64 claimedDesiredVersion(const QByteArray &payload);

} // namespace fleet
