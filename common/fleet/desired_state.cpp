#include "desired_state.h"

#include "json_names.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace fleet {

namespace {

const QString kVersion = QStringLiteral("VERSION");
const QString kSlot1 = QStringLiteral("SLOT1");
const QString kSlot2 = QStringLiteral("SLOT2");

QJsonObject slotObject(const SlotValues &s)
{
    QJsonObject o;
    o.insert(QStringLiteral("ACTIVE_DAY"), int(s.activeDay));
    o.insert(QStringLiteral("PWRON_ENABLE"), s.pwrOnEnable ? 1 : 0);
    o.insert(QStringLiteral("PWRON_HOUR"), int(s.pwrOnHour));
    o.insert(QStringLiteral("PWRON_MINUTE"), int(s.pwrOnMinute));
    o.insert(QStringLiteral("PWROFF_ENABLE"), s.pwrOffEnable ? 1 : 0);
    o.insert(QStringLiteral("PWROFF_HOUR"), int(s.pwrOffHour));
    o.insert(QStringLiteral("PWROFF_MINUTE"), int(s.pwrOffMinute));
    return o;
}

std::optional<SlotValues> slotFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const CommandReader fields(value.toObject());
    SlotValues s;
    s.activeDay = quint16(fields.number(QStringLiteral("ACTIVE_DAY")) & 0xFFFF);
    s.pwrOnEnable = fields.number(QStringLiteral("PWRON_ENABLE")) != 0;
    s.pwrOnHour = quint8(fields.number(QStringLiteral("PWRON_HOUR")) & 0xFF);
    s.pwrOnMinute = quint8(fields.number(QStringLiteral("PWRON_MINUTE")) & 0xFF);
    s.pwrOffEnable = fields.number(QStringLiteral("PWROFF_ENABLE")) != 0;
    s.pwrOffHour = quint8(fields.number(QStringLiteral("PWROFF_HOUR")) & 0xFF);
    s.pwrOffMinute = quint8(fields.number(QStringLiteral("PWROFF_MINUTE")) & 0xFF);
    return s;
}

} // namespace

QString desiredTopic(const QString &topicToken)
{
    return topicToken + QStringLiteral("/desired");
}

QByteArray desiredSum(const DesiredState &state)
{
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
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool readDesiredBody(const QByteArray &body, DesiredState &state)
{
    if (hasDuplicateName(body))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    DesiredState s;
    s.version = CommandReader(o).counter(kVersion);
    if (s.version == 0)
        return false;
    s.slot1 = slotFrom(o.value(kSlot1));
    s.slot2 = slotFrom(o.value(kSlot2));
    state = s;
    return true;
}

ScheduleRecord requestedSchedule(const CommandReader &fields)
{
    ScheduleRecord record {};
    if (fields.number(QStringLiteral("PWRON_ENABLE")) != 0)
        record.enableFlags |= 0x01;
    if (fields.number(QStringLiteral("PWROFF_ENABLE")) != 0)
        record.enableFlags |= 0x02;
    record.activeDays = static_cast<uint8_t>(fields.number(QStringLiteral("ACTIVE_DAY")) & 0x7F);
    // No range checks: the controller receives the low eight bits as sent.
    record.onHour = static_cast<uint8_t>(fields.number(QStringLiteral("PWRON_HOUR")) & 0xFF);
    record.onMinute = static_cast<uint8_t>(fields.number(QStringLiteral("PWRON_MINUTE")) & 0xFF);
    record.offHour = static_cast<uint8_t>(fields.number(QStringLiteral("PWROFF_HOUR")) & 0xFF);
    record.offMinute = static_cast<uint8_t>(fields.number(QStringLiteral("PWROFF_MINUTE")) & 0xFF);
    return record;
}

bool sameRecord(const ScheduleRecord &a, const ScheduleRecord &b)
{
    return a.onHour == b.onHour && a.onMinute == b.onMinute && a.offHour == b.offHour && a.offMinute == b.offMinute
        && a.enableFlags == b.enableFlags && a.activeDays == b.activeDays;
}

ScheduleRecord requestedSchedule(const SlotValues &slot)
{
    return requestedSchedule(CommandReader(slotObject(slot)));
}

} // namespace fleet
