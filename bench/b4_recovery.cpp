// B4: the broker killed and restarted on the same port; how long after it
// accepts again the agent is subscribed again, against the broker link's
// reconnect period as the system defines it: once a second. The yardstick is
// that fixed second, not the link's own constant: a watchdog slowed in the
// code would move a yardstick read from it along. With the reconnects spread over
// the watchdog's period the median is about half of it, so the targets are a
// median of at most 0.6 periods and no round slower than a period + 150 ms:
// a watchdog slowed to twice its period misses both.
//
// Left to chance, where the broker comes back in the watchdog's period would
// make the median of 20 rounds wander by a tenth of a period from run to run.
// So each round learns when the watchdog ticked (its resubscription) and
// brings the broker back at the next fraction of the period ahead of a tick,
// the fractions spread evenly over the rounds. The learning assumes the
// defined period: a watchdog ticking at another pace spreads the rounds over
// its own period and misses.
//
// The moment of the resubscription is the agent's own line for a retained
// probe. The probe is retained before the kill, in a broker that keeps its
// state on disk, so it is there when the agent subscribes however fast that
// is (a probe published after the restart missed the fastest rounds: a link
// subscribed before it got it live, not retained). A round without its line
// fails the row instead of being left out.
#include "benchmarks.h"

#include "bench_support.h"
#include "mosquitto_broker.h"
#include "mqtt_load.h"

#include <cmath>
#include <filesystem>

namespace halden::bench {

namespace {

// The broker link tries to reconnect once a second whenever its connection
// is down: the defined period, written here, not read from the code.
constexpr double kPeriodMs = 1000;
// A median of fewer rounds than this (--quick) is noise: reported only.
constexpr size_t kRoundsForAMedianTarget = 10;
// The broker stays down at least this long, so that the link sees it go.
constexpr double kDownMs = 100;
// From the watchdog's tick to the agent's line: connect, subscribe, probe.
constexpr double kTickToLineMs = 3;

// How far ahead of the watchdog's tick round `i` of `rounds` brings the
// broker back.
double leadMs(int i, int rounds)
{
    return (i + 0.5) / rounds * kPeriodMs;
}

// When to start the broker, given a tick seen at `tickMs`, so that it
// accepts `lead` before a later tick (its start takes about `startMs`).
double restartAt(double tickMs, double lead, double startMs)
{
    const double earliest = nowMs() + kDownMs;
    double tick = tickMs + kPeriodMs * std::ceil((earliest + startMs + lead - tickMs) / kPeriodMs);
    return tick - lead - startMs;
}

// Waits until the broker has written its state since `since` (its file's
// time; it saves once a second).
bool savedSince(const halden::test::MosquittoBroker &broker, std::filesystem::file_time_type since)
{
    return waitUntil(
        [&] {
            std::error_code error;
            const auto written = std::filesystem::last_write_time(broker.persistenceFile(), error);
            return !error && written > since;
        },
        5000, 5);
}

} // namespace

void recovery(const Counts &counts, Report &report)
{
    Figure &resub = report.declare("B4.resub", "broker back -> Tamsel subscribed again", "ms");
    Figure &worst = report.declare("B4.max", "  the slowest of those", "ms");

    halden::test::MosquittoBroker broker(halden::test::MosquittoBroker::Deferred);
    // Sends a retained message on subscription at once (see probeBroker).
    broker.setListenerOptions("set_tcp_nodelay true\n");
    broker.setPersistent(true);
    Agent agent({broker.port(), "bench/recovery", "bench-pw", true});
    if (!broker.start() || !agent.startBoard() || !agent.startAgent()
        || !waitUntil([&] { return broker.countInLog("Received SUBSCRIBE") >= 1; }, 30000, 10)) {
        resub.fail("the agent did not come up: " + agent.errText());
        return;
    }
    const std::string retained = retainedLine(agent.topic()), handled = handledLine(agent.topic());

    Samples delays;
    int lost = 0;
    double lastTick = -1;  // when the watchdog last ticked, once seen
    double startMs = 10;   // how long broker.start() took last time
    for (int i = 0; i < counts.restarts; ++i) {
        // The probe, retained and on disk before the broker goes: the agent
        // has it, so the broker holds it, and a save begun after that has it.
        // A JSON text, so that the agent says it took it live (and refuses it).
        auto got = [&] { return agent.countInErr(handled); };
        const size_t live = got();
        RawPublisher probe(broker.port());
        const bool published = probe.publish(agent.topic(), "{\"PROBE\": " + std::to_string(i) + "}", true);
        const bool taken = published && waitUntil([&] { return got() > live; }, 10000, 2);
        if (!taken || !savedSince(broker, std::filesystem::file_time_type::clock::now())) {
            resub.fail("round " + std::to_string(i + 1) + ": the probe was " +
                       std::string(!published ? "not published" : !taken ? "not taken by the agent" : "not saved by the broker"));
            ++lost;
            continue;
        }
        broker.kill();
        if (lastTick < 0)
            sleepMs(kDownMs);
        else
            sleepMs(restartAt(lastTick, leadMs(i, counts.restarts), startMs) - nowMs());
        const size_t seen = agent.countInErr(retained);
        const double starting = nowMs();
        if (!broker.start()) {
            resub.fail("the broker did not restart");
            break;
        }
        const double accepting = nowMs();
        startMs = accepting - starting;
        if (!waitUntil([&] { return agent.countInErr(retained) > seen; }, 10000, 1)) {
            // Said with how late it came, if it came at all.
            ++lost;
            const bool late = waitUntil([&] { return agent.countInErr(retained) > seen; }, 30000, 5);
            char text[96];
            std::snprintf(text, sizeof text, "round %d: subscribed again %s %.0f ms", i + 1, late ? "after" : "not within",
                          nowMs() - accepting);
            resub.fail(text);
            lastTick = -1;
            continue;
        }
        const double line = nowMs();
        delays.add(line - accepting);
        lastTick = line - kTickToLineMs;
    }
    if (lost > 0)
        resub.fail(std::to_string(lost) + " of " + std::to_string(counts.restarts) +
                   " rounds without a resubscription within 10 s");
    if (delays.empty())
        return;
    fill(resub, delays);
    resub.peerName = "the link's defined reconnect period (1 s)";
    resub.peer = kPeriodMs;
    resub.note = "the broker accepts within 20 ms before this clock starts (its start-up poll); "
                 "restarts spread evenly over the watchdog's period";
    if (delays.size() >= kRoundsForAMedianTarget)
        resub.maxRatio = 0.6;
    else
        resub.reportedOnly = std::to_string(delays.size()) + " rounds make no median to hold";
    worst.median = delays.max();
    worst.samples = int(delays.size());
    worst.peerName = "the link's defined reconnect period (1 s)";
    worst.peer = kPeriodMs;
    worst.maxValue = kPeriodMs + 150;
}

} // namespace halden::bench
