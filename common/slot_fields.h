#pragma once
// One home for a power slot: the seven names it has in every command text,
// desired state and board state, its enable bits, the conversions between
// what a command carries and the controller's record, and the one way an
// edit (typed options, a form) is applied. Plain C++, no Qt.
#include "orvel.h"
#include "schedule_syntax.h"

#include <cstdint>

namespace halden {

// A slot as a command carries it (the controller's record holds the same
// seven values, with both enables in one byte).
struct SlotValues {
    uint16_t activeDay = 0;
    bool pwrOnEnable = false;
    uint8_t pwrOnHour = 0;
    uint8_t pwrOnMinute = 0;
    bool pwrOffEnable = false;
    uint8_t pwrOffHour = 0;
    uint8_t pwrOffMinute = 0;
};

namespace slot {

// In the order every text writes them.
enum class Field { ActiveDay, OnEnable, OnHour, OnMinute, OffEnable, OffHour, OffMinute };
constexpr Field kFields[] = {Field::ActiveDay, Field::OnEnable, Field::OnHour, Field::OnMinute,
                             Field::OffEnable, Field::OffHour, Field::OffMinute};
// "ACTIVE_DAY", "PWRON_ENABLE", ...
const char *name(Field field);

// The record's enableFlags and activeDays bits.
constexpr uint8_t kOnEnabled = 0x01;
constexpr uint8_t kOffEnabled = 0x02;
constexpr uint8_t kEveryDay = 0x7F;  // bit 0 Sunday .. bit 6 Saturday

inline bool onEnabled(const ScheduleRecord &r) { return r.enableFlags & kOnEnabled; }
inline bool offEnabled(const ScheduleRecord &r) { return r.enableFlags & kOffEnabled; }
uint8_t enableFlags(bool on, bool off);

// A field's value as a text carries it (an enable as 0 or 1).
int value(const SlotValues &s, Field field);
// Sets a field from a number read off the wire: enables are "not 0", the
// day mask keeps 16 bits and the rest 8, as a command is read.
void set(SlotValues &s, Field field, long long number);

// What the controller is given for a slot: days beyond the week dropped,
// hours and minutes as sent (the controller receives the low eight bits).
ScheduleRecord record(const SlotValues &s);
// A slot with both times on.
SlotValues bothOn(uint16_t days, int onHour, int onMinute, int offHour, int offMinute);
SlotValues values(const ScheduleRecord &r);
bool same(const ScheduleRecord &a, const ScheduleRecord &b);

// What is not in the edit stays as it was. A time given turns nothing on by
// itself: --on HH:MM sets the enable too (the syntax puts it in the edit).
void applyEdit(const ScheduleEdit &edit, SlotValues &s);
void applyEdit(const ScheduleEdit &edit, ScheduleRecord &r);

} // namespace slot
} // namespace halden
