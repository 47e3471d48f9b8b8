/*
 * Answers the ZoneRules questions (offset, standard offset, next transition, zone id) from a
 * QTimeZone, turning each UTC second count into a UTC QDateTime first. zoneRules builds rules only
 * for a trimmed, non-empty id that the system lists and Qt accepts, else null. sharedZoneRules
 * caches each result per exact name, null included, under one mutex.
 */
#include "zone_rules_qt.h"

#include <QDateTime>
#include <QHash>

#include <mutex>

namespace halden {

namespace {

QDateTime atUtc(int64_t utc)
{
    return QDateTime::fromSecsSinceEpoch(qint64(utc), Qt::UTC);
}

} // namespace

int QtZoneRules::offsetAt(int64_t utc) const
{
    return zone_.offsetFromUtc(atUtc(utc));
}

int QtZoneRules::standardOffsetAt(int64_t utc) const
{
    return zone_.standardTimeOffset(atUtc(utc));
}

std::optional<int64_t> QtZoneRules::nextChange(int64_t utc) const
{
    // Without transition data, nextTransition has nothing to give, so no change is reported.
    if (!zone_.hasTransitions())
        return std::nullopt;
    const QTimeZone::OffsetData next = zone_.nextTransition(atUtc(utc));
    // An invalid atUtc means no later transition is known.
    if (!next.atUtc.isValid())
        return std::nullopt;
    return int64_t(next.atUtc.toSecsSinceEpoch());
}

std::string QtZoneRules::name() const
{
    return zone_.id().toStdString();
}

std::unique_ptr<ZoneRules> zoneRules(const QString &ianaName)
{
    const QByteArray id = ianaName.trimmed().toUtf8();
    if (id.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(id))
        return nullptr;
    const QTimeZone zone(id);
    if (!zone.isValid())
        return nullptr;
    return std::make_unique<QtZoneRules>(zone);
}

std::shared_ptr<const ZoneRules> sharedZoneRules(const QString &ianaName)
{
    static std::mutex lock;
    // The key is the name as passed, before zoneRules trims it, so " UTC" and "UTC" are looked up
    // and cached separately.
    static QHash<QString, std::shared_ptr<const ZoneRules>> known;  // unknown names too, as null
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = known.constFind(ianaName);
    if (found != known.constEnd())
        return found.value();
    // release hands the object to the shared_ptr. A null result stays null and is stored too, so
    // an unknown name is not checked against the zone list again.
    std::shared_ptr<const ZoneRules> rules(zoneRules(ianaName).release());
    known.insert(ianaName, rules);
    return rules;
}

} // namespace halden
