// B7: what Tamsel and Brimlet cost while nothing happens: resident memory and
// CPU time over an idle stretch, side by side with two references built with
// the bench: a program that links what the programs must link and holds one
// broker connection (the fair peer, held to targets set from repeated runs:
// see kTamselTargets), and the bare minimal Qt
// widgets program with one window and one tray icon (a second column).
#include "benchmarks.h"

#include "bench_support.h"
#include "mosquitto_broker.h"
#include "tamsel_process.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace halden::bench {

namespace {

// Resident kilobytes per mapped file of a process (anonymous memory under "").
std::map<std::string, double> residentByFile(pid_t pid)
{
    std::map<std::string, double> kb;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, file;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            kb[file] += std::stod(line.substr(4));
            continue;
        }
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        if (fields >> range >> perms >> offset >> device >> inode && range.find('-') != std::string::npos) {
            std::getline(fields >> std::ws, path);
            file = path.empty() || path[0] == '[' ? std::string() : path;
        }
    }
    return kb;
}

// What of a program's resident memory is in files the reference does not
// map at all (libraries it needs and the reference does not), largest first.
std::string beyondReference(pid_t program, pid_t reference)
{
    const std::map<std::string, double> mine = residentByFile(program), theirs = residentByFile(reference);
    std::vector<std::pair<double, std::string>> extra;
    double total = 0;
    for (const auto &[file, kb] : mine)
        if (!file.empty() && !theirs.count(file)) {
            extra.push_back({kb, file.substr(file.rfind('/') + 1)});
            total += kb;
        }
    std::sort(extra.rbegin(), extra.rend());
    char text[256];
    if (extra.empty())
        return "no file the reference does not map";
    std::snprintf(text, sizeof text, "%.1f MiB in files the reference does not map:", total / 1024);
    std::string note = text;
    for (size_t i = 0; i < extra.size() && i < 4; ++i) {
        std::snprintf(text, sizeof text, " %s %.1f,", extra[i].second.c_str(), extra[i].first / 1024);
        note += text;
    }
    return note.substr(0, note.size() - 1);
}

// Targets beside the fair peer, set from the spread of repeated runs on the
// build machine, not from a wish: RSS is steady to 0.01x (Tamsel 1.13-1.14x,
// Brimlet 1.18x in five runs: a real window's widgets, the pages of Qt they
// touch, a bold font and the image plug-ins its icons load), so its target
// is the measured ratio plus 1.5 MiB; idle CPU is a few milliseconds in 30 s
// and spread 0.96-1.86x over the same runs (the link's one-second watchdog and
// the window's status timer beside the peer's one housekeeping timer), so its
// target only catches a program that wakes many times as often.
struct IdleTargets {
    double rss, cpu;
};
constexpr IdleTargets kTamselTargets{1.20, 2.5};
constexpr IdleTargets kBrimletTargets{1.25, 2.5};

} // namespace

void idleCost(const Counts &counts, Report &report)
{
    const std::string span = " (" + std::to_string(counts.idleSeconds) + " s idle)";
    struct Program {
        const char *name;
        Figure *rss = nullptr, *cpu = nullptr, *bareRss = nullptr, *bareCpu = nullptr;
        pid_t pid = -1;
        ProcessUsage before{}, after{};
    };
    Program programs[2];
    programs[0].name = "tamsel";
    programs[1].name = "brimlet";
    for (Program &p : programs) {
        const std::string id = std::string("B7.") + p.name, who = p.name[0] == 't' ? "Tamsel" : "Brimlet";
        p.rss = &report.declare(id + ".rss", who + " RSS" + span, "MiB");
        p.cpu = &report.declare(id + ".cpu", who + " CPU time" + span, "ms");
        p.bareRss = &report.declare(id + ".rss.bare", "  " + who + " RSS beside the bare Qt program", "MiB");
        p.bareCpu = &report.declare(id + ".cpu.bare", "  " + who + " CPU beside the bare Qt program", "ms");
        p.bareRss->reportedOnly = "where the memory goes beside a bare Qt program; the target is held against "
                                  "the fair peer above";
        p.bareCpu->reportedOnly = p.bareRss->reportedOnly;
    }

    halden::test::MosquittoBroker broker;
    Agent agent({broker.port(), "bench/idle", "bench-pw", true});
    halden::test::TempDir brimletDir("bench-brimlet"), bareDir("bench-reference"), linkDir("bench-reference-link");
    halden::test::writeFile(brimletDir.file("Brimlet.ini"), "[General]\r\nHost=127.0.0.1\r\nPort="
                                                                + std::to_string(broker.port())
                                                                + "\r\nTopicToken=bench/idle\r\n");
    const std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
    halden::test::TamselProcess brimlet(HALDEN_BIN_DIR "/Brimlet", brimletDir.path(), env);
    halden::test::TamselProcess bare(HALDEN_BIN_DIR "/bench-reference-tray", bareDir.path(), env);
    halden::test::TamselProcess linked(HALDEN_BIN_DIR "/bench-reference-link", linkDir.path(), env,
                                       {std::to_string(broker.port())});
    if (!broker.running() || !agent.startBoard() || !agent.startAgent() || !brimlet.start() || !bare.start()
        || !linked.start() || !waitUntil([&] { return broker.countInLog("Received SUBSCRIBE") >= 3; }, 30000, 10)) {
        programs[0].rss->fail("the programs did not come up");
        return;
    }
    programs[0].pid = agent.agentPid();
    programs[1].pid = brimlet.pid();
    sleepMs(2000);  // past start-up
    // A few milliseconds of CPU in the whole stretch: one reading is at the
    // mercy of what else the machine does at that moment, so the stretch is
    // cut into windows and each program's median window, times their number,
    // is what it costs.
    const int windows = std::max(1, std::min(5, counts.idleSeconds));
    const double windowMs = counts.idleSeconds * 1000.0 / windows;
    std::vector<Samples> cpu(2), bareCpu(1), linkCpu(1);
    for (int w = 0; w < windows; ++w) {
        for (Program &p : programs)
            p.before = processUsage(p.pid);
        const ProcessUsage bare0 = processUsage(bare.pid()), link0 = processUsage(linked.pid());
        sleepMs(windowMs);
        for (size_t i = 0; i < 2; ++i) {
            programs[i].after = processUsage(programs[i].pid);
            cpu[i].add(programs[i].after.cpuMs - programs[i].before.cpuMs);
        }
        bareCpu[0].add(processUsage(bare.pid()).cpuMs - bare0.cpuMs);
        linkCpu[0].add(processUsage(linked.pid()).cpuMs - link0.cpuMs);
    }
    const ProcessUsage bare1 = processUsage(bare.pid()), link1 = processUsage(linked.pid());
    if (!agent.agentRunning() || !brimlet.running() || !bare.running() || !linked.running()) {
        programs[0].rss->fail("a program ended while idle");
        return;
    }
    for (size_t i = 0; i < 2; ++i) {
        Program &p = programs[i];
        p.rss->median = p.bareRss->median = p.after.rssMiB;
        p.cpu->median = p.bareCpu->median = cpu[i].median() * windows;
        p.cpu->samples = p.bareCpu->samples = windows;
        p.rss->peerName = p.cpu->peerName = "Qt window + tray + Qt Network + one libmosquitto link";
        p.rss->peer = link1.rssMiB;
        p.cpu->peer = linkCpu[0].median() * windows;
        const IdleTargets &targets = i == 0 ? kTamselTargets : kBrimletTargets;
        p.rss->maxRatio = targets.rss;
        p.cpu->maxRatio = targets.cpu;
        p.bareRss->peerName = p.bareCpu->peerName = "minimal Qt window + tray icon";
        p.bareRss->peer = bare1.rssMiB;
        p.bareCpu->peer = bareCpu[0].median() * windows;
        p.rss->note = beyondReference(p.pid, linked.pid());
        p.bareRss->note = beyondReference(p.pid, bare.pid());
        char text[96];
        std::snprintf(text, sizeof text, "%.4f %% of one core", *p.cpu->median / (counts.idleSeconds * 10.0));
        p.cpu->note = text;
    }
}

} // namespace halden::bench
