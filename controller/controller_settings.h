#pragma once
// The host controller's settings record and how it is read from and written
// to its INI file.
#include "broker_security.h"
#include "command_message.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// A slot's seven values are the ones a slot command carries; only the
// defaults of a first start are the controller's own.
struct SlotSettings : SlotValues {
    SlotSettings()
    {
        activeDay = 127;
        pwrOnEnable = true;
        pwrOnHour = 9;
        pwrOnMinute = 0;
        pwrOffEnable = true;
        pwrOffHour = 21;
        pwrOffMinute = 0;
    }
};

// The broker address is a numeric literal because it is never resolved; the
// default stays on this machine so an unconfigured controller reaches no one.
constexpr const char *defaultBrokerHost = "127.0.0.1";
constexpr quint16 defaultBrokerPort = 1883;
constexpr const char *defaultTopicToken = "HALDEN";
constexpr const char *settingsFileName = "Brimlet.ini";

struct ControllerSettings {
    QString host = QString::fromLatin1(defaultBrokerHost);
    quint16 port = defaultBrokerPort;
    QString topicToken = QString::fromLatin1(defaultTopicToken);
    BrokerSecurity security; // read only: never written back
    // "ShowConfirmations": the status bar says how many boards applied each
    // command, from their reported states (read only, off by default).
    bool showConfirmations = false;
    // "UseDesiredState": Execute sets the slot in the topic's retained,
    // signed desired state; "SignCommands": commands go signed.
    bool useDesiredState = false;
    bool signCommands = false;
    // "TimeZone": with UseDesiredState, the desired state's hours are
    // wall-clock time in this IANA zone (its TZ); read only.
    QString timeZone;
    // "ShowFleet": a fourth page, "Fleet", with every board under the topic
    // and under "FleetTopics" (topics or MQTT patterns, separated by
    // spaces): its condition by its schedule, slots, next power-on, sync.
    bool showFleet = false;
    QStringList fleetTopics;
    SlotSettings timeSlot1;
    SlotSettings timeSlot2;
};

// Out-of-range times fall back to the defaults, and a power-off time is only
// in force together with a power-on time.
void applyRangeChecks(SlotSettings &slot);

// A missing or unreadable file gives every default.
ControllerSettings loadSettings(const char *path = settingsFileName);

// Writes only the two slot sections; every other line of the file survives.
// Returns false when the file could not be written.
bool saveSettings(const ControllerSettings &settings, const char *path = settingsFileName);
