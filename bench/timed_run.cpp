/*
 * Runs one command as a child, with its output and error streams sent to files in a temporary
 * directory. It polls wait4 every millisecond until the child exits or the time-out passes, and
 * the kernel's resource account from wait4 supplies the CPU time and the peak memory.
 */
#include "timed_run.h"

#include "bench_support.h"
#include "child_process.h"
#include "temp_dir.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

namespace halden::bench {

TimedRun timedRun(const std::vector<std::string> &args, int timeoutMs)
{
    TimedRun run;
    halden::test::TempDir dir("timed-run");
    const std::string outPath = dir.file("out"), errPath = dir.file("err");
    const double start = nowMs();
    const pid_t pid = halden::test::spawnChild(args, outPath, {}, errPath);
    // If the spawn fails, a default TimedRun is returned, with ended false and exitCode -1.
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    while (true) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            run.ended = true;
            break;
        }
        if (nowMs() - start > timeoutMs) {
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child and fills in its resource usage.
            wait4(pid, &status, 0, &usage);
            break;
        }
        sleepMs(1);
    }
    run.wallMs = nowMs() - start;
    // A child killed by a signal also reports -1.
    run.exitCode = run.ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    // On Linux, ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    run.peakRssMiB = usage.ru_maxrss / 1024.0;
    run.out = halden::test::readFile(outPath);
    run.err = halden::test::readFile(errPath);
    return run;
}

} // namespace halden::bench
