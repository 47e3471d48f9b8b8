// A slot's one home: every text names the fields in one order, the enable
// bits are where the controller keeps them, and an edit changes only what
// it names.
#include "command_message.h"
#include "slot_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace halden;

TEST(SlotFields, TheCommandTextNamesEachFieldWithItsValueInOrder)
{
    SlotValues s;
    s.activeDay = 0x3E;
    s.pwrOnEnable = true;
    s.pwrOnHour = 7;
    s.pwrOnMinute = 30;
    s.pwrOffEnable = false;
    s.pwrOffHour = 19;
    s.pwrOffMinute = 45;
    EXPECT_EQ(composeSlotCommand(QStringLiteral("SLOT1"), s, QStringLiteral("pw")).toStdString(),
              "{  \"CMD\": \"SLOT1\",  \"ACTIVE_DAY\": 62,  \"PWRON_ENABLE\": 1,  \"PWRON_HOUR\": 7,  "
              "\"PWRON_MINUTE\": 30,  \"PWROFF_ENABLE\": 0,  \"PWROFF_HOUR\": 19,  \"PWROFF_MINUTE\": 45,  "
              "\"PWD\": \"" + passwordDigest(QStringLiteral("pw")).toStdString() + "\" }");
    const ScheduleRecord r = slot::record(s);
    EXPECT_TRUE(slot::onEnabled(r));
    EXPECT_FALSE(slot::offEnabled(r));
    EXPECT_EQ(r.enableFlags, 0x01);
}

TEST(SlotFields, SetReadsTheWireAsACommandIs)
{
    struct Case { slot::Field field; long long number; int expected; };
    const Case cases[] = {
        {slot::Field::ActiveDay, 0x1FF7F, 0xFF7F},  // 16 bits kept
        {slot::Field::OnEnable, 2, 1},             // not 0 is on
        {slot::Field::OffEnable, 0, 0},
        {slot::Field::OnHour, 0x118, 0x18},        // the low eight bits
        {slot::Field::OffMinute, -1, 0xFF},
    };
    for (const Case &c : cases) {
        SlotValues s;
        slot::set(s, c.field, c.number);
        EXPECT_EQ(slot::value(s, c.field), c.expected) << slot::name(c.field);
    }
    // The controller is given the week's seven days only.
    SlotValues s;
    slot::set(s, slot::Field::ActiveDay, 0xFF);
    EXPECT_EQ(slot::record(s).activeDays, 0x7F);
}

TEST(SlotFields, AnEditChangesOnlyWhatItNames)
{
    ScheduleRecord held{8, 15, 18, 30, slot::kOnEnabled | slot::kOffEnabled, 0x80 | 0x3E};
    struct Case { const char *option, *value; ScheduleRecord expected; };
    const Case cases[] = {
        {"--on", "06:05", {6, 5, 18, 30, 0x03, 0xBE}},     // the odd bit 7 of a read record stays
        {"--off", "off", {8, 15, 18, 30, 0x01, 0xBE}},
        {"--off", "on", {8, 15, 18, 30, 0x03, 0xBE}},
        {"--days", "sat,sun", {8, 15, 18, 30, 0x03, 0x41}},
    };
    for (const Case &c : cases) {
        ScheduleEdit edit;
        std::string error;
        ASSERT_TRUE(applyScheduleOption(c.option, c.value, edit, error)) << error;
        ScheduleRecord r = held;
        slot::applyEdit(edit, r);
        EXPECT_TRUE(slot::same(r, c.expected)) << c.option << " " << c.value;
        // The same edit on a command's values.
        SlotValues v = slot::values(held);
        slot::applyEdit(edit, v);
        ScheduleRecord expected = c.expected;
        expected.activeDays &= slot::kEveryDay;
        EXPECT_TRUE(slot::same(slot::record(v), expected)) << c.option << " " << c.value;
    }
}

} // namespace
