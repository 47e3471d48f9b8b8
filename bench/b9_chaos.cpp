// B9: the chaos rehearsal. N whole agents on N simulated boards, half on one
// shared topic and half on topics of their own, under a mosquitto that keeps
// its state on disk. 30 % of the agents are stopped; a desired state for
// every topic is published; then, over a stretch of seconds, the stopped
// agents start at random moments while the broker is SIGKILLed and started
// again twice and some running agents are killed and started again. After
// the last fault a newer desired state goes out: a broker restarted from its
// save keeps a board's last "online, in sync" state and sends no will, so
// only a state every board must take after the faults tells an agent that
// never came back from one that did. At the end every board must hold
// exactly that schedule, as its own read-back (orvelctl) says, not the
// agent's word, and every state must say it is in sync with it. Figures: boards lost (must be 0), a late agent's start to
// applied, the publish to every online board confirmed, the broker's memory
// and stored messages before and after.
//
// On the other layouts the broker kills hit a site broker (bridged) or node 1
// (the RabbitMQ cluster), and on the cluster the operator copies every desired
// state to each node, as the README tells operators of such a cluster to do.
#include "benchmarks.h"

#include "bench_support.h"
#include "board_schedule.h"
#include "broker_layout.h"
#include "board_state.h"
#include "confirmation.h"
#include "desired_state.h"
#include "fleet_watch.h"
#include "mosquitto_broker.h"
#include "sender_view.h"
#include "signed_envelope.h"
#include "state_topic.h"

#include <QDateTime>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace halden::bench {

namespace {

const char kPassword[] = "chaos-pw";
const QString kShared = QStringLiteral("bench/chaos/shared");

struct ChaosBoard {
    std::unique_ptr<Agent> agent;
    QString topic, name;
    bool late = false;
    double startedMs = -1;  // a late agent's start
    double appliedMs = -1;  // its first state with the desired VERSION
};

// The registers a desired slot asks for, written out here from the fields
// (not by the product's own mapping, which the rehearsal checks): the
// enables as bits 0 and 1, the seven day bits, the times as they are.
ScheduleRecord expectedRegisters(const SlotValues &v)
{
    ScheduleRecord r{};
    r.onHour = v.pwrOnHour;
    r.onMinute = v.pwrOnMinute;
    r.offHour = v.pwrOffHour;
    r.offMinute = v.pwrOffMinute;
    r.enableFlags = uint8_t((v.pwrOnEnable ? 0x01 : 0) | (v.pwrOffEnable ? 0x02 : 0));
    r.activeDays = uint8_t(v.activeDay & 0x7F);
    return r;
}

// The number a $SYS topic of the broker carries, or -1.
double sysNumber(FleetWatch &watch, const char *topic)
{
    const auto all = watch.latest();
    const auto it = all.find(QString::fromLatin1(topic));
    return it == all.end() ? -1 : it->payload.trimmed().toDouble();
}

} // namespace

void chaos(const Counts &counts, Report &report, Layout kind)
{
    const size_t n = size_t(std::max(2, counts.fleetAgents));
    const std::string suffix = " (N=" + std::to_string(n) + ", " + layoutName(kind) + ")";
    Figure &lost = declareOn(report, kind, "B9.lost",
                             "boards not holding the desired schedule at the end" + suffix, "count");
    Figure &inSync = declareOn(report, kind, "B9.insync", "boards whose state says in sync at the end", "count");
    Figure &catchUp = declareOn(report, kind, "B9.catchup",
                                "late agent start -> desired state applied (reported)", "ms");
    Figure &catchUp99 = declareOn(report, kind, "B9.catchup.p99", "  the same, p99", "ms");
    catchUp.maxRatio = 2.5;
    catchUp99.reportedOnly = "a tail of a few late boards (one in the small runs)";
    Figure &confirmed = declareOn(report, kind, "B9.confirm", "publish -> every online board confirmed", "ms");
    confirmed.reportedOnly = "one publish to the whole fleet per run; B10 holds a confirmation to its floor";
    Figure &brokerRss = declareOn(report, kind, "B9.broker.rss",
                                  "broker RSS, after the rehearsal, all broker processes", "MiB");
    // RabbitMQ publishes no $SYS topics.
    Figure *stored = kind == Layout::RabbitMqCluster
        ? nullptr
        : &declareOn(report, kind, "B9.broker.stored", "messages the (central) broker stores, after", "count");
    brokerRss.maxRatio = 1.5;
    if (stored)
        stored->reportedOnly = "the fleet's retained states and desired states: they grow with it by design";

    BrokerLayout broker(kind, {true, "sys_interval 1\n", "bench/#"});
    if (!broker.start()) {
        lost.fail(broker.error());
        return;
    }

    // Half on one shared topic, half on topics of their own; 30 % late.
    const size_t lateCount = std::max<size_t>(1, n * 3 / 10);
    std::vector<ChaosBoard> boards(n);
    QStringList topics{kShared}, filters{QStringLiteral("$SYS/broker/store/messages/count"),
                                         QStringLiteral("$SYS/broker/retained messages/count")};
    for (size_t i = 0; i < n; ++i) {
        ChaosBoard &b = boards[i];
        b.name = QStringLiteral("board%1").arg(i + 1);
        b.topic = i % 2 == 0 ? kShared : QStringLiteral("bench/chaos/own%1").arg(i + 1);
        if (b.topic != kShared)
            topics << b.topic;
        b.late = i >= n - lateCount;
        b.agent =
            std::make_unique<Agent>(Agent::Options{broker.agentPort(i), b.topic.toStdString(), kPassword, true});
        b.agent->setBoardName(b.name.toStdString());
        if (!b.agent->startBoard()) {
            lost.note = "a board did not start";
            return;
        }
    }
    for (const QString &t : topics)
        filters << fleet::stateFilter(t);
    FleetWatch watch(broker.operatorPort(), filters);
    if (!watch.ok()) {
        lost.fail("the operator's connection did not come up");
        return;
    }
    auto stateOf = [&](const ChaosBoard &b) {
        fleet::BoardState s;
        const auto all = watch.latest();
        const auto it = all.find(fleet::stateTopic(b.topic, b.name));
        return it != all.end() && fleet::readBoardState(it->payload, s) ? std::optional<fleet::BoardState>(s)
                                                                        : std::nullopt;
    };
    for (ChaosBoard &b : boards)
        if (!b.late && !b.agent->startAgent()) {
            lost.fail("an agent did not start");
            return;
        }
    const bool up = waitUntil(
        [&] {
            for (const ChaosBoard &b : boards)
                if (!b.late && !(stateOf(b) && stateOf(b)->online))
                    return false;
            return true;
        },
        30000 + int(n) * 1000, 50);
    if (!up) {
        lost.fail("not every running agent reported itself online");
        return;
    }

    // The desired state for every topic, as brimlet-send --desired builds it.
    SlotValues values;
    values.activeDay = 0x3E;
    values.pwrOnEnable = values.pwrOffEnable = true;
    values.pwrOnHour = 6;
    values.pwrOnMinute = 45;
    values.pwrOffHour = 22;
    values.pwrOffMinute = 15;
    ScheduleRecord wanted = expectedRegisters(values);
    auto confirmation = std::make_unique<fleet::Confirmation>(topics, QStringList{}, QByteArray());
    confirmation->setCatchUp(true);
    std::vector<FleetWatch::Outgoing> messages;
    std::map<QString, qint64> versionOf;
    std::map<QString, QByteArray> keyOf;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString &t : topics) {
        QByteArray payload;
        qint64 version = 0;
        const QByteArray key = fleet::signingKey(QString::fromLatin1(kPassword), t);
        keyOf[t] = key;
        fleet::DesiredEdit edit;
        edit.values = values;
        edit.nowMs = now;
        fleet::buildDesired(t, fleet::TopicView(), key, edit, payload, version);
        confirmation->setKey(t, key);
        messages.push_back({fleet::desiredTopic(t), payload, 1, true});
        confirmation->setPayload(t, payload);
        versionOf[t] = version;
    }
    // A late board's first state with its VERSION is when it applied it.
    watch.onMessage([&](const QString &topic, const FleetWatch::Received &r) {
        for (ChaosBoard &b : boards) {
            if (!b.late || b.appliedMs >= 0 || b.startedMs < 0 || topic != fleet::stateTopic(b.topic, b.name))
                continue;
            fleet::BoardState s;
            if (fleet::readBoardState(r.payload, s) && s.online && s.desiredVersion >= versionOf[b.topic])
                b.appliedMs = r.atMs;
        }
    });
    const double rssBefore = broker.rssMiB();
    const double storedBefore = sysNumber(watch, "$SYS/broker/store/messages/count");
    std::string why;
    double begin = 0;
    const double ms = watch.confirm(std::move(confirmation), messages, 60000, why, begin);
    if (ms < 0)
        confirmed.fail(why);
    else
        confirmed.median = ms;
    confirmed.note = std::to_string(n - lateCount) + " of " + std::to_string(n) + " boards online";
    if (broker.retainedPerNode())
        for (uint16_t port : broker.agentPorts())
            if (port != broker.operatorPort())
                for (const FleetWatch::Outgoing &m : messages)
                    if (!halden::test::mosquittoPublish(port, m.topic.toStdString(), m.payload.toStdString(), 1, true))
                        lost.fail("the desired state was not copied to every node");

    // The faults, on one clock: late starts at random moments, two broker
    // kills, and running agents killed and started again.
    const double spanMs = counts.chaosSeconds * 1000.0;
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> at(0, spanMs);
    struct Event {
        double atMs;
        int kind; // 0 start a late agent, 1 kill the broker, 2 kill an agent, 3 start it again
        size_t board;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < n; ++i)
        if (boards[i].late)
            events.push_back({at(random), 0, i});
    events.push_back({0.3 * spanMs, 1, 0});
    events.push_back({0.65 * spanMs, 1, 0});
    std::vector<size_t> running;
    for (size_t i = 0; i < n; ++i)
        if (!boards[i].late)
            running.push_back(i);
    std::shuffle(running.begin(), running.end(), random);
    const size_t kills = std::max<size_t>(1, std::min<size_t>(5, running.size() / 2));
    for (size_t k = 0; k < kills; ++k) {
        const double when = at(random);
        events.push_back({when, 2, running[k]});
        events.push_back({when + 500, 3, running[k]});
    }
    std::sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.atMs < b.atMs; });
    // The broker keeps what it took on disk within a second.
    sleepMs(1500);
    const double start = nowMs();
    size_t crashes = 0;
    for (const Event &e : events) {
        sleepMs(std::max(0.0, start + e.atMs - nowMs()));
        ChaosBoard &b = boards[e.board];
        switch (e.kind) {
        case 0:
            b.startedMs = nowMs();
            b.agent->startAgent();
            break;
        case 1:
            if (!broker.crashAndRestart(crashes++))
                lost.fail("a broker did not start again: " + broker.error());
            break;
        case 2:
            ::kill(b.agent->agentPid(), SIGKILL);
            break;
        case 3:
            b.agent->stopAgent();
            b.agent->startAgent();
            break;
        }
    }

    // After the faults: a newer desired state, which only a board whose agent
    // came back can take.
    values.pwrOnMinute = 50;
    wanted = expectedRegisters(values);
    messages.clear();
    for (const QString &t : topics) {
        QByteArray payload;
        qint64 version = 0;
        fleet::DesiredEdit edit;
        edit.values = values;
        edit.nowMs = QDateTime::currentMSecsSinceEpoch();
        edit.above = versionOf[t];
        fleet::buildDesired(t, fleet::TopicView(), keyOf[t], edit, payload, version);
        messages.push_back({fleet::desiredTopic(t), payload, 1, true});
        versionOf[t] = version;
    }
    for (uint16_t port : broker.retainedPerNode() ? broker.agentPorts() : std::vector<uint16_t>{broker.operatorPort()})
        for (const FleetWatch::Outgoing &m : messages)
            if (!halden::test::mosquittoPublish(port, m.topic.toStdString(), m.payload.toStdString(), 1, true))
                lost.fail("the desired state after the faults was not published");

    // Every state says in sync, or the wait is over.
    auto inSyncNow = [&] {
        size_t count = 0;
        for (const ChaosBoard &b : boards) {
            const std::optional<fleet::BoardState> s = stateOf(b);
            count += s && s->online && s->desiredVersion >= versionOf[b.topic] ? 1 : 0;
        }
        return count;
    };
    waitUntil([&] { return inSyncNow() == n; }, 60000 + int(n) * 500, 100);
    inSync.median = double(inSyncNow());
    // The first board that is not, as the operator last heard of it.
    for (const ChaosBoard &b : boards) {
        const std::optional<fleet::BoardState> s = stateOf(b);
        if (s && s->online && s->desiredVersion >= versionOf[b.topic])
            continue;
        inSync.note = "first not in sync: " + b.name.toStdString() + ", "
            + (!s ? std::string("no state heard")
                  : s->online ? "online, VERSION " + std::to_string(s->desiredVersion) : std::string("offline"));
        break;
    }
    inSync.peer = double(n);
    inSync.peerName = "boards";
    inSync.minRatio = 1.0;

    // The boards' own word.
    size_t missing = 0;
    std::string first;
    for (const ChaosBoard &b : boards) {
        const std::optional<ScheduleRecord> held = halden::test::orvelctlSchedule(b.agent->simRuntimeDir(), 3);
        if (!held || !halden::test::sameRecord(*held, wanted)) {
            ++missing;
            if (first.empty())
                first = b.name.toStdString() + (held ? " holds another schedule" : " could not be read");
        }
    }
    lost.median = double(missing);
    lost.maxValue = 0;
    if (missing > 0)
        lost.fail(std::to_string(missing) + " boards, first " + first);

    Samples catchUps;
    for (const ChaosBoard &b : boards)
        if (b.late && b.startedMs >= 0 && b.appliedMs >= b.startedMs)
            catchUps.add(b.appliedMs - b.startedMs);
    fill(catchUp, catchUps);
    if (!catchUps.empty())
        catchUp99.median = catchUps.percentile(0.99);
    catchUp99.samples = int(catchUps.size());
    const Figure *table = report.find("B5.table");
    const Figure *hop = report.find("B2.hop");
    if (table && table->median && hop && hop->median) {
        // Started, the agent reads both slots (B5.table); once subscribed it
        // reads the slot to compare, writes it and reads it back for its state.
        catchUp.peer = *table->median + smbusFloorMs(3 * kScheduleBytes) + *hop->median;
        catchUp.peerName = "B5.table + read, write, read back one slot [floor] + B2.hop";
        catchUp99.peer = catchUp.peer;
        catchUp99.peerName = catchUp.peerName;
    }
    brokerRss.median = broker.rssMiB();
    brokerRss.peer = rssBefore;
    brokerRss.peerName = "broker RSS before the desired state";
    if (stored) {
        waitUntil([&] { return sysNumber(watch, "$SYS/broker/store/messages/count") >= 0; }, 3000, 50);
        stored->median = sysNumber(watch, "$SYS/broker/store/messages/count");
        stored->peer = storedBefore;
        stored->peerName = "stored before the desired state";
        stored->note = "retained: " + std::to_string(int(sysNumber(watch, "$SYS/broker/retained messages/count")));
    }
}

} // namespace halden::bench
