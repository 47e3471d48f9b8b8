/*
 * Implements the benchmark helpers the header declares: a CLOCK_MONOTONIC millisecond clock with
 * sleeping and polling built on it, nearest-rank statistics that fill a Figure, a forked echo over
 * a Unix socket pair that times bare round trips, readers of /proc and of the simulator's trace, a
 * counter that scans only the newly appended part of a file, and the Agent wrapper around one
 * Tamsel process and its simulated board. Agent's setters rewrite tamsel.ini at once, so they take
 * effect only at the next startAgent.
 */
#include "bench_support.h"

#include "command_message.h"
#include "core/register_map.h"
#include "core/smbus.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halden::bench {

// Each byte transaction costs three library pauses, so 18 transactions (three six-byte records)
// give a floor of 54 pauses.
double smbusFloorMs(double transactions) { return transactions * kPausesPerTransaction * orvel::kPauseMs; }

void fill(Figure &figure, const Samples &rounds)
{
    // With no rounds the figure is left exactly as it was, so an earlier fail or note stays
    // visible.
    if (rounds.empty())
        return;
    figure.median = rounds.median();
    figure.samples = int(rounds.size());
    // The p95 is set only from 20 rounds on; below that it stays unset.
    if (rounds.size() >= kRoundsForP95)
        figure.p95 = rounds.percentile(0.95);
}

namespace {

// Takes exactly `bytes` from a non-blocking look loop; false when the other
// side has gone.
bool spinReceive(int fd, char *buffer, size_t bytes)
{
    size_t got = 0;
    while (got < bytes) {
        // MSG_DONTWAIT returns at once; EAGAIN, EWOULDBLOCK or EINTR mean nothing has arrived yet,
        // so the loop yields and looks again, while 0 means the peer closed.
        const ssize_t n = ::recv(fd, buffer + got, bytes - got, MSG_DONTWAIT);
        if (n > 0)
            got += size_t(n);
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        else
            ::sched_yield();
    }
    return true;
}

bool sendAll(int fd, const char *buffer, size_t bytes)
{
    for (size_t sent = 0; sent < bytes;) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE; EINTR and a
        // zero-byte send just loop again.
        const ssize_t n = ::send(fd, buffer + sent, bytes - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            sent += size_t(n);
    }
    return true;
}

} // namespace

double socketRoundTripUs(size_t bytes, int rounds)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    std::vector<char> buffer(bytes);
    // The child echoes each `bytes`-long message back until the parent closes its end, then leaves
    // through _exit so that none of the parent's cleanup runs in the child.
    const pid_t echo = ::fork();
    if (echo == 0) {
        ::close(pair[0]);
        while (spinReceive(pair[1], buffer.data(), bytes) && sendAll(pair[1], buffer.data(), bytes)) {
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    Samples trips;
    // If fork failed (echo is -1), no round runs and the empty Samples give a median of 0.
    for (int i = 0; echo > 0 && i < rounds; ++i) {
        const double begin = nowMs();
        if (!sendAll(pair[0], buffer.data(), bytes) || !spinReceive(pair[0], buffer.data(), bytes))
            break;
        // Milliseconds times 1000 gives microseconds.
        trips.add((nowMs() - begin) * 1000);
    }
    ::close(pair[0]);
    // Closing pair[0] first makes the child's receive see end of file, so this wait returns.
    if (echo > 0)
        ::waitpid(echo, nullptr, 0);
    return trips.median();
}

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void sleepMs(double ms)
{
    // The value is split into seconds and nanoseconds, e.g. 1500.5 ms gives 1 s and 500500000 ns;
    // nanosleep writes the unslept rest back, so a signal only resumes the remainder.
    timespec rest{time_t(ms / 1e3), long(std::fmod(ms, 1e3) * 1e6)};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs, double pollMs)
{
    const double end = nowMs() + timeoutMs;
    while (nowMs() < end) {
        if (done())
            return true;
        sleepMs(pollMs);
    }
    // A final check after the deadline, so a condition that came true during the last sleep still
    // counts.
    return done();
}

double Samples::percentile(double q) const
{
    if (values_.empty())
        return 0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    // Rank is 1-based, ceil(q·n): with 5 values, q = 0.5 gives rank 3 (the middle value) and q =
    // 0.99 gives rank 5 (the largest); q = 0 maps to the smallest, and the min clamps q above 1.
    const size_t rank = size_t(std::ceil(q * double(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

ProcessUsage processUsage(pid_t pid)
{
    ProcessUsage usage;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // VmRSS is in kB; substr(6) drops the label, and stod skips the spaces and stops before " kB".
    // A missing file leaves 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rssMiB = std::stod(line.substr(6)) / 1024.0;
    // CPU time in nanoseconds (the tick counts in /proc/PID/stat are too
    // coarse for an idle program); summed over the process's threads.
    std::error_code ignored;
    // The error_code overload means a process that has already gone yields no tasks instead of
    // throwing.
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        if (schedstat >> ns)
            usage.cpuMs += ns / 1e6;
    }
    return usage;
}

std::vector<TraceWrite> readTrace(const std::string &path)
{
    std::vector<TraceWrite> writes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        double seconds = 0;
        unsigned address = 0, reg = 0, value = 0;
        // Only lines in the write format count; any other line is skipped, and seconds become
        // milliseconds.
        if (std::sscanf(line.c_str(), "%lf write 0x%x 0x%x 0x%x", &seconds, &address, &reg, &value) == 4)
            writes.push_back({seconds * 1e3, int(address), int(reg), int(value)});
    }
    return writes;
}

GrowingFileCounter::GrowingFileCounter(std::string path, std::string needle)
    : path_(std::move(path)), needle_(std::move(needle))
{
}

size_t GrowingFileCounter::count()
{
    std::FILE *file = std::fopen(path_.c_str(), "rb");
    // No file yet: the count so far, unchanged.
    if (!file)
        return count_;
    std::fseek(file, long(offset_), SEEK_SET);
    std::string chunk(1 << 20, '\0');
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        offset_ += static_cast<long long>(n);
        // The carried tail from the previous read is put in front, so a match cut by the chunk
        // boundary is found whole.
        std::string text = carry_ + chunk.substr(0, n);
        size_t at = 0, found;
        while ((found = text.find(needle_, at)) != std::string::npos) {
            ++count_;
            at = found + needle_.size();
        }
        // A needle cut by the end of what was read so far is counted next time.
        const size_t keep = std::min(text.size() - at, needle_.size() - 1);
        // The carry never reaches back into a counted match: with needle "abc" and text ending
        // "abcab", at is after the first "abc", so only "ab" is kept.
        carry_ = text.substr(text.size() - keep);
    }
    std::fclose(file);
    return count_;
}

std::string slotCommand(const std::string &password, int onHour, int onMinute, int offHour, int offMinute)
{
    SlotValues slot;
    // Must stay equal to slotRecord's days, 0x3E, or benchmarks comparing the two disagree.
    slot.activeDay = 0x3E;
    slot.pwrOnEnable = true;
    slot.pwrOnHour = quint8(onHour);
    slot.pwrOnMinute = quint8(onMinute);
    slot.pwrOffEnable = true;
    slot.pwrOffHour = quint8(offHour);
    slot.pwrOffMinute = quint8(offMinute);
    return commandPayload(composeSlotCommand(QStringLiteral("SLOT1"), slot, QString::fromStdString(password)))
        .toStdString();
}

// The flags value 3 has both enable bits set, as expectedRegisters in B9 also builds them.
ScheduleRecord slotRecord(int onHour, int onMinute, int offHour, int offMinute)
{
    // As slotCommand sends it: Monday to Friday, both times on.
    return {uint8_t(onHour), uint8_t(onMinute), uint8_t(offHour), uint8_t(offMinute), 3, 0x3E};
}

namespace {
std::string hex(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}
} // namespace

std::string wrongScheduleWrites(const std::vector<TraceWrite> &trace, size_t from, const ScheduleRecord &r)
{
    // Values in register order from the schedule's base: flags, days, on time, off time.
    const int values[kScheduleBytes] = {r.enableFlags, r.activeDays, r.onHour, r.onMinute, r.offHour, r.offMinute};
    // A `from` beyond the trace counts as zero writes, not as an underflow.
    const size_t count = trace.size() > from ? trace.size() - from : 0;
    if (count != size_t(kScheduleBytes))
        return std::to_string(count) + " register writes instead of " + std::to_string(kScheduleBytes);
    for (int i = 0; i < kScheduleBytes; ++i) {
        const TraceWrite &w = trace[from + size_t(i)];
        // Index 2 of kScheduleBase is schedule 3, the block a SLOT1 command lands in.
        const int reg = orvel::kScheduleBase[2] + i;
        if (w.address != orvel::kControllerAddress || w.reg != reg || w.value != values[i])
            return "write " + std::to_string(i + 1) + " went to " + hex(w.address) + "/" + hex(w.reg) + " = " +
                   hex(w.value) + ", not to register " + hex(reg) + " = " + hex(values[i]);
    }
    return {};
}

std::unique_ptr<halden::test::MosquittoBroker> probeBroker()
{
    auto broker = std::make_unique<halden::test::MosquittoBroker>(halden::test::MosquittoBroker::Deferred);
    broker->setListenerOptions("set_tcp_nodelay true\n");
    broker->start();
    return broker;
}

std::string handledLine(const std::string &topic) { return "slot_mtsBranchReceived::topic = " + topic; }
std::string retainedLine(const std::string &topic) { return "Ignored a retained message on " + topic; }

Agent::Agent(const Options &options) : options_(options)
{
    // The simulator traces into this agent's own work folder; --no-table is added only when the
    // options ask for no firmware table.
    std::vector<std::string> args{"--no-state", "--trace", tracePath()};
    if (!options.firmwareTable)
        args.push_back("--no-table");
    sim_.setExtraArgs(args);
    writeSettings();
}

Agent::~Agent() { stopAgent(); }

void Agent::writeSettings()
{
    // ReportState and BoardName are written only once a board name is set, so a nameless agent
    // reports no state.
    halden::test::writeFile(work_.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort="
                                                          + std::to_string(options_.brokerPort) + "\nTopicToken="
                                                          + options_.topic + "\nPwd=" + options_.password + "\n"
                                                          + (board_.empty() ? std::string()
                                                                            : "ReportState=1\nBoardName=" + board_ + "\n"));
}

void Agent::setTopic(const std::string &topic)
{
    options_.topic = topic;
    writeSettings();
}

void Agent::setBoardName(const std::string &board)
{
    board_ = board;
    writeSettings();
}

bool Agent::startBoard() { return sim_.start(); }

bool Agent::startAgent()
{
    // KMUI_RUNTIME_DIR ties this Tamsel to its own simulator, and its own XDG_RUNTIME_DIR keeps
    // agents from seeing each other as a running instance.
    agent_ = std::make_unique<halden::test::TamselProcess>(
        HALDEN_BIN_DIR "/Tamsel", work_.path(),
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "KMUI_RUNTIME_DIR=" + sim_.runtimeDir(),
                                 "XDG_RUNTIME_DIR=" + runtime_.path()});
    return agent_->start();
}

void Agent::stopAgent()
{
    // Before the first startAgent this does nothing, which the destructor relies on.
    if (agent_)
        agent_->stop();
}

// Empty text, and a count of 0 below, before any agent was started.
std::string Agent::errText() const { return agent_ ? agent_->errText() : std::string(); }

size_t Agent::countInErr(const std::string &needle) const { return agent_ ? agent_->countInErr(needle) : 0; }

} // namespace halden::bench
