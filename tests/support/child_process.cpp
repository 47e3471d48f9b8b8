/*
 * Starts, watches and ends background programs for tests. spawnChild builds argv and the merged
 * environment before fork; the child then points its standard streams at files, closes every
 * inherited descriptor and execs. childReaped and waitChildExit poll with WNOHANG, and
 * terminateChild goes from SIGTERM to SIGKILL through them. acceptsConnections is a one-shot TCP
 * probe that tells when a started server listens on a loopback port.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace halden::test {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

std::vector<std::string> mergedEnvironment(const std::vector<std::string> &changes)
{
    std::vector<std::string> out;
    // An inherited entry is kept unless some change has the same name followed by '='. With
    // changes {"TZ=UTC"}, an inherited "TZ=Europe/Berlin" is dropped and "TZ=UTC" is appended at
    // the end, while "TZX=1" stays.
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &c : changes)
            replaced = replaced || c.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), changes.begin(), changes.end());
    return out;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

pid_t spawnChild(const std::vector<std::string> &args, const std::string &outPath, const std::vector<std::string> &env,
                 const std::string &errPath)
{
    // These pointers point into args and environment, which must stay alive until execve. Both are
    // built before fork because the child may not allocate.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = mergedEnvironment(env);
    std::vector<char *> envp;
    for (const std::string &e : environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // Read before fork so the child can tell whether its parent ended before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid; // parent, or -1 on failure

    // Child: only async-signal-safe calls from here on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent already died, no death signal will ever arrive, so the child gives up at once
    // with 126.
    if (getppid() != parent)
        _exit(126);
    // With O_APPEND, runs that share a file add to it. With no errPath, stderr shares the output
    // descriptor.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int err = errPath.empty() ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || null < 0)
        _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // close_range closes every descriptor from 3 up. If that system call fails, the loop closes 3
    // through 65535 one by one.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd)
            close(fd);
    }
    // The blocked-signal mask survives execve, so it is emptied here; otherwise a blocked SIGTERM
    // could not end the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; 127 tells this apart from a setup failure, which exits with
    // 126.
    _exit(127);
}

bool childReaped(pid_t pid, int *exitCode)
{
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // ECHILD means pid is no longer a child of this process (for instance, reaped already). That
    // also counts as ended, with exit code -1.
    if (r == pid || (r < 0 && errno == ECHILD)) {
        if (exitCode)
            *exitCode = (r == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
        return true;
    }
    return false;
}

bool waitChildExit(pid_t pid, int timeoutMs, int *exitCode)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (childReaped(pid, exitCode))
            return true;
        if (Clock::now() >= deadline)
            return false;
        sleepMs(10);
    }
}

void terminateChild(pid_t &pid, int graceMs)
{
    // Ended already (or reaped by an earlier look): its pid may be another
    // process's by now, so nothing is sent.
    if (pid <= 0 || childReaped(pid)) {
        pid = -1;
        return;
    }
    kill(pid, SIGTERM);
    // Each wait reaps the child. The wait after SIGKILL is bounded at 3000 ms.
    if (!waitChildExit(pid, graceMs)) {
        kill(pid, SIGKILL);
        waitChildExit(pid, 3000);
    }
    pid = -1;
}

bool acceptsConnections(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A zero return means a listener accepted. A refusal or any other error gives false, and the
    // socket is closed either way.
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

} // namespace halden::test
