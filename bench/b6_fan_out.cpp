// B6: N of the programs' own broker links (MqttTransmit) in one process, all
// on one topic, and a command published a number of times: how many get each
// and how soon, and how long until the last of the N has it, against N plain
// libmosquitto subscribers (what mosquitto_sub does) on the same broker in
// the same run.
#include "benchmarks.h"

#include "bench_support.h"
#include "mosquitto_broker.h"
#include "mqtt_load.h"
#include "mqtt_transmit.h"
#include "temp_dir.h"
#include "child_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace halden::bench {

namespace {

// Room for N links, N peers and the broker's side of both (the broker is a
// child and inherits the limit).
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void spin(const std::function<bool()> &done, int timeoutMs)
{
    const double end = nowMs() + timeoutMs;
    while (!done() && nowMs() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void fillAt(Figure &figure, const Samples &s, double q)
{
    if (s.empty())
        return;
    figure.median = s.percentile(q);
    figure.samples = int(s.size());
}

double realtimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

// The fleet's fan-out as the fleet is: N subscriber processes (mosquitto_sub,
// each stamping what it gets with the wall clock) that share this machine's
// cores, as N agents do, rather than N links in one process. From each
// publish to the last of the N to have it; B8 and B10 are held to the road
// plus this.
static void processFanOut(int n, int publishes, Report &report)
{
    const std::string id = "B6.n" + std::to_string(n) + ".procs";
    Figure &last = report.declare(id, "  publish -> the last of N subscriber processes", "ms");
    last.reportedOnly = "a yardstick for the fleet (B8, B10): what the broker and the machine's cores add for N "
                        "processes";
    halden::test::MosquittoBroker broker;  // its log says when all have subscribed
    halden::test::TempDir dir("bench-fan-out");
    const std::string topic = "bench/fan-out";
    std::vector<pid_t> subscribers;
    for (int i = 0; i < n; ++i)
        subscribers.push_back(halden::test::spawnChild(
            {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", topic, "-C",
             std::to_string(publishes), "-F", "%U"},
            dir.file("sub" + std::to_string(i))));
    auto stopAll = [&] {
        for (pid_t &pid : subscribers)
            halden::test::terminateChild(pid, 200);
    };
    if (!broker.running()
        || !waitUntil([&] { return broker.countInLog("Received SUBSCRIBE") >= size_t(n); }, 30000 + n * 100, 10)) {
        last.fail("the subscriber processes did not subscribe");
        stopAll();
        return;
    }
    RawPublisher publisher(broker.port());
    sleepMs(200);
    std::vector<double> sent;
    const std::string command = slotCommand("bench-pw", 6, 30, 22, 10);
    for (int round = 0; round < publishes; ++round) {
        sent.push_back(realtimeMs());
        publisher.publish(topic, command);
        sleepMs(100);
    }
    const bool all = waitUntil(
        [&] { return std::all_of(subscribers.begin(), subscribers.end(),
                                 [](pid_t pid) { return halden::test::childReaped(pid); }); },
        10000, 10);
    stopAll();
    if (!all) {
        last.fail("a subscriber process missed a publish");
        return;
    }
    std::vector<double> slowest(size_t(publishes), -1);
    for (int i = 0; i < n; ++i) {
        std::ifstream in(dir.file("sub" + std::to_string(i)));
        double stamp = 0;
        for (size_t k = 0; k < slowest.size() && in >> stamp; ++k)
            slowest[k] = std::max(slowest[k], stamp * 1e3 - sent[k]);
    }
    Samples lasts;
    for (double t : slowest)
        if (t >= 0)
            lasts.add(t);
    fill(last, lasts);
}

static void fanOutRound(int n, int publishes, Report &report)
{
    const std::string id = "B6.n" + std::to_string(n);
    Figure &delivered =
        report.declare(id + ".delivered", "MqttTransmit links that got it (N=" + std::to_string(n) + ")", "count");
    Figure &p50 = report.declare(id + ".p50", "  publish -> link, median", "ms");
    Figure &p99 = report.declare(id + ".p99", "  publish -> link, p99", "ms");
    Figure &last = report.declare(id + ".last", "  publish -> the last of the N links", "ms");
    // Against N plain libmosquitto subscribers on the same broker.
    p50.maxRatio = 1.5;
    last.maxRatio = 1.5;

    raiseDescriptorLimit();
    halden::test::MosquittoBroker broker(halden::test::MosquittoBroker::Deferred);
    broker.setQuietLog(true);
    if (!broker.start()) {
        delivered.fail("no broker");
        return;
    }
    const std::string topic = "bench/fan-out";
    const std::string command = slotCommand("bench-pw", 6, 30, 22, 10);

    // Every (link, publish) pair is a sample of the latency; the slowest link
    // of each publish is one of the fan-out to all N.
    Samples links, lasts;
    size_t got = 0;
    {
        QObject owner;
        std::vector<double> arrived(size_t(n), -1);
        int subscribed = 0;
        for (int i = 0; i < n; ++i) {
            auto *link = new MqttTransmit(QHostAddress::LocalHost, broker.port(), QString::fromStdString(topic), &owner);
            QObject::connect(link, &QMQTT::Client::subscribed, &owner, [&subscribed] { ++subscribed; });
            QObject::connect(link, &MqttTransmit::SignalMqttReceived, &owner, [&arrived, i] {
                if (arrived[size_t(i)] < 0)
                    arrived[size_t(i)] = nowMs();
            });
            link->connectToHost();
        }
        spin([&] { return subscribed >= n; }, 120000);
        if (subscribed < n)
            delivered.fail(std::to_string(subscribed) + " of " + std::to_string(n) + " links subscribed");
        // Connected well ahead, so that only the fan-out is timed: a publish
        // sent right behind the CONNECT waits for TCP acknowledgements (the
        // broker's Nagle against the client's delayed ACK, up to 40 ms).
        RawPublisher publisher(broker.port());
        spin([] { return false; }, 200);
        for (int round = 0; round < publishes; ++round) {
            std::fill(arrived.begin(), arrived.end(), -1);
            const double begin = nowMs();
            publisher.publish(topic, command);
            spin([&] { return std::count_if(arrived.begin(), arrived.end(), [](double t) { return t >= 0; }) >= n; },
                 10000);
            double slowest = -1;
            for (double t : arrived)
                if (t >= 0) {
                    links.add(t - begin);
                    slowest = std::max(slowest, t - begin);
                    ++got;
                }
            if (slowest >= 0)
                lasts.add(slowest);
            spin([] { return false; }, 50);
        }
    }

    Samples plain, plainLasts;
    {
        PlainSubscribers peers(broker.port(), topic, n);
        RawPublisher publisher(broker.port());
        if (peers.waitSubscribed(120000)) {
            sleepMs(200);
            for (int round = 0; round < publishes; ++round) {
                const double begin = nowMs();
                publisher.publish(topic, command);
                double slowest = -1;
                for (double t : peers.waitMessages(10000)) {
                    plain.add(t - begin);
                    slowest = std::max(slowest, t - begin);
                }
                if (slowest >= 0)
                    plainLasts.add(slowest);
                sleepMs(50);
            }
        }
    }

    delivered.median = double(got) / publishes;
    delivered.samples = publishes;
    delivered.peerName = "links subscribed";
    delivered.peer = double(n);
    delivered.minRatio = 1.0;
    fillAt(p50, links, 0.5);
    // A p99 of fewer than 100 samples is their maximum, and says so.
    fillAt(p99, links, 0.99);
    p99.maxValue = 100;
    fill(last, lasts);
    if (!plain.empty()) {
        const std::string peers = "plain libmosquitto subscribers (" + std::to_string(n) + ")";
        p50.peerName = p99.peerName = last.peerName = peers;
        p50.peer = plain.percentile(0.5);
        p99.peer = plain.percentile(0.99);
        last.peer = plainLasts.median();
    }
}

void fanOut(const Counts &counts, Report &report)
{
    // The fleet's own size too: B8 is compared with its fan-out.
    std::vector<int> sizes = counts.fanOutLinks;
    if (std::find(sizes.begin(), sizes.end(), counts.fleetAgents) == sizes.end())
        sizes.push_back(counts.fleetAgents);
    std::sort(sizes.begin(), sizes.end());
    for (int n : sizes)
        fanOutRound(n, counts.fanOutPublishes, report);
    processFanOut(counts.fleetAgents, counts.fanOutPublishes, report);
}

} // namespace halden::bench
