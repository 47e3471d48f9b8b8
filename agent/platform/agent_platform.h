#pragma once
// The few operating-system steps of the agent, kept out of the Qt code so that
// each platform supplies one small table of plain functions.

namespace agent_platform {

// Marker that only one agent runs per user session.
struct InstanceMarker;

struct Table {
    // Returns true when another agent already holds the marker, or (said in
    // one line) when the marker's place is not the user's own, so that no
    // marker could tell a second agent apart: the agent then does not start.
    bool (*otherInstanceRunning)(const char *name);
    // Takes the marker for this process; null when it could not be made.
    InstanceMarker *(*createInstanceMarker)(const char *name);
    void (*releaseInstanceMarker)(InstanceMarker *marker);

    // Loads the controller library ("ORVEL.DLL" / libORVEL.so); null when absent.
    void *(*loadOrvelLibrary)();
    // Looks up one entry point by name; null when the library lacks it.
    void *(*resolve)(void *library, const char *name);

    // Tells a service manager that started the agent (systemd, through
    // NOTIFY_SOCKET) that it is ready, and that it is alive; nothing when no
    // service manager asked for it.
    void (*notifyReady)();
    void (*notifyAlive)();

    // Whether the host's clock is synchronised (NTP or the like): 1 yes,
    // 0 no, -1 where the system cannot tell.
    int (*hostClockSynchronised)();
};

const Table &table();

} // namespace agent_platform
