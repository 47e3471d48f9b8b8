/*
 * Sets three flags from the messages seen on the desired topic and derives the verdict from them;
 * a replacement after ours outranks a change before it.
 */
#include "desired_race.h"

namespace fleet {

void DesiredRace::retained(const QByteArray &payload)
{
    if (payload == ours_) {
        ownSeen_ = true;
        return;
    }
    // The retained state counts as another's change only when it is neither the state ours was
    // built on nor an earlier one of ours.
    if (payload != builtOn_ && (earlier_.isEmpty() || payload != earlier_)) {
        changedBefore_ = true;
        other_ = payload;
    }
}

void DesiredRace::take(const QByteArray &payload)
{
    if (payload == ours_) {
        ownSeen_ = true;
        return;
    }
    // A late copy of our earlier state changes nothing.
    if (!earlier_.isEmpty() && payload == earlier_)
        return;
    // An empty message clears the state: as much a change as another's.
    if (ownSeen_) {
        replacedAfter_ = true;
    } else {
        changedBefore_ = true;
    }
    other_ = payload;
}

bool DesiredRace::replacedByAnUnseeingSender() const
{
    return verdict() == Verdict::ReplacedAfter;
}

DesiredRace::Verdict DesiredRace::verdict() const
{
    if (replacedAfter_)
        return carries_ && carries_(other_) ? Verdict::KeptInLater : Verdict::ReplacedAfter;
    if (changedBefore_)
        return Verdict::ChangedBefore;
    return ownSeen_ ? Verdict::Ours : Verdict::NotSeenYet;
}

} // namespace fleet
