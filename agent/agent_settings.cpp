/*
 * Fills AgentSettings from the "General" section of the ini store, each key falling back to its
 * default when absent.
 */
#include "agent_settings.h"

#include "ini_store.h"

#include <QSysInfo>

namespace {

// The stored bytes are read as UTF-8.
QString iniText(const char *key, const char *defaultValue)
{
    return QString::fromUtf8(IniGetString("General", key, defaultValue));
}

} // namespace

AgentSettings readAgentSettings()
{
    AgentSettings settings;
    settings.host = iniText("Host", "127.0.0.1");
    // Only the low 16 bits make a port: 70000 becomes 4464.
    settings.port = static_cast<quint16>(static_cast<unsigned>(IniGetInt("General", "Port", 1883)) & 0xFFFFu);
    settings.topicToken = iniText("TopicToken", "HALDEN");
    settings.pwd = iniText("Pwd", "");
    settings.edidSerialPort = iniText("EdidSerialPort", "");
    settings.security = readBrokerSecurity();
    settings.reportState = IniGetInt("General", "ReportState", 0) == 1;
    // ReportState=1 also turns on FollowDesired, whatever FollowDesired says.
    settings.followDesired = IniGetInt("General", "FollowDesired", 0) == 1 || settings.reportState;
    settings.requireSigned = IniGetInt("General", "RequireSigned", 0) == 1;
    settings.stateFile = iniText("StateFile", "");
    // An empty StateFile gives the relative name "tamsel.state".
    if (settings.stateFile.isEmpty())
        settings.stateFile = QStringLiteral("tamsel.state");
    settings.timeZone = iniText("TimeZone", "").trimmed();
    settings.syncBoardClock = IniGetInt("General", "SyncBoardClock", 0) == 1;
    settings.hostClockTrusted = IniGetInt("General", "HostClockTrusted", 0) == 1;
    // Lower-cased, so "UTC" and "utc" mean the same.
    settings.boardClock = iniText("BoardClock", "").trimmed().toLower();
    settings.boardName = iniText("BoardName", "");
    // The host name is used when BoardName is empty.
    if (settings.boardName.isEmpty())
        settings.boardName = QSysInfo::machineHostName();
    return settings;
}
