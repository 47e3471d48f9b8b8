#pragma once
// A zone's rules from Qt's QTimeZone (the system's tzdata, or the ICU or
// Windows data where Qt takes it from there), for the rules of time.
#include "wall_clock.h"

#include <QString>
#include <QTimeZone>

#include <memory>

namespace halden {

class QtZoneRules : public ZoneRules {
public:
    explicit QtZoneRules(const QTimeZone &zone) : zone_(zone) {}
    int offsetAt(int64_t utc) const override;
    int standardOffsetAt(int64_t utc) const override;
    std::optional<int64_t> nextChange(int64_t utc) const override;
    std::string name() const override;

private:
    QTimeZone zone_;
};

// The rules of an IANA zone name ("Europe/Berlin", "UTC"), or null when the
// name is not one this machine knows.
std::unique_ptr<ZoneRules> zoneRules(const QString &ianaName);
// The same, looked up once per name in a process and shared (checking a
// name reads the system's zone list): for readers that judge many boards or
// slots again and again.
std::shared_ptr<const ZoneRules> sharedZoneRules(const QString &ianaName);

} // namespace halden
