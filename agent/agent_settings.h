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
};

// Reads every key from the loaded settings document, each with its default.
// The default broker is this machine, never an address on some network.
AgentSettings readAgentSettings();
