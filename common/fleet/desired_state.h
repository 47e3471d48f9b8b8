#pragma once
// The desired state of the boards under one topic, retained (QoS 1) on
// <TopicToken>/desired inside a signed envelope, so that a board that was
// off catches up when it connects. Its BODY:
//   {"SLOT1":{...},"SLOT2":{...},"TZ":"Europe/Berlin","VERSION":N,"EXCEPTIONS":[...]}
// with the command texts' field names in each slot; a slot left out means
// "leave it as it is". And the record a slot's fields ask for, by the rules
// a schedule command is read with: one mapping for both.
#include "calendar_exceptions.h"
#include "command_message.h"
#include "orvel.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace fleet {

struct DesiredState {
    qint64 version = 0;
    std::optional<SlotValues> slot1, slot2;
    // "TZ": the slots' hours are wall-clock time in this IANA zone ("": the
    // board's own TimeZone, or hours as given).
    QString tz;
    // "EXCEPTIONS" (desired_exceptions.h): holidays, closures and special
    // hours in the slots' zone; none: the key is left out.
    halden::calendar::Exceptions exceptions;
};
// A zone name is a short path of letters, digits and "/_-+".
constexpr int kMaxZoneName = 64;
bool isZoneName(const QString &name);

QString desiredTopic(const QString &topicToken);

// A short fingerprint of what a desired state asks for (hex): a board that
// applied VERSION N knows another state under N when it sees one.
QByteArray desiredSum(const DesiredState &state);

// The compact BODY text.
QByteArray desiredBody(const DesiredState &state);
// False when the text is no desired state (not JSON, no VERSION from 1 up,
// exceptions the boards cannot follow: why in `why`). A slot that is there
// but no object reads as absent.
bool readDesiredBody(const QByteArray &body, DesiredState &state, QString *why = nullptr);

// The record a schedule command's fields (or a desired slot's) ask for:
// enables from non-zero numbers, the days' low seven bits, the times' low
// eight bits; missing or unreadable fields are 0.
ScheduleRecord requestedSchedule(const CommandReader &fields);
// The same for values composed on the sender's side.
ScheduleRecord requestedSchedule(const SlotValues &slot);
// Two records of the same six bytes: what a board holds against what a
// desired slot asks for.
bool sameRecord(const ScheduleRecord &a, const ScheduleRecord &b);

} // namespace fleet
