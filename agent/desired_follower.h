#pragma once
// The board's side of the desired state on <TopicToken>/desired: checks its
// signature and that its VERSION is above the last one this board applied,
// writes only the slots the controller does not already hold, and remembers
// the VERSION once they are written. The retained message is the catch-up of
// a board that was off; one the board already applied changes nothing.
#include "command_handler.h"
#include "command_targets.h"

#include <QByteArray>
#include <QString>
#include <optional>

class DesiredFollower {
public:
    // key: fleet::signingKey of the password and topic token (none: no password).
    // zones: where a desired state's TZ goes (none: a state with TZ is refused).
    DesiredFollower(const QString &topicToken, const QByteArray &key, ScheduleStore &store, ScheduleDisplay &display,
                    TakenCounters &counters, ZoneChoice *zones = nullptr);

    QString topic() const { return topic_; }
    // A message on topic(). Nothing for an empty one (the retained state was
    // cleared: the board keeps what it holds) or for the state the board
    // already applied; else what became of it (the same VERSION with other
    // content is refused, and said).
    std::optional<HandledCommand> receive(const QByteArray &payload);

private:
    HandledCommand refused(HandledCommand handled, fleet::Outcome outcome, const QString &why) const;

    QString topic_;
    QByteArray key_;
    ScheduleStore &store_;
    ScheduleDisplay &display_;
    TakenCounters &counters_;
    ZoneChoice *zones_;
};
