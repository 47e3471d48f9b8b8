// B8: a fleet rehearsal on one machine: N whole agents, each with its own
// simulated board and folder, on one broker. Rounds of one command on a topic
// they all share, then rounds of one topic each sent in a single brimlet-send
// run: the time to the last board's schedule written, how many landed (each
// board's trace must show exactly the six right writes), and what the agents
// take in memory. The yardstick is what the road is made of: one board's road
// (B2.road) plus the broker's fan-out to N links (B6's last of N); on the
// other broker layouts, the same figure on one mosquitto. Also per board (the
// median and p99 of every board's landing) and the brokers' CPU and memory.
#include "benchmarks.h"

#include "bench_support.h"
#include "broker_layout.h"
#include "mosquitto_broker.h"
#include "mqtt_load.h"
#include "run_program.h"

#include <map>
#include <memory>

namespace halden::bench {

namespace {

using Fleet = std::vector<std::unique_ptr<Agent>>;

// Starts every agent and waits until each has taken the retained probe on its
// topic, i.e. is subscribed. The probe goes to the agent's own broker: on a
// cluster, a retained message stays on the node that took it.
bool startAll(Fleet &fleet, const BrokerLayout &layout)
{
    std::map<uint16_t, std::unique_ptr<RawPublisher>> probes;
    for (uint16_t port : layout.agentPorts())
        probes[port] = std::make_unique<RawPublisher>(port);
    for (size_t i = 0; i < fleet.size(); ++i)
        if (!probes[layout.agentPort(i)]->publish(fleet[i]->topic(), "probe", true) || !fleet[i]->startAgent())
            return false;
    return waitUntil(
        [&] {
            for (auto &a : fleet)
                if (a->countInErr(retainedLine(a->topic())) == 0)
                    return false;
            return true;
        },
        30000 + int(fleet.size()) * 1000, 50);
}

// Waits for six new register writes on every board, then checks them; the
// time of the last, and how many boards got the right six.
double lastLanding(const Fleet &fleet, const std::vector<size_t> &before, const ScheduleRecord &record,
                   size_t &landed, Figure &figure, int timeoutMs, double beginMs, Samples &eachBoard)
{
    double last = -1;
    const double end = nowMs() + timeoutMs;
    std::vector<bool> done(fleet.size(), false);
    size_t arrived = 0;
    while (arrived < fleet.size() && nowMs() < end) {
        for (size_t i = 0; i < fleet.size(); ++i) {
            if (done[i])
                continue;
            const std::vector<TraceWrite> writes = fleet[i]->traceWrites();
            if (writes.size() >= before[i] + kScheduleBytes) {
                done[i] = true;
                ++arrived;
                last = std::max(last, writes[before[i] + 5].ms);
                eachBoard.add(writes[before[i] + 5].ms - beginMs);
            }
        }
        sleepMs(5);
    }
    // Let the agents finish their pauses, then look at every board's writes.
    sleepMs(100);
    landed = 0;
    for (size_t i = 0; i < fleet.size(); ++i) {
        const std::string wrong = wrongScheduleWrites(fleet[i]->traceWrites(), before[i], record);
        if (wrong.empty())
            ++landed;
        else
            figure.fail("board " + std::to_string(i + 1) + ": " + wrong);
    }
    return last;
}

std::vector<size_t> traceSizes(const Fleet &fleet)
{
    std::vector<size_t> sizes;
    for (auto &a : fleet)
        sizes.push_back(a->traceWrites().size());
    return sizes;
}

} // namespace

void fleet(const Counts &counts, Report &report, Layout kind)
{
    const size_t n = size_t(counts.fleetAgents);
    const std::string suffix = " (N=" + std::to_string(n) + ", " + layoutName(kind) + ")";
    Figure &shared = declareOn(report, kind, "B8.shared", "one topic for all -> last schedule written" + suffix, "ms");
    Figure &each = declareOn(report, kind, "B8.each", "a topic each, one brimlet-send -> last written", "ms");
    Figure &perBoard = declareOn(report, kind, "B8.board", "publish -> each board's schedule written, both ways", "ms");
    Figure &perBoard99 = declareOn(report, kind, "B8.board.p99", "  the same, p99", "ms");
    perBoard99.reportedOnly = "a tail beside a median: shown, not held to it";
    Figure &landed = declareOn(report, kind, "B8.landed", "schedules landed, both rounds", "count");
    Figure &brokerCpu = declareOn(report, kind, "B8.broker.cpu",
                                  "broker CPU per schedule landed, all broker processes", "us");
    Figure &brokerRss = declareOn(report, kind, "B8.broker.rss",
                                  "broker RSS with the fleet connected, all broker processes", "MiB");
    Figure *perAgent = nullptr, *total = nullptr, *simRequest = nullptr;
    if (kind == Layout::Mosquitto) {
        // The agents' and boards' own costs do not depend on the broker.
        perAgent = &report.declare("B8.rss", "RSS per agent (Tamsel)", "MiB");
        total = &report.declare("B8.rss.all", "RSS of all agents and their boards", "MiB");
        simRequest = &report.declare("B8.simreq", "kmui-sim CPU per request, all boards", "us");
        perAgent->maxRatio = 1.25;
        total->reportedOnly = "the sum over the fleet; B8.rss holds each agent";
        simRequest->reportedOnly = "the simulated boards' own cost, which real boards do not have";
    }

    BrokerLayout broker(kind, {});
    if (!broker.start()) {
        shared.fail(broker.error());
        return;
    }
    const double brokerRssAlone = broker.rssMiB();
    Fleet fleet;
    for (size_t i = 0; i < n; ++i) {
        fleet.push_back(
            std::make_unique<Agent>(Agent::Options{broker.agentPort(i), "bench/fleet", "fleet-pw", true}));
        if (!fleet.back()->startBoard()) {
            shared.note = "a board did not start";
            return;
        }
    }
    std::optional<double> budget;
    std::string budgetName;
    const Figure *road = report.find("B2.road");
    const Figure *fanOut = report.find("B6.n" + std::to_string(n) + ".procs");
    if (road && road->median && fanOut && fanOut->median) {
        budget = *road->median + *fanOut->median;
        budgetName = "B2.road + B6.n" + std::to_string(n) + ".procs (fan-out to N processes)";
    }
    // On the other layouts: beside the same figure on one mosquitto, measured
    // earlier in this run.
    auto besideOneMosquitto = [&](Figure &f) {
        const std::string base = f.id.substr(0, f.id.find('@'));
        if (const Figure *one = report.find(base); kind != Layout::Mosquitto && one && one->median) {
            f.peerName = base + " (one mosquitto)";
            f.peer = *one->median;
            // A time on another layout is held beside one mosquitto: a bridge
            // or a cluster node may add little, not a second per landing.
            f.maxRatio = 1.5;
        } else if (kind != Layout::Mosquitto) {
            f.reportedOnly = "no run on one mosquitto to hold it beside (--broker without mosquitto)";
        }
    };
    // Times: on one mosquitto, beside what the road is made of.
    auto compare = [&](Figure &f) {
        if (kind != Layout::Mosquitto)
            return besideOneMosquitto(f);
        if (!budget) {
            f.reportedOnly = "its floor is B2.road + B6's fan-out: run it with B2 and B6";
            return;
        }
        f.peerName = budgetName;
        f.peer = *budget;
        // The yardstick is the road plus the fan-out to N processes on these
        // cores; the N simulated boards' own CPU (B8.simreq per request)
        // shares them too and is left out. Runs here give 1.10-1.21x: the
        // target is that spread with room, not a ratio of one board's.
        f.maxRatio = 1.25;
    };

    size_t landedShared = 0, landedEach = 0;
    Samples boardRounds;
    if (!startAll(fleet, broker)) {
        shared.fail("not every agent subscribed");
        return;
    }
    auto boardsCpuMs = [&] {
        double sum = 0;
        for (auto &a : fleet)
            sum += processUsage(a->simPid()).cpuMs;
        return sum;
    };
    double boardsCpu = 0;
    Samples sharedRounds;
    brokerRss.median = broker.rssMiB();
    char perSession[96];
    std::snprintf(perSession, sizeof perSession, "%.0f KiB more per agent session than with no agent",
                  (*brokerRss.median - brokerRssAlone) * 1024 / double(n));
    brokerRss.note = perSession;
    brokerRss.peerName = "the same brokers before any agent";
    brokerRss.peer = brokerRssAlone;
    besideOneMosquitto(brokerRss);
    // Another broker's memory is its own design; compared side by side.
    brokerRss.maxRatio.reset();
    brokerRss.reportedOnly = "the broker's memory with the fleet: compared across layouts, not held";
    double cpuBefore = boardsCpuMs();
    double brokerCpuBefore = broker.cpuMs();
    for (int round = 0; round < counts.fleetRounds; ++round) {
        const int minute = (round * 7) % 60;
        const std::vector<size_t> before = traceSizes(fleet);
        const double begin = nowMs();
        halden::test::mosquittoPublish(broker.operatorPort(), "bench/fleet",
                                       slotCommand("fleet-pw", 6, minute, 22, 10));
        size_t landed = 0;
        const double last =
            lastLanding(fleet, before, slotRecord(6, minute, 22, 10), landed, shared, 60000, begin, boardRounds);
        if (last >= 0)
            sharedRounds.add(last - begin);
        landedShared += landed;
    }
    boardsCpu += boardsCpuMs() - cpuBefore;
    double brokerCpuSpent = broker.cpuMs() - brokerCpuBefore;
    fill(shared, sharedRounds);
    compare(shared);
    if (perAgent) {
        double agentsRss = 0, boardsRss = 0;
        for (auto &a : fleet) {
            agentsRss += processUsage(a->agentPid()).rssMiB;
            boardsRss += processUsage(a->simPid()).rssMiB;
        }
        perAgent->median = agentsRss / double(n);
        if (const Figure *idle = report.find("B7.tamsel.rss"); idle && idle->median) {
            perAgent->peerName = "B7.tamsel.rss (one agent alone)";
            perAgent->peer = *idle->median;
        }
        total->median = agentsRss + boardsRss;
        char text[96];
        std::snprintf(text, sizeof text, "agents %.0f MiB, boards %.0f MiB", agentsRss, boardsRss);
        total->note = text;
    }

    // Each agent on a topic of its own, one brimlet-send run a round.
    for (size_t i = 0; i < n; ++i) {
        fleet[i]->stopAgent();
        fleet[i]->setTopic("bench/fleet/" + std::to_string(i));
    }
    if (!startAll(fleet, broker)) {
        each.fail("not every agent subscribed again");
        return;
    }
    halden::test::TempDir dir("bench-fleet");
    halden::test::writeFile(dir.file("pw"), "fleet-pw\n");
    Samples eachRounds;
    cpuBefore = boardsCpuMs();
    brokerCpuBefore = broker.cpuMs();
    for (int round = 0; round < counts.fleetRounds; ++round) {
        const int minute = (15 + round * 7) % 60;
        char on[8];
        std::snprintf(on, sizeof on, "07:%02d", minute);
        std::vector<std::string> args{HALDEN_BIN_DIR "/brimlet-send", "slot1", "--days", "mon-fri", "--on", on,
                                      "--off", "21:40", "--port", std::to_string(broker.operatorPort()),
                                      "--password-file", dir.file("pw")};
        for (auto &a : fleet) {
            args.push_back("--topic");
            args.push_back(a->topic());
        }
        const std::vector<size_t> before = traceSizes(fleet);
        const double begin = nowMs();
        const halden::test::ProgramResult sent = halden::test::runProgram(args, {}, 60000);
        if (sent.exitCode != 0)
            each.fail("brimlet-send: " + sent.err);
        size_t landed = 0;
        const double last =
            lastLanding(fleet, before, slotRecord(7, minute, 21, 40), landed, each, 60000, begin, boardRounds);
        if (last >= 0)
            eachRounds.add(last - begin);
        landedEach += landed;
    }
    boardsCpu += boardsCpuMs() - cpuBefore;
    brokerCpuSpent += broker.cpuMs() - brokerCpuBefore;
    fill(each, eachRounds);
    compare(each);
    fill(perBoard, boardRounds);
    compare(perBoard);
    if (!boardRounds.empty())
        perBoard99.median = boardRounds.percentile(0.99);
    perBoard99.samples = int(boardRounds.size());
    compare(perBoard99);
    perBoard99.maxRatio.reset();
    // Each schedule is six bytes of three requests (ready, start, done).
    const double requests = double(landedShared + landedEach) * kScheduleBytes * kPausesPerTransaction;
    if (simRequest && requests > 0)
        simRequest->median = boardsCpu * 1000 / requests;
    if (landedShared + landedEach > 0)
        brokerCpu.median = brokerCpuSpent * 1000 / double(landedShared + landedEach);
    besideOneMosquitto(brokerCpu);
    brokerCpu.maxRatio.reset();
    brokerCpu.reportedOnly = "the broker's CPU per schedule: compared across layouts, not held";

    landed.median = double(landedShared + landedEach);
    landed.peerName = "boards x rounds, both ways";
    landed.peer = double(2 * n * size_t(counts.fleetRounds));
    landed.minRatio = 1.0;
}

} // namespace halden::bench
