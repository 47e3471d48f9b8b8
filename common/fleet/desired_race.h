#pragma once
// Two operators setting a topic's desired state at once: each builds on the
// retained state it read and publishes a whole new one, and the broker keeps
// the last; the other's change is lost without a word. A sender watches the
// desired topic from its read to a while after its own message came back,
// and tells from what it saw whether its state is the one the boards follow.
// The broker hands every subscriber the messages of one topic in one order.
#include <QByteArray>
#include <QtGlobal>

#include <functional>

namespace fleet {

class DesiredRace {
public:
    // builtOn: the retained state the new one was built on ("" for none);
    // ours: the state published.
    DesiredRace(const QByteArray &builtOn, const QByteArray &ours) : builtOn_(builtOn), ours_(ours) {}

    // A state of this sender's own sent before this one (sent again on top
    // of another's): seen retained or coming back late, it is no other's.
    void alsoOurs(const QByteArray &earlier) { earlier_ = earlier; }
    // Tells whether a later state carries this one's change (checked with
    // the key): one that does keeps it.
    void keptBy(std::function<bool(const QByteArray &)> carries) { carries_ = std::move(carries); }

    // What the subscription handed first: the retained state now.
    void retained(const QByteArray &payload);
    // A message on the topic after that (ours coming back, or another's).
    void take(const QByteArray &payload);

    enum class Verdict {
        Ours,           // ours came back and nothing else came in
        NotSeenYet,     // ours has not come back
        ChangedBefore,  // another state was retained between the read and the publish: ours replaced it
        ReplacedAfter,  // another state came after ours: it is what the boards follow
        KeptInLater,    // another state came after ours, with our change in it
    };
    Verdict verdict() const;
    // The other state (for its VERSION), where the verdict names one.
    QByteArray other() const { return other_; }
    bool ownSeen() const { return ownSeen_; }
    // Replaced after ours by a state without our change: its sender built it
    // without seeing ours and (if it watches as this one does) builds on ours
    // and sends again. Worth waiting for a while.
    bool replacedByAnUnseeingSender() const;

private:
    QByteArray builtOn_, ours_, other_, earlier_;
    std::function<bool(const QByteArray &)> carries_;
    bool ownSeen_ = false;
    bool changedBefore_ = false;
    bool replacedAfter_ = false;
};

} // namespace fleet
