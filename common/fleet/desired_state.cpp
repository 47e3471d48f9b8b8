/*
 * Writes a desired state as a compact JSON body and reads one back, checking its version, time
 * zone and exceptions, and derives a short hash of the body and the schedule record a slot's
 * values make. Slot objects have one member per field of halden::slot::kFields, named by
 * halden::slot::name, both when written and when read.
 */
#include "desired_state.h"

#include "desired_exceptions.h"

#include "json_names.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace fleet {

namespace {

const QString kVersion = QStringLiteral("VERSION");
const QString kSlot1 = QStringLiteral("SLOT1");
const QString kSlot2 = QStringLiteral("SLOT2");
const QString kTz = QStringLiteral("TZ");
const QString kExceptions = QStringLiteral("EXCEPTIONS");

QJsonObject slotObject(const SlotValues &s)
{
    QJsonObject o;
    for (const halden::slot::Field field : halden::slot::kFields)
        o.insert(QLatin1String(halden::slot::name(field)), halden::slot::value(s, field));
    return o;
}

SlotValues slotValues(const CommandReader &fields)
{
    SlotValues s;
    for (const halden::slot::Field field : halden::slot::kFields)
        halden::slot::set(s, field, fields.number(QLatin1String(halden::slot::name(field))));
    return s;
}

std::optional<SlotValues> slotFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return slotValues(CommandReader(value.toObject()));
}

} // namespace

bool isZoneName(const QString &name)
{
    // Zone names are ASCII letters, digits and "/", "_", "-", "+", at most kMaxZoneName long:
    // "Europe/Berlin" and "Etc/GMT+2" pass, a space or an accented letter fails.
    if (name.isEmpty() || name.size() > kMaxZoneName)
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('/') && c != QLatin1Char('_')
            && c != QLatin1Char('-') && c != QLatin1Char('+'))
            return false;
    return true;
}

QString desiredTopic(const QString &topicToken)
{
    return topicToken + QStringLiteral("/desired");
}

QByteArray desiredSum(const DesiredState &state)
{
    // The first 16 hex characters (8 bytes) of the body's SHA-256; QJsonObject keeps its keys
    // sorted, so the same state gives the same body and sum.
    return QCryptographicHash::hash(desiredBody(state), QCryptographicHash::Sha256).toHex().left(16);
}

QByteArray desiredBody(const DesiredState &state)
{
    QJsonObject o;
    o.insert(kVersion, double(state.version));
    if (state.slot1)
        o.insert(kSlot1, slotObject(*state.slot1));
    if (state.slot2)
        o.insert(kSlot2, slotObject(*state.slot2));
    if (!state.tz.isEmpty())
        o.insert(kTz, state.tz);
    if (!state.exceptions.empty())
        o.insert(kExceptions, exceptionsJson(state.exceptions));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool readDesiredBody(const QByteArray &body, DesiredState &state, QString *why)
{
    // A body naming one member twice is refused before it is parsed, whatever the two values are.
    if (hasDuplicateName(body))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    DesiredState s;
    s.version = CommandReader(o).counter(kVersion);
    // A VERSION that the reader takes as 0 is refused: a state must carry a version.
    if (s.version == 0)
        return false;
    // A slot that is absent or not an object is left empty rather than refused.
    s.slot1 = slotFrom(o.value(kSlot1));
    s.slot2 = slotFrom(o.value(kSlot2));
    // A present TZ must be a zone name; a non-string TZ reads as empty text and fails that check.
    if (o.contains(kTz)) {
        s.tz = o.value(kTz).toString();
        if (!isZoneName(s.tz))
            return false;
    }
    // Only this refusal fills `why`; the others return false and leave it untouched.
    if (o.contains(kExceptions) && !readExceptions(o.value(kExceptions), s.exceptions, why))
        return false;
    // `state` is replaced only once every check above has passed.
    state = s;
    return true;
}

ScheduleRecord requestedSchedule(const CommandReader &fields)
{
    // No range checks: the controller receives the low eight bits as sent.
    return halden::slot::record(slotValues(fields));
}

bool sameRecord(const ScheduleRecord &a, const ScheduleRecord &b)
{
    return halden::slot::same(a, b);
}

// The same record as above, built from slot values already held rather than from a command's
// fields.
ScheduleRecord requestedSchedule(const SlotValues &slot)
{
    return halden::slot::record(slot);
}

} // namespace fleet
