// The compiler of wall-clock slots over any zone of a set, any moment of ten
// years, a board clock on either frame and up to two minutes off, and any
// slot with both times on. Checked against rules written here, not against
// the compiler's own functions:
//  - it asks to be run again within the hour, and not before now;
//  - where it says the board can keep the slot, the controller's registers,
//    fired by the controller's rule (written out here: HH:MM:00 on a day of
//    the mask, on the board's clock), power the board off first at the next
//    power-off the slot means and then on at the first power-on it means
//    after that, each within half a minute (the controller holds whole
//    minutes); the moments meant are Qt's reading of the local date and time
//    in the zone (QDateTime), and a day whose time Qt finds in a gap or twice
//    is left unchecked.
#include "slot_fields.h"
#include "wall_clock.h"
#include "zone_rules_qt.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

const char *const kZones[] = {"UTC", "Europe/Berlin", "Australia/Sydney", "Australia/Lord_Howe", "Asia/Kolkata",
                              "Pacific/Chatham", "America/Sao_Paulo", "America/New_York", "Asia/Tehran",
                              "Pacific/Apia"};
constexpr int kZoneCount = int(sizeof kZones / sizeof *kZones);

struct Zone {
    QTimeZone tz;
    std::unique_ptr<halden::ZoneRules> rules;
};

Zone &zoneAt(int i)
{
    static std::vector<Zone> zones = [] {
        std::vector<Zone> all;
        for (const char *name : kZones)
            all.push_back({QTimeZone(name), halden::zoneRules(QString::fromLatin1(name))});
        return all;
    }();
    return zones[size_t(i)];
}

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

int64_t floorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The controller's rule, on its own clock: the first HH:MM:00 after `after`
// on a day of the mask (1970-01-01 was a Thursday, bit 0 is Sunday).
std::optional<int64_t> controllerFires(int64_t after, uint8_t mask, int hour, int minute)
{
    const int64_t day = floorDiv(after, 86400);
    for (int64_t d = day; d <= day + 8; ++d) {
        const int weekday = int(((d + 4) % 7 + 7) % 7);
        if (!(mask & (1u << weekday)))
            continue;
        const int64_t at = d * 86400 + hour * 3600 + minute * 60;
        if (at > after)
            return at;
    }
    return std::nullopt;
}

// The first moment after `after` the slot means for HH:MM, by Qt; nothing
// when a day on the way is one Qt finds ambiguous (then it is not checked).
std::optional<int64_t> meant(const QTimeZone &tz, int64_t after, uint8_t days, int hour, int minute, bool &unsure)
{
    const QDate today = QDateTime::fromSecsSinceEpoch(after, tz).date();
    for (QDate d = today.addDays(-1); d <= today.addDays(8); d = d.addDays(1)) {
        if (!(days & (1u << (d.dayOfWeek() % 7))))
            continue;
        const QDateTime local(d, QTime(hour, minute), tz);
        const int64_t at = local.toSecsSinceEpoch();
        // In a gap Qt moves the time; twice, it may take either.
        const bool exists = QDateTime::fromSecsSinceEpoch(at, tz).time() == QTime(hour, minute);
        const bool twice = QDateTime::fromSecsSinceEpoch(at - 3600, tz).time() == QTime(hour, minute)
            || QDateTime::fromSecsSinceEpoch(at + 3600, tz).time() == QTime(hour, minute)
            || QDateTime::fromSecsSinceEpoch(at - 1800, tz).time() == QTime(hour, minute)
            || QDateTime::fromSecsSinceEpoch(at + 1800, tz).time() == QTime(hour, minute);
        if (!exists || twice) {
            if (at > after - 3 * 3600)
                unsure = true;
            continue;
        }
        if (at > after)
            return at;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12)
        return 0;
    Zone &zone = zoneAt(data[0] % kZoneCount);
    if (!zone.rules || !zone.tz.isValid())
        return 0;
    // 2025-01-01 .. about 2035, to the second.
    const uint32_t raw = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    const int64_t now = 1735689600 + int64_t(raw % (10u * 366 * 86400));
    const bool utcFrame = data[5] & 1;
    const int skew = int(data[6]) - 128;  // up to about two minutes either way
    const uint8_t days = data[7] & 0x7F;
    const halden::SlotValues slot = halden::slot::bothOn(days, data[8] % 24, data[9] % 60, data[10] % 24, data[11] % 60);
    const halden::wall::BoardFrame frame = utcFrame ? halden::wall::BoardFrame::Utc : halden::wall::BoardFrame::Standard;
    const int64_t boardOffset = halden::wall::frameOffset(frame, *zone.rules, now) + skew;

    const halden::wall::Compiled c = halden::wall::compileSlot(slot, *zone.rules, now, boardOffset);
    if (c.validUntil <= now || c.validUntil > now + 3600)
        broken("valid until is not within the next hour");
    if (!days || !c.problem.empty())
        return 0;
    const ScheduleRecord &r = c.record;
    if (!halden::slot::onEnabled(r) || !halden::slot::offEnabled(r))
        broken("an enable went missing");

    bool unsure = false;
    const std::optional<int64_t> offMeant = meant(zone.tz, now, days, slot.pwrOffHour, slot.pwrOffMinute, unsure);
    if (!offMeant || unsure)
        return 0;
    const std::optional<int64_t> onMeant = meant(zone.tz, *offMeant, days, slot.pwrOnHour, slot.pwrOnMinute, unsure);
    if (!onMeant || unsure)
        return 0;

    const int64_t boardNow = now + boardOffset;
    const std::optional<int64_t> off = controllerFires(boardNow, r.activeDays, r.offHour, r.offMinute);
    if (!off)
        broken("the power-off register never fires");
    if (std::llabs((*off - boardOffset) - *offMeant) > 30) {
        std::fprintf(stderr, "%s now %lld: off fires at %lld, meant %lld\n", kZones[data[0] % kZoneCount],
                     (long long)now, (long long)(*off - boardOffset), (long long)*offMeant);
        broken("the power-off fires at another moment than meant");
    }
    const std::optional<int64_t> on = controllerFires(*off, r.activeDays, r.onHour, r.onMinute);
    if (!on)
        broken("the power-on register never fires after the power-off");
    if (std::llabs((*on - boardOffset) - *onMeant) > 30) {
        std::fprintf(stderr, "%s now %lld: on fires at %lld, meant %lld\n", kZones[data[0] % kZoneCount],
                     (long long)now, (long long)(*on - boardOffset), (long long)*onMeant);
        broken("the power-on after the power-off fires at another moment than meant");
    }
    return 0;
}
