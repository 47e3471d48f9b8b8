/*
 * Runs a program to completion with stdin from /dev/null, and with stdout and stderr captured in
 * files in a temporary folder. It returns the exit code, both texts and whether the run timed out.
 * The child inherits this process's environment, and any entry of env replaces the inherited entry
 * of the same name. The wait ends as soon as the child exits; at the deadline the child is killed
 * with SIGKILL and reaped.
 */
#include "run_program.h"

#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <cerrno>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace halden::test {

ProgramResult runProgram(const std::vector<std::string> &args, const std::vector<std::string> &env, int timeoutMs)
{
    ProgramResult result;
    // With no arguments nothing is spawned, and the result stays as ProgramResult
    // default-constructs it.
    if (args.empty())
        return result;
    TempDir dir("run-program");
    const std::string outPath = dir.file("out");
    const std::string errPath = dir.file("err");

    std::vector<std::string> envStrings;
    // Example: env {"HOME=/x"} drops the inherited HOME entry and appends HOME=/x after the kept
    // entries.
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &extra : env)
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced)
            envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());

    // Copied because argv needs non-const char pointers into strings that stay alive through the
    // spawn.
    std::vector<std::string> argStrings = args;
    std::vector<char *> argv, envp;
    for (auto &a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path, with no PATH search, and a failure's error code ends up
    // in err as text.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.err = "cannot start " + args[0] + ": " + std::strerror(rc);
        return result;
    }

    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Woken the moment the child ends (a benchmark times whole runs by this
    // call, which polling every few milliseconds would round up); polling
    // only where the kernel has no process descriptors.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        // waitpid is tried before each poll, so a child that has already ended is caught without
        // waiting. EINTR loops again, and any other poll error drops through to the loop below.
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (::poll(&ended, 1, int(left.count())) < 0 && errno != EINTR))
                break;
        }
        ::close(pidfd);
    }
    // Covers kernels without pidfd and the case where the pidfd loop broke early, checking every 5
    // ms until the deadline.
    while (done == 0 && (done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.timedOut = true;
    } else if (done == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

} // namespace halden::test
