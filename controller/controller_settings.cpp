/*
 * Reads and writes the controller's INI file through the Ini* calls, which act on the file opened
 * by IniLoad until IniClose. loadSettings reads the General section and then both slot sections,
 * with each default as the fallback, and range-checks the slots. saveSettings loads the file,
 * overwrites only the two slot sections and saves it. Each function pairs IniLoad with IniClose,
 * so their calls must not interleave.
 */
#include "controller_settings.h"

#include "ini_store.h"

namespace {

// Index 0 is the first slot's section, index 1 the second's.
const char *const slotSections[] = {"Slot1", "Slot2"};

SlotSettings readSlot(const char *section)
{
    const SlotSettings defaults;
    SlotSettings slot;
    // The casts truncate. A PwrOnHour of 280 becomes 24, which the range check then resets to 9. A
    // PwrOnHour of 265 wraps to 9 and passes.
    slot.activeDay = static_cast<quint16>(IniGetInt(section, "ActiveDay", defaults.activeDay));
    slot.pwrOnEnable = IniGetBool(section, "PwrOnEnable", defaults.pwrOnEnable);
    slot.pwrOnHour = static_cast<quint8>(IniGetInt(section, "PwrOnHour", defaults.pwrOnHour));
    slot.pwrOnMinute = static_cast<quint8>(IniGetInt(section, "PwrOnMinute", defaults.pwrOnMinute));
    slot.pwrOffEnable = IniGetBool(section, "PwrOffEnable", defaults.pwrOffEnable);
    slot.pwrOffHour = static_cast<quint8>(IniGetInt(section, "PwrOffHour", defaults.pwrOffHour));
    slot.pwrOffMinute = static_cast<quint8>(IniGetInt(section, "PwrOffMinute", defaults.pwrOffMinute));
    // Values from the file get the same checks as values from a desired state.
    applyRangeChecks(slot);
    return slot;
}

void writeSlot(const char *section, const SlotSettings &slot)
{
    IniSetInt(section, "ActiveDay", slot.activeDay);
    IniSetBool(section, "PwrOnEnable", slot.pwrOnEnable);
    IniSetInt(section, "PwrOnHour", slot.pwrOnHour);
    IniSetInt(section, "PwrOnMinute", slot.pwrOnMinute);
    IniSetBool(section, "PwrOffEnable", slot.pwrOffEnable);
    IniSetInt(section, "PwrOffHour", slot.pwrOffHour);
    IniSetInt(section, "PwrOffMinute", slot.pwrOffMinute);
}

} // namespace

void applyRangeChecks(SlotSettings &slot)
{
    const SlotSettings defaults;
    if (slot.pwrOnHour >= 24)
        slot.pwrOnHour = defaults.pwrOnHour;
    if (slot.pwrOnMinute >= 60)
        slot.pwrOnMinute = defaults.pwrOnMinute;
    if (slot.pwrOffHour >= 24)
        slot.pwrOffHour = defaults.pwrOffHour;
    if (slot.pwrOffMinute >= 60)
        slot.pwrOffMinute = defaults.pwrOffMinute;
    // A power-off is only kept with a power-on: with PwrOnEnable false, PwrOffEnable is cleared
    // whatever the file said.
    if (!slot.pwrOnEnable)
        slot.pwrOffEnable = false;
}

ControllerSettings loadSettings(const char *path)
{
    ControllerSettings settings;
    IniLoad(path);
    settings.host = QString::fromUtf8(IniGetString("General", "Host", defaultBrokerHost));
    settings.port = static_cast<quint16>(IniGetInt("General", "Port", defaultBrokerPort));
    settings.topicToken = QString::fromUtf8(IniGetString("General", "TopicToken", defaultTopicToken));
    settings.security = readBrokerSecurity();
    // Only exactly 1 turns a flag on; 2 or -1 leave it off.
    settings.showConfirmations = IniGetInt("General", "ShowConfirmations", 0) == 1;
    settings.useDesiredState = IniGetInt("General", "UseDesiredState", 0) == 1;
    settings.signCommands = IniGetInt("General", "SignCommands", 0) == 1;
    // Trimmed so that a value of only spaces counts as no zone.
    settings.timeZone = QString::fromUtf8(IniGetString("General", "TimeZone", "")).trimmed();
    settings.showFleet = IniGetInt("General", "ShowFleet", 0) == 1;
    // Empty pieces from repeated spaces are dropped; only the space character separates.
    settings.fleetTopics =
        QString::fromUtf8(IniGetString("General", "FleetTopics", "")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    settings.timeSlot1 = readSlot(slotSections[0]);
    settings.timeSlot2 = readSlot(slotSections[1]);
    IniClose();
    return settings;
}

bool saveSettings(const ControllerSettings &settings, const char *path)
{
    // Loading first keeps the hand-edited "General" section and comments.
    IniLoad(path);
    writeSlot(slotSections[0], settings.timeSlot1);
    writeSlot(slotSections[1], settings.timeSlot2);
    // IniClose runs even when saving failed, so the loaded file is released either way.
    const bool saved = IniSave(path);
    IniClose();
    return saved;
}
