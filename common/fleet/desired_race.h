#pragma once
// Two operators setting a topic's desired state at once: each builds on the
// retained state it read and publishes a whole new one, and the broker keeps
// the last; the other's change is lost without a word. A sender watches the
// desired topic from its read to a while after its own message came back,
// and tells from what it saw whether its state is the one the boards follow.
// The broker hands every subscriber the messages of one topic in one order.
#include <QByteArray>
#include <QtGlobal>

namespace fleet {

class DesiredRace {
public:
    // builtOn: the retained state the new one was built on ("" for none);
    // ours: the state published.
    DesiredRace(const QByteArray &builtOn, const QByteArray &ours) : builtOn_(builtOn), ours_(ours) {}

    // What the subscription handed first: the retained state now.
    void retained(const QByteArray &payload);
    // A message on the topic after that (ours coming back, or another's).
    void take(const QByteArray &payload);

    enum class Verdict {
        Ours,           // ours came back and nothing else came in
        NotSeenYet,     // ours has not come back
        ChangedBefore,  // another state was retained between the read and the publish: ours replaced it
        ReplacedAfter,  // another state came after ours: it is what the boards follow
    };
    Verdict verdict() const;
    // The other state (for its VERSION), where the verdict names one.
    QByteArray other() const { return other_; }
    bool ownSeen() const { return ownSeen_; }

private:
    QByteArray builtOn_, ours_, other_;
    bool ownSeen_ = false;
    bool changedBefore_ = false;
    bool replacedAfter_ = false;
};

} // namespace fleet
