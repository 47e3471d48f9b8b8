#pragma once
// The agent's settings, section "General" of "tamsel.ini".
#include "broker_security.h"

#include <QString>
#include <QtGlobal>

struct AgentSettings {
    QString host;
    quint16 port = 1883;
    QString topicToken;
    QString pwd;
    QString edidSerialPort;
    BrokerSecurity security;
    // Reported state: off unless "ReportState" is 1; the board's name on its
    // state topic, the host name unless "BoardName" is set.
    bool reportState = false;
    QString boardName;
    // Desired state on <TopicToken>/desired: followed with "FollowDesired"
    // (or "ReportState"); "RequireSigned" refuses plain commands.
    bool followDesired = false;
    bool requireSigned = false;
    // Where the agent keeps its counters ("StateFile"): beside tamsel.ini
    // unless set (a service keeps it in its state folder, /var/lib/tamsel).
    QString stateFile;
    // Wall-clock slots and the board's clock: "TimeZone" (an IANA name: the
    // hours of every schedule are local time there), "SyncBoardClock" (set
    // the controller's clock when it is 2 s off), "HostClockTrusted" (where
    // the host cannot say whether its clock is synchronised), "BoardClock"
    // ("utc", or "standard": the zone's standard time, the default).
    QString timeZone;
    bool syncBoardClock = false;
    bool hostClockTrusted = false;
    QString boardClock;
    // Any of the four keys: the state reports the clock's skew and the zone.
    bool keepsTime() const { return !timeZone.isEmpty() || syncBoardClock || !boardClock.isEmpty(); }
};

// Reads every key from the loaded settings document, each with its default.
// The default broker is this machine, never an address on some network.
AgentSettings readAgentSettings();
