/*
 * Turns the controller's six-byte clock record into text and into seconds since 1970 and back, and
 * works out when a weekly schedule next fires. parseClock is the one validity test: clockSeconds
 * prints a record and parses it again, so a record whose bytes make no real date yields nothing.
 * nextFiring walks UTC day numbers from civil_time. nextEvents uses it to give a schedule's state
 * and its next on and off. The format functions render records, schedules and moments for tables
 * and reports.
 */
#include "board_time.h"
#include "civil_time.h"
#include "slot_fields.h"

#include "schedule_syntax.h"

#include <cstdio>

namespace halden {

std::string formatClock(const RtcRecord &c)
{
    char buf[40];
    // Bytes run from second (0) to year minus 2000 (5) and each is printed as it is, so a bad byte
    // shows in the text. A byte above 99 in a two-digit field widens the text, which then fails
    // the length test in parseClock.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 2000u + c.bytes[5], c.bytes[4], c.bytes[3],
                  c.bytes[2], c.bytes[1], c.bytes[0]);
    return buf;
}

bool parseClock(const std::string &text, RtcRecord &clock)
{
    // Exactly "YYYY-MM-DD?HH:MM:SS": digits where digits belong, nothing else.
    static const char shape[] = "dddd-dd-dd?dd:dd:dd";
    // sizeof counts the terminating NUL, so the text must be exactly 19 characters.
    if (text.size() != sizeof shape - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // 'd' takes only a digit, '?' takes a space or 'T', and every other shape character must
        // appear literally.
        const bool ok = shape[i] == 'd' ? (c >= '0' && c <= '9') : shape[i] == '?' ? (c == ' ' || c == 'T') : c == shape[i];
        if (!ok)
            return false;
    }
    auto num = [&text](size_t at, size_t len) {
        unsigned v = 0;
        for (size_t i = at; i < at + len; ++i)
            v = v * 10 + unsigned(text[i] - '0');
        return v;
    };
    // The offsets follow the shape: year at 0, month at 5, day at 8, hour at 11, minute at 14,
    // second at 17.
    const unsigned y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    // 2255 is the last year whose year minus 2000 fits in a byte. The day is checked against its
    // month, so 2027-02-29 is refused and 2028-02-29 is taken.
    if (y < 2000 || y > 2255 || mo < 1 || mo > 12 || d < 1 || d > unsigned(civil::daysInMonth(int(y), int(mo))) || h > 23 || mi > 59
        || s > 59)
        return false;
    // Stored in the controller's order, second first.
    const unsigned bytes[6] = {s, mi, h, d, mo, y - 2000};
    for (int i = 0; i < 6; ++i)
        clock.bytes[i] = static_cast<uint8_t>(bytes[i]);
    return true;
}

RtcRecord clockFromTime(std::time_t t)
{
    const civil::DateTime tm = civil::split(int64_t(t));
    const int year = tm.date.year - 2000;
    RtcRecord c{};
    c.bytes[0] = static_cast<uint8_t>(tm.second);
    c.bytes[1] = static_cast<uint8_t>(tm.minute);
    c.bytes[2] = static_cast<uint8_t>(tm.hour);
    c.bytes[3] = static_cast<uint8_t>(tm.date.day);
    c.bytes[4] = static_cast<uint8_t>(tm.date.month);
    // Moments before 2000 clamp to year byte 0 and moments after 2255 clamp to 255, so the byte
    // never wraps; the other fields are kept as they are.
    c.bytes[5] = static_cast<uint8_t>(year < 0 ? 0 : (year > 255 ? 255 : year));
    return c;
}

std::optional<std::time_t> clockSeconds(const RtcRecord &c)
{
    RtcRecord checked{};
    // The round trip through text only validates; the parsed copy is thrown away and the date is
    // built from the original bytes.
    if (!parseClock(formatClock(c), checked))
        return std::nullopt;
    civil::DateTime tm;
    tm.date = {2000 + c.bytes[5], c.bytes[4], c.bytes[3]};
    tm.hour = c.bytes[2];
    tm.minute = c.bytes[1];
    tm.second = c.bytes[0];
    return std::time_t(civil::join(tm));
}

std::optional<std::time_t> nextFiring(std::time_t now, uint8_t days, uint8_t hour, uint8_t minute)
{
    // Day bits are tested with 1 << weekday, 0 being Sunday, and all days are UTC days.
    if ((days & slot::kEveryDay) == 0 || hour > 23 || minute > 59)
        return std::nullopt;
    const int64_t today = civil::dayOf(int64_t(now));
    // Eight days: today's time may have passed, and the same week day then
    // comes round again a week later.
    for (int d = 0; d <= 7; ++d) {
        if (!(days & (1u << civil::weekdayOfDays(today + d))))
            continue;
        // at >= now makes a firing exactly at now count. Example: now Monday 08:30:10, 08:30 on
        // Mondays only; today's 08:30:00 has passed, so d = 7 gives next Monday 08:30.
        const int64_t at = (today + d) * civil::kDay + hour * 3600 + minute * 60;
        if (at >= int64_t(now))
            return std::time_t(at);
    }
    return std::nullopt;
}

NextEvents nextEvents(const ScheduleRecord &r, std::time_t now)
{
    NextEvents next;
    next.onEnabled = slot::onEnabled(r);
    next.offEnabled = slot::offEnabled(r);
    next.state = "active";
    // The checks run in order, so a schedule with no active day reports that even when both times
    // are also disabled.
    if ((r.activeDays & slot::kEveryDay) == 0)
        next.state = "no active day";
    else if (!next.onEnabled && !next.offEnabled)
        next.state = "both times disabled";
    if (next.state != "active")
        return next;
    if (next.onEnabled)
        next.on = nextFiring(now, r.activeDays, r.onHour, r.onMinute);
    if (next.offEnabled)
        next.off = nextFiring(now, r.activeDays, r.offHour, r.offMinute);
    // An enabled edge with no firing, while some day is active, means its hour or minute was out
    // of range.
    if ((next.onEnabled && !next.on) || (next.offEnabled && !next.off))
        next.state = "time out of range";
    return next;
}

std::string formatScheduleLine(const ScheduleRecord &r)
{
    // Each time is printed even when disabled, and " disabled" follows it.
    return formatDays(r.activeDays) + ", on " + formatTime(r.onHour, r.onMinute)
        + (slot::onEnabled(r) ? "" : " disabled") + ", off " + formatTime(r.offHour, r.offMinute)
        + (slot::offEnabled(r) ? "" : " disabled");
}

std::string formatMoment(std::time_t t, bool withWeekday)
{
    // Seconds are dropped, not rounded, and the fields are UTC.
    const civil::DateTime tm = civil::split(int64_t(t));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.date.year, tm.date.month, tm.date.day, tm.hour,
                  tm.minute);
    return withWeekday ? std::string(weekdayOf(t)) + " " + buf : std::string(buf);
}

std::string weekdayOf(std::time_t t)
{
    // The week day of the UTC day the moment falls on.
    return dayName(civil::weekdayOfDays(civil::dayOf(int64_t(t))));
}

} // namespace halden
