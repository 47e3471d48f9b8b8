// B13: a compressed day. Boards on simulated boards follow their schedules
// while libfaketime runs the agents, the boards and the watcher (brimlet-send
// status --watch --events) thirty times as fast: the harness stops each agent
// when its board's power-off comes and starts it when its power-on comes, as
// the board's power would. Some behave; one never wakes; one never powers
// off; one's clock is 90 s behind. The watcher must raise each fault once
// (the first event that names it), within the grace plus one of its 5 s
// ticks, and raise nothing for the boards that behave.
//
// The day, on every board's clock: slot 1 07:00-08:00, slot 2 08:10-08:20;
// it starts at 07:55 and ends at 08:27.
#include "benchmarks.h"

#include "bench_support.h"
#include "board_state.h"
#include "board_time.h"
#include "child_process.h"
#include "run_program.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace halden::bench {

namespace {

const char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
const double kSpeed = 30;
// Wednesday 3 March 2027, 07:55 UTC: the day's start.
const double kDayStart = 1804060500;
const double kDayEnd = kDayStart + 32 * 60;
const int kGraceMinutes = 5;
// The watcher judges the boards again every 5 s of its own (real) time: at
// this speed a fault can wait that long times the speed to be seen. The
// period is the one status --watch promises, written here, not read from it.
const double kWatchTickS = 5 * kSpeed;
// What a state needs to reach the watcher, and an agent to start, at this
// speed: a minute of the day.
const double kSlackS = 60;

double realNow()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The day's clock (UTC), the same in every process the harness starts.
class FakeDay {
public:
    FakeDay() : realStart_(realNow()) {}
    double now() const { return kDayStart + kSpeed * (realNow() - realStart_); }
    // The environment that makes a process started now share this clock:
    // libfaketime's speed counts from the process's start.
    std::vector<std::string> environment() const
    {
        const double r = realNow();
        char offset[64];
        std::snprintf(offset, sizeof offset, "%+.3f x%g", kDayStart + kSpeed * (r - realStart_) - r, kSpeed);
        const char *asan = std::getenv("ASAN_OPTIONS");
        return {"LD_PRELOAD=" + std::string(kFakeTimeLibrary), std::string("FAKETIME=") + offset,
                "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC",
                std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    }

private:
    double realStart_;
};

enum class Kind { Behaves, NeverWakes, NeverPowersOff, ClockBehind };

// The schedule's moments on a board clock: power-offs and power-ons, in
// seconds of the day's date (the day has no midnight in it).
const double kMidnight = 1804032000; // 2027-03-03 00:00 UTC
const double kOff1 = kMidnight + 8 * 3600, kOn2 = kMidnight + 8 * 3600 + 600, kOff2 = kMidnight + 8 * 3600 + 1200;

struct DayBoard {
    std::string name;
    Kind kind = Kind::Behaves;
    double clockOffsetS = 0; // board clock minus UTC
    halden::test::TempDir work{"bench-day"};
    halden::test::TempDir xdg{"bench-day-xdg"};
    std::unique_ptr<halden::test::KmuiSimProcess> sim;
    std::unique_ptr<halden::test::TamselProcess> agent;
    bool on = false;
    // The UTC moments its power goes off and on, by its own clock.
    double utc(double boardMoment) const { return boardMoment - clockOffsetS; }
};

// "2027-03-03 07:55:00": the board's clock as orvelctl sets it.
std::string clockText(double t)
{
    return halden::formatClock(halden::clockFromTime(std::time_t(t)));
}

// One alarm the watcher raised: a board, the trouble it names first, when.
struct Alarm {
    std::string board, trouble;
    double at = 0;
};

// The events file as far as it is written: every event that names a
// trouble (a condition with a severity, or a flag) the board's previous
// event did not name.
std::vector<Alarm> alarmsIn(const std::string &path, int &events, int &repeated)
{
    std::vector<Alarm> alarms;
    std::map<std::string, std::set<std::string>> named;
    std::map<std::string, std::string> previous; // board -> its last event's TO and FLAGS
    std::istringstream in(halden::test::readFile(path));
    std::string line;
    events = 0;
    repeated = 0;
    while (std::getline(in, line)) {
        const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (e.isEmpty())
            continue;
        ++events;
        const std::string board = e.value("BOARD").toString().toStdString();
        // An event that says again what the last one said is a report twice.
        const std::string what = e.value("TO").toString().toStdString() + " "
            + QJsonDocument(e.value("FLAGS").toArray()).toJson(QJsonDocument::Compact).toStdString();
        if (previous.count(board) && previous[board] == what)
            ++repeated;
        previous[board] = what;
        std::set<std::string> now;
        if (e.value("SEVERITY").toInt() > 0 && e.value("FLAGS").toArray().isEmpty())
            now.insert(e.value("TO").toString().toStdString());
        for (const QJsonValue &f : e.value("FLAGS").toArray())
            now.insert(f.toString().toStdString());
        const double at = double(fleet::utcSeconds(e.value("TIME").toString()).value_or(0));
        for (const std::string &t : now)
            if (!named[board].count(t))
                alarms.push_back({board, t, at});
        named[board] = now;
    }
    return alarms;
}

} // namespace

void compressedDay(const Counts &counts, Report &report)
{
    Figure &raised = report.declare("B13.alarms", "a compressed day: faults raised by the watcher, of those "
                                    "injected (never wakes, never powers off, clock 90 s behind)", "count");
    Figure &falseAlarms = report.declare("B13.false", "a compressed day: alarms for boards that behave, and "
                                         "second alarms for one fault", "count");
    Figure &missed = report.declare("B13.missed", "a compressed day: faults the watcher never raised", "count");
    Figure &delay = report.declare("B13.delay", "a compressed day: from a fault's moment (a power-on or -off "
                                   "missed, the watch's start for the clock) to its alarm, day time", "s");
    raised.minRatio = 1.0;
    falseAlarms.maxValue = 0;
    missed.maxValue = 0;
    delay.peerName = "the grace, one watch tick and a minute";
    delay.peer = kGraceMinutes * 60 + kWatchTickS + kSlackS;
    delay.maxRatio = 1.0;

    // Half the fleet behaves, at most ten: fifty agents starting at one
    // power-on would take minutes of the day on two cores.
    const int behaving = std::min(10, std::max(2, counts.fleetAgents / 2));
    std::vector<std::unique_ptr<DayBoard>> boards;
    for (int i = 0; i < behaving; ++i) {
        boards.push_back(std::make_unique<DayBoard>());
        boards.back()->name = "ok" + std::to_string(i + 1);
    }
    for (Kind k : {Kind::NeverWakes, Kind::NeverPowersOff, Kind::ClockBehind}) {
        boards.push_back(std::make_unique<DayBoard>());
        boards.back()->kind = k;
        boards.back()->name = k == Kind::NeverWakes ? "never-wakes" : k == Kind::NeverPowersOff ? "never-off" : "behind";
        if (k == Kind::ClockBehind)
            boards.back()->clockOffsetS = -90;
    }

    halden::test::MosquittoBroker broker;
    if (!broker.running()) {
        raised.fail("mosquitto did not start");
        return;
    }
    FakeDay day;
    const std::string pw = "day-pw";
    auto orvelctl = [&](DayBoard &b, std::vector<std::string> args) {
        args.insert(args.begin(), HALDEN_BIN_DIR "/orvelctl");
        std::vector<std::string> env = day.environment();
        env.push_back("KMUI_RUNTIME_DIR=" + b.sim->runtimeDir());
        return halden::test::runProgram(args, env, 30000);
    };
    auto startAgent = [&](DayBoard &b) {
        std::vector<std::string> env = day.environment();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("KMUI_RUNTIME_DIR=" + b.sim->runtimeDir());
        env.push_back("XDG_RUNTIME_DIR=" + b.xdg.path());
        b.agent = std::make_unique<halden::test::TamselProcess>(HALDEN_BIN_DIR "/Tamsel", b.work.path(), env);
        b.on = b.agent->start();
        return b.on;
    };
    // Every board on, holding the day's schedule, before the watch starts.
    for (auto &bp : boards) {
        DayBoard &b = *bp;
        b.sim = std::make_unique<halden::test::KmuiSimProcess>();
        b.sim->setEnvironment(day.environment());
        if (!b.sim->start()) {
            raised.fail(b.name + ": kmui-sim did not start");
            return;
        }
        const std::string clock = clockText(day.now() + b.clockOffsetS);
        if (orvelctl(b, {"clock", "set", clock.substr(0, 10), clock.substr(11)}).exitCode != 0
            || orvelctl(b, {"schedule", "set", "3", "--days", "all", "--on", "07:00", "--off", "08:00"}).exitCode != 0
            || orvelctl(b, {"schedule", "set", "4", "--days", "all", "--on", "08:10", "--off", "08:20"}).exitCode != 0) {
            raised.fail(b.name + ": the board's clock or schedule could not be set");
            return;
        }
        halden::test::writeFile(b.work.file("tamsel.ini"),
                                "[General]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) + "\nTopicToken=day/"
                                    + b.name + "\nPwd=" + pw + "\nReportState=1\nBoardName=" + b.name
                                    + "\nBoardClock=utc\n");
        if (!startAgent(b)) {
            raised.fail(b.name + ": Tamsel did not start");
            return;
        }
    }
    halden::test::TempDir watchDir("bench-day-watch");
    halden::test::writeFile(watchDir.file("pw"), pw + "\n");
    std::vector<std::string> watchEnv = day.environment();
    const double watchStart = day.now();
    halden::test::TamselProcess watch(HALDEN_BIN_DIR "/brimlet-send", watchDir.path(), watchEnv,
                                      {"status", "--watch", "--events", "--grace", std::to_string(kGraceMinutes),
                                       "--host", "127.0.0.1", "--port", std::to_string(broker.port()), "--topic",
                                       "day/+", "--password-file", watchDir.file("pw")});
    if (!watch.start()) {
        raised.fail("the watcher did not start");
        return;
    }
    const std::string events = watchDir.file("tamsel.out");

    // The day: each board's power by its own clock.
    while (day.now() < kDayEnd) {
        const double t = day.now();
        for (auto &bp : boards) {
            DayBoard &b = *bp;
            const bool shouldBeOn = (t < b.utc(kOff1)) || (t >= b.utc(kOn2) && t < b.utc(kOff2));
            if (b.on && !shouldBeOn && b.kind != Kind::NeverPowersOff) {
                b.agent->stop();
                b.on = false;
            } else if (!b.on && shouldBeOn && b.kind != Kind::NeverWakes && t < b.utc(kOff2)) {
                if (!startAgent(b))
                    raised.fail(b.name + ": Tamsel did not start again");
            }
        }
        sleepMs(100);
    }
    // The last tick sees the day's end.
    sleepMs(kWatchTickS / kSpeed * 1000 + 500);
    ::kill(watch.pid(), SIGINT);
    watch.waitExit(5000);
    for (auto &bp : boards)
        if (bp->agent)
            bp->agent->stop();

    int eventCount = 0, repeated = 0;
    const std::vector<Alarm> alarms = alarmsIn(events, eventCount, repeated);
    if (repeated > 0)
        falseAlarms.fail(std::to_string(repeated) + " events said again what the board's last event said");
    // What each fault should raise, and from when.
    struct Expected {
        std::string board, trouble;
        double due;
    };
    std::vector<Expected> expected;
    for (auto &bp : boards) {
        if (bp->kind == Kind::NeverWakes)
            expected.push_back({bp->name, "missed-wake-up", bp->utc(kOn2)});
        if (bp->kind == Kind::NeverPowersOff)
            expected.push_back({bp->name, "did-not-power-off", bp->utc(kOff1)});
        if (bp->kind == Kind::ClockBehind)
            expected.push_back({bp->name, "clock-skew", watchStart});
    }
    int found = 0, lost = 0, extra = repeated;
    Samples delays;
    std::string each;
    for (const Expected &e : expected) {
        int times = 0;
        for (const Alarm &a : alarms)
            if (a.board == e.board && a.trouble == e.trouble) {
                if (++times == 1) {
                    delays.add(a.at - e.due);
                    each += (each.empty() ? "" : ", ") + e.trouble + " " + std::to_string(int(a.at - e.due)) + " s";
                }
            }
        found += times > 0 ? 1 : 0;
        if (times == 0) {
            ++lost;
            missed.fail(e.board + " (" + e.trouble + ") never raised");
        }
    }
    for (const Alarm &a : alarms) {
        bool wanted = false;
        for (const Expected &e : expected)
            wanted = wanted || (a.board == e.board && a.trouble == e.trouble);
        if (!wanted) {
            ++extra;
            falseAlarms.fail(a.board + ": " + a.trouble + " at " + clockText(a.at));
        }
    }
    // The same fault raised twice counts as a false alarm too.
    for (const Expected &e : expected) {
        int times = 0;
        for (const Alarm &a : alarms)
            times += a.board == e.board && a.trouble == e.trouble ? 1 : 0;
        if (times > 1) {
            extra += times - 1;
            falseAlarms.fail(e.board + ": " + e.trouble + " raised " + std::to_string(times) + " times");
        }
    }
    raised.median = found;
    raised.peerName = "faults injected";
    raised.peer = double(expected.size());
    falseAlarms.median = extra;
    missed.median = lost;
    if (!delays.empty()) {
        fill(delay, delays);
        delay.median = delays.max();
        delay.note = "the latest of " + std::to_string(delays.size()) + " alarms (" + each + "); "
            + std::to_string(eventCount) + " events for " + std::to_string(boards.size()) + " boards";
    }
    if (eventCount == 0)
        raised.fail("the watcher wrote no event: " + watch.errText().substr(0, 300));
}

} // namespace halden::bench
