#pragma once
// The exceptions of a desired state ("EXCEPTIONS") as its BODY carries them:
//   [{"FROM":"2027-12-24","TO":"2027-12-26","CLOSED":true,"NOTE":"Christmas"},
//    {"FROM":"2027-12-31","TO":"2027-12-31","SLOT1":{"ON":"08:00","OFF":"14:00"}}]
// a slot's "ON" or "OFF" null where that edge does not fire on those days.
#include "calendar_exceptions.h"

#include <QJsonArray>
#include <QString>

namespace fleet {

QJsonArray exceptionsJson(const halden::calendar::Exceptions &list);
// False, and why in `why`, when the value is no list of exceptions the
// boards can follow (calendar::problemOf's rules, and the shape above).
bool readExceptions(const QJsonValue &value, halden::calendar::Exceptions &list, QString *why = nullptr);

// One line per entry, for a terminal: "2027-12-24..2027-12-26 closed (Christmas)",
// "2027-12-31 slot 1 08:00-14:00"; notes made safe to print.
QString exceptionText(const halden::calendar::Exception &e);

} // namespace fleet
