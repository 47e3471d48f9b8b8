/*
 * Converts a slot between its seven command values and the controller's ScheduleRecord, names each
 * field for texts, and applies edits. An edit to a record takes a round trip: values() unpacks it,
 * the SlotValues overload applies the edit, record() packs it again, and the days byte is then
 * restored.
 */
#include "slot_fields.h"

namespace halden::slot {

const char *name(Field field)
{
    switch (field) {
    case Field::ActiveDay: return "ACTIVE_DAY";
    case Field::OnEnable: return "PWRON_ENABLE";
    case Field::OnHour: return "PWRON_HOUR";
    case Field::OnMinute: return "PWRON_MINUTE";
    case Field::OffEnable: return "PWROFF_ENABLE";
    case Field::OffHour: return "PWROFF_HOUR";
    case Field::OffMinute: return "PWROFF_MINUTE";
    }
    return "";
}

uint8_t enableFlags(bool on, bool off)
{
    return uint8_t((on ? kOnEnabled : 0) | (off ? kOffEnabled : 0));
}

int value(const SlotValues &s, Field field)
{
    switch (field) {
    case Field::ActiveDay: return s.activeDay;
    case Field::OnEnable: return s.pwrOnEnable ? 1 : 0;
    case Field::OnHour: return s.pwrOnHour;
    case Field::OnMinute: return s.pwrOnMinute;
    case Field::OffEnable: return s.pwrOffEnable ? 1 : 0;
    case Field::OffHour: return s.pwrOffHour;
    case Field::OffMinute: return s.pwrOffMinute;
    }
    return 0;
}

void set(SlotValues &s, Field field, long long number)
{
    // Narrowed, not checked: OnHour 300 stores 300 & 0xFF = 44. ActiveDay keeps 16 bits, so 0x1FF
    // stays whole until record() masks it.
    const uint8_t low = uint8_t(number & 0xFF);
    switch (field) {
    case Field::ActiveDay: s.activeDay = uint16_t(number & 0xFFFF); break;
    // Any nonzero number enables, negatives included.
    case Field::OnEnable: s.pwrOnEnable = number != 0; break;
    case Field::OnHour: s.pwrOnHour = low; break;
    case Field::OnMinute: s.pwrOnMinute = low; break;
    case Field::OffEnable: s.pwrOffEnable = number != 0; break;
    case Field::OffHour: s.pwrOffHour = low; break;
    case Field::OffMinute: s.pwrOffMinute = low; break;
    }
}

ScheduleRecord record(const SlotValues &s)
{
    ScheduleRecord r{};
    r.enableFlags = enableFlags(s.pwrOnEnable, s.pwrOffEnable);
    // Bits above Saturday are dropped: activeDay 0x0181 gives 0x01.
    r.activeDays = uint8_t(s.activeDay & kEveryDay);
    r.onHour = s.pwrOnHour;
    r.onMinute = s.pwrOnMinute;
    r.offHour = s.pwrOffHour;
    r.offMinute = s.pwrOffMinute;
    return r;
}

SlotValues bothOn(uint16_t days, int onHour, int onMinute, int offHour, int offMinute)
{
    SlotValues s;
    s.activeDay = days;
    s.pwrOnEnable = s.pwrOffEnable = true;
    s.pwrOnHour = uint8_t(onHour);
    s.pwrOnMinute = uint8_t(onMinute);
    s.pwrOffHour = uint8_t(offHour);
    s.pwrOffMinute = uint8_t(offMinute);
    return s;
}

SlotValues values(const ScheduleRecord &r)
{
    SlotValues s;
    s.activeDay = r.activeDays;
    s.pwrOnEnable = onEnabled(r);
    s.pwrOnHour = r.onHour;
    s.pwrOnMinute = r.onMinute;
    s.pwrOffEnable = offEnabled(r);
    s.pwrOffHour = r.offHour;
    s.pwrOffMinute = r.offMinute;
    return s;
}

bool same(const ScheduleRecord &a, const ScheduleRecord &b)
{
    return a.onHour == b.onHour && a.onMinute == b.onMinute && a.offHour == b.offHour && a.offMinute == b.offMinute
        && a.enableFlags == b.enableFlags && a.activeDays == b.activeDays;
}

void applyEdit(const ScheduleEdit &e, SlotValues &s)
{
    if (e.days)
        s.activeDay = *e.days;
    if (e.onEnabled)
        s.pwrOnEnable = *e.onEnabled;
    // A given hour without a minute sets the minute to 0, so hour 7 alone gives 07:00 rather than
    // keeping the old minute.
    if (e.onHour) {
        s.pwrOnHour = *e.onHour;
        s.pwrOnMinute = e.onMinute.value_or(0);
    }
    if (e.offEnabled)
        s.pwrOffEnable = *e.offEnabled;
    if (e.offHour) {
        s.pwrOffHour = *e.offHour;
        s.pwrOffMinute = e.offMinute.value_or(0);
    }
}

void applyEdit(const ScheduleEdit &e, ScheduleRecord &r)
{
    // The record's days byte is kept whole (bit 7 included) unless the edit
    // sets it: a record read from the controller goes back as it came.
    const uint8_t days = r.activeDays;
    // record() masks days with kEveryDay and would clear bit 7: record days 0x81 with only onHour
    // edited come back as 0x01, then 0x81 again below.
    SlotValues s = values(r);
    applyEdit(e, s);
    r = record(s);
    // Days from the edit are cut to their low eight bits: 0x1FF gives 0xFF.
    r.activeDays = e.days ? uint8_t(*e.days) : days;
}

} // namespace halden::slot
