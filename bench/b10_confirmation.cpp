// B10: a command confirmed. N whole agents reporting their state on one topic;
// a confirming client (the logic brimlet-send --confirm and Brimlet use, on a
// plain libmosquitto connection) publishes a SLOT1 and waits until every
// board's state says it applied that command. From the publish to the last
// answer, for one board and for the fleet, against what the road is made of:
// the command's road to its sixth register (B2.road), the rest of the write
// and reading the slot back for the state (the protocol's pauses), the
// state's own trip through the broker (B2.hop), and for N boards the broker's
// fan-out to N links (B6's last of N).
#include "benchmarks.h"

#include "bench_support.h"
#include "board_state.h"
#include "confirmation.h"
#include "signed_envelope.h"
#include "core/smbus.h"
#include "fleet_watch.h"
#include "mosquitto_broker.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <memory>

namespace halden::bench {

namespace {

// After the sixth register write the library still pauses twice (after the
// start, after the done query); then the agent reads the slot back, six
// byte transactions, before it publishes its state.
// As B8's fleet rows.
constexpr double kFleetOverRoad = 1.25;

double writeTailAndReadBackMs()
{
    return 2 * orvel::kPauseMs + smbusFloorMs(kScheduleBytes);
}

void confirmFleet(size_t n, int rounds, const std::string &id, Report &report)
{
    const std::string what = n == 1 ? "publish -> confirmed at the sender, 1 board"
                                    : "publish -> every board confirmed (N=" + std::to_string(n) + ")";
    Figure &figure = report.declare(id, what, "ms");
    // Where the time goes: the command's road to its last register, and
    // from there to the answer.
    Figure &toWrite = report.declare(id + ".write", "  of which publish -> last board's 6th register written", "ms");
    toWrite.reportedOnly = "a part of " + id + ", to read it with";
    halden::test::MosquittoBroker broker(halden::test::MosquittoBroker::Deferred);
    broker.setQuietLog(true);
    if (!broker.start()) {
        figure.note = "no broker";
        return;
    }
    const std::string topic = "bench/confirm";
    std::vector<std::unique_ptr<Agent>> agents;
    for (size_t i = 0; i < n; ++i) {
        agents.push_back(std::make_unique<Agent>(Agent::Options{broker.port(), topic, "confirm-pw", true}));
        agents.back()->setBoardName("board" + std::to_string(i + 1));
        if (!agents.back()->startBoard() || !agents.back()->startAgent()) {
            figure.note = "board or agent " + std::to_string(i + 1) + " did not start";
            return;
        }
    }
    FleetWatch client(broker.port(), {QString::fromStdString(topic) + "/state/+"});
    auto boardsOnline = [&] {
        size_t online = 0;
        for (const FleetWatch::Received &r : client.latest()) {
            fleet::BoardState s;
            online += fleet::readBoardState(r.payload, s) && s.online ? 1 : 0;
        }
        return online;
    };
    if (!client.ok() || !waitUntil([&] { return boardsOnline() == n; }, 30000 + int(n) * 1000, 20)) {
        figure.fail("not every board reported itself online");
        return;
    }
    // The boards sign their states; a confirmation counts only those that verify.
    const QByteArray key = fleet::signingKey(QStringLiteral("confirm-pw"), QString::fromStdString(topic));
    Samples samples, writes;
    for (int round = 0; round < rounds; ++round) {
        // Not at once after the last answer: the broker's own copy of each
        // board's state to that board (it reads its state topic) leaves the
        // broker waiting for a delayed ACK, and Nagle would hold the next
        // command up to 40 ms (set_tcp_nodelay on the broker avoids it).
        sleepMs(100);
        const int minute = (round * 11) % 60;
        std::vector<size_t> before;
        for (auto &a : agents)
            before.push_back(a->traceWrites().size());
        std::string why;
        double begin = 0;
        const QByteArray command = QByteArray::fromStdString(slotCommand("confirm-pw", 6, minute, 22, 10));
        auto confirmation =
            std::make_unique<fleet::Confirmation>(QStringList{QString::fromStdString(topic)}, QStringList{}, command);
        confirmation->setKey(QString::fromStdString(topic), key);
        const double ms = client.confirm(std::move(confirmation),
            {{QString::fromStdString(topic), command, 0, false}}, 60000, why, begin);
        if (ms < 0) {
            figure.fail("round " + std::to_string(round + 1) + ": " + why);
            continue;
        }
        samples.add(ms);
        // What the boards said they applied is what each one's trace holds.
        double lastWrite = -1;
        for (size_t i = 0; i < n; ++i) {
            const std::vector<TraceWrite> trace = agents[i]->traceWrites();
            const std::string wrong = wrongScheduleWrites(trace, before[i], slotRecord(6, minute, 22, 10));
            if (!wrong.empty())
                figure.fail("board " + std::to_string(i + 1) + " confirmed, but: " + wrong);
            else
                lastWrite = std::max(lastWrite, trace[before[i] + kScheduleBytes - 1].ms);
        }
        if (lastWrite >= 0)
            writes.add(lastWrite - begin);
    }
    fill(figure, samples);
    fill(toWrite, writes);
    const Figure *road = report.find("B2.road");
    const Figure *hop = report.find("B2.hop");
    const Figure *fanOut = report.find("B6.n" + std::to_string(n) + ".procs");
    if (road && road->median && hop && hop->median && (n == 1 || (fanOut && fanOut->median))) {
        figure.peer = *road->median + writeTailAndReadBackMs() + *hop->median + (n == 1 ? 0.0 : *fanOut->median);
        figure.peerName = "B2.road + read-back " + std::to_string(int(writeTailAndReadBackMs()))
            + " ms [floor] + B2.hop" + (n == 1 ? "" : " + B6.n" + std::to_string(n) + ".procs");
        // One board: nothing else shares the cores. A fleet: N simulated
        // boards answer the write and the read-back on the same two cores
        // (B8.simreq per request), which the yardstick leaves out; the
        // target is B8's, set from the spread of runs (1.10-1.21x), not the
        // single board's.
        figure.maxRatio = n == 1 ? 1.1 : kFleetOverRoad;
    }
}

} // namespace

void confirmation(const Counts &counts, Report &report)
{
    confirmFleet(1, counts.repeats, "B10.one", report);
    confirmFleet(size_t(counts.fleetAgents), counts.fleetRounds, "B10.fleet", report);
}

} // namespace halden::bench
