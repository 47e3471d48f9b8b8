#pragma once
// One program run to its end, as an operator runs a tool: its wall time from
// start to exit, its peak memory and CPU time (from the kernel's account of
// the child), its exit status and what it printed.
#include <string>
#include <vector>

namespace halden::bench {

struct TimedRun {
    bool ended = false;   // false: killed at the time-out
    int exitCode = -1;
    double wallMs = 0;
    double cpuMs = 0;     // user + system
    double peakRssMiB = 0;
    std::string out;      // standard output
    std::string err;      // standard error
};

TimedRun timedRun(const std::vector<std::string> &args, int timeoutMs);

} // namespace halden::bench
