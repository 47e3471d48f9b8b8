// B11: the operator's tools at fleet scale. One mosquitto with the packaged
// queue setting, and one process standing in for N boards
// (halden-fleet-emulator: their states written and signed by the fleet code,
// each command judged by the agent's own handler). brimlet-send status and
// --confirm run as the operator runs them, whole processes from start to
// exit, every board accounted for. Their peers: mosquitto_sub reading the
// same N retained states (what the broker and the socket cost before any of
// our code runs), and for a confirmation that read plus mosquitto_sub
// hearing the N answers to one command. Beside it, the emulator against as
// many real agents, so that what it stands for is seen to answer as they do.
#include "benchmarks.h"

#include "bench_support.h"
#include "child_process.h"
#include "command_message.h"
#include "mosquitto_broker.h"
#include "slot_fields.h"
#include "temp_dir.h"
#include "timed_run.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace halden::bench {

namespace {

constexpr char kPassword[] = "scale-pw";
// The goals an operator's site was promised: (boards, listed within, confirmed within), ms.
struct Goal {
    int boards;
    double listMs, confirmMs;
};
constexpr Goal kGoals[] = {{10000, 1000, 2000}, {50000, 5000, 0}};
// Where no goal is set: at most this many times what mosquitto_sub takes, a
// client that only prints each state, where brimlet-send parses it, checks
// its signature, judges the board and writes its line (10.5 to 17 times in
// the runs at 1,000 to 10,000 boards); a confirmation's peer holds the
// boards' answering too (1.35 to 2 times).
constexpr double kListOverFloor = 20.0;
constexpr double kConfirmOverFloor = 3.0;
// A board's memory at N may cost at most this much more than at the
// smallest size: growth that is linear, not worse.
constexpr double kPerBoardGrowth = 1.5;

size_t countOf(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

std::string numbered(const std::string &base, int n)
{
    return base + ".n" + std::to_string(n);
}

// The emulated fleet, ready once it said its states are all in.
class Emulator {
public:
    Emulator(uint16_t port, const std::string &topic, int boards, const std::string &passwordFile)
        : boards_(boards)
    {
        pid_ = halden::test::spawnChild({HALDEN_BIN_DIR "/halden-fleet-emulator", "--port", std::to_string(port),
                                         "--topic", topic, "--boards", std::to_string(boards), "--password-file",
                                         passwordFile},
                                        dir_.file("out"));
    }
    ~Emulator() { halden::test::terminateChild(pid_); }
    bool ready() const
    {
        const std::string line = "ready " + std::to_string(boards_) + "\n";
        return waitUntil([&] { return halden::test::readFile(dir_.file("out")).find(line) != std::string::npos; },
                         60000 + boards_ / 5, 20);
    }

private:
    int boards_;
    halden::test::TempDir dir_{"bench-emulator"};
    pid_t pid_ = -1;
};

std::vector<std::string> sendArgs(uint16_t port, const std::string &topic, const std::string &passwordFile,
                                  std::vector<std::string> command)
{
    command.insert(command.begin(), HALDEN_BIN_DIR "/brimlet-send");
    for (const std::string &a : {std::string("--topic"), topic, std::string("--port"), std::to_string(port),
                                 std::string("--password-file"), passwordFile, std::string("--timeout"),
                                 std::string("120")})
        command.push_back(a);
    return command;
}

// A SLOT1 to every board, its minute a round's own so each is a new command.
std::vector<std::string> confirmArgs(uint16_t port, const std::string &topic, const std::string &passwordFile, int round)
{
    char on[8];
    std::snprintf(on, sizeof on, "07:%02d", round % 60);
    return sendArgs(port, topic, passwordFile, {"slot1", "--on", on, "--confirm", "--wait", "120"});
}

// What mosquitto_sub takes to hear the N answers to one command, from the
// publish to its exit.
double answersFloorMs(uint16_t port, const std::string &topic, int boards, int round, std::string &why)
{
    halden::test::TempDir dir("bench-answers");
    pid_t sub = halden::test::spawnChild({"/usr/bin/mosquitto_sub", "-p", std::to_string(port), "-t",
                                          topic + "/state/+", "-R", "-C", std::to_string(boards), "-W", "120", "-d"},
                                         dir.file("out"));
    if (!waitUntil([&] { return halden::test::readFile(dir.file("out")).find("SUBACK") != std::string::npos; }, 10000)) {
        why = "mosquitto_sub did not subscribe";
        halden::test::terminateChild(sub);
        return 0;
    }
    // Let the retained states go by: -R skips them, but they are on the way.
    sleepMs(200 + boards / 100);
    SlotValues slot = halden::slot::bothOn(0x3E, 6, round % 60, 18, 0);
    const std::string command = composeSlotCommand(QStringLiteral("SLOT1"), slot, QString::fromLatin1(kPassword))
                                    .toStdString();
    const double start = nowMs();
    const TimedRun pub = timedRun({"/usr/bin/mosquitto_pub", "-p", std::to_string(port), "-t", topic, "-m", command}, 10000);
    int code = -1;
    const bool ended = halden::test::waitChildExit(sub, 120000, &code);
    const double ms = nowMs() - start;
    if (!pub.ended || pub.exitCode != 0 || !ended || code != 0) {
        why = "mosquitto_sub did not hear every answer";
        halden::test::terminateChild(sub);
        return 0;
    }
    return ms;
}

// A broker as the package sets it up (nothing dropped for a reader of the
// whole fleet) and the command password in a file.
struct Site {
    halden::test::TempDir dir{"bench-scale"};
    std::string passwordFile = dir.file("pw");
    halden::test::MosquittoBroker broker{halden::test::MosquittoBroker::Deferred};

    bool start()
    {
        halden::test::writeFile(passwordFile, std::string(kPassword) + "\n");
        broker.setQuietLog(true);
        broker.setListenerOptions("max_queued_messages 0\n");
        return broker.start();
    }
};

void atScale(int boards, int rounds, Report &report, std::optional<double> &smallestPerBoardKiB)
{
    const std::string n = std::to_string(boards);
    Figure &list = report.declare(numbered("B11.list", boards), "brimlet-send status --json, start -> exit, every board listed (N=" + n + ")", "ms");
    Figure &confirm = report.declare(numbered("B11.confirm", boards), "brimlet-send slot1 --confirm, start -> exit, every board applied", "ms");
    Figure &missing = report.declare(numbered("B11.missing", boards), "boards missing from a listing or a confirmation, worst round", "count");
    Figure &toolRss = report.declare(numbered("B11.rss.board", boards), "brimlet-send status peak memory per board", "KiB");
    Figure &toolCpu = report.declare(numbered("B11.cpu.board", boards), "brimlet-send status CPU per board", "us");
    Figure &brokerRss = report.declare(numbered("B11.broker.board", boards), "broker memory per board's retained state", "KiB");
    missing.maxValue = 0;
    toolCpu.reportedOnly = "where the listing's time goes, per board: B11.list holds the whole";

    Site site;
    if (!site.start()) {
        list.fail("no broker");
        return;
    }
    const halden::test::MosquittoBroker &broker = site.broker;
    const std::string &passwordFile = site.passwordFile;
    const std::string topic = "scale/hall";
    const double brokerEmptyMiB = processUsage(broker.pid()).rssMiB;
    // What the tool costs with no board at all: its fixed part.
    const TimedRun empty = timedRun(sendArgs(broker.port(), "scale/none", passwordFile, {"status", "--json"}), 60000);
    Emulator fleet(broker.port(), topic, boards, passwordFile);
    if (!fleet.ready()) {
        list.fail("the emulated fleet did not publish its states");
        return;
    }
    const double brokerFullMiB = processUsage(broker.pid()).rssMiB;

    Samples floorList, floorAnswers, listed, confirmed, rss, cpu;
    size_t worstMissing = 0;
    std::string why;
    for (int round = 0; round < rounds; ++round) {
        const TimedRun sub = timedRun({"/usr/bin/mosquitto_sub", "-p", std::to_string(broker.port()), "-t",
                                       topic + "/state/+", "-C", n, "-W", "120"},
                                      130000);
        if (!sub.ended || sub.exitCode != 0) {
            list.fail("mosquitto_sub did not read every retained state");
            return;
        }
        floorList.add(sub.wallMs);
        const TimedRun status = timedRun(sendArgs(broker.port(), topic, passwordFile, {"status", "--json"}), 130000);
        const size_t rows = countOf(status.out, "\n");
        worstMissing = std::max(worstMissing, size_t(boards) - std::min(rows, size_t(boards)));
        if (status.exitCode != 0 || rows != size_t(boards))
            list.fail("status listed " + std::to_string(rows) + " of " + n + " (exit " + std::to_string(status.exitCode)
                      + "): " + status.err.substr(0, 200));
        listed.add(status.wallMs);
        rss.add((status.peakRssMiB - empty.peakRssMiB) * 1024.0 / boards);
        cpu.add((status.cpuMs - empty.cpuMs) * 1000.0 / boards);

        const double answers = answersFloorMs(broker.port(), topic, boards, round, why);
        if (answers <= 0) {
            confirm.fail(why);
            return;
        }
        floorAnswers.add(answers);
        const TimedRun sent = timedRun(confirmArgs(broker.port(), topic, passwordFile, round), 130000);
        const size_t applied = countOf(sent.out, "\tapplied\n");
        worstMissing = std::max(worstMissing, size_t(boards) - std::min(applied, size_t(boards)));
        if (sent.exitCode != 0 || applied != size_t(boards))
            confirm.fail(std::to_string(applied) + " of " + n + " applied (exit " + std::to_string(sent.exitCode)
                         + "): " + sent.err.substr(0, 200));
        confirmed.add(sent.wallMs);
    }
    fill(list, listed);
    list.peerName = "mosquitto_sub reading the same retained states";
    list.peer = floorList.median();
    fill(confirm, confirmed);
    confirm.peerName = "mosquitto_sub: the retained states, then the answers to one command";
    confirm.peer = floorList.median() + floorAnswers.median();
    list.maxRatio = kListOverFloor;
    confirm.maxRatio = kConfirmOverFloor;
    for (const Goal &g : kGoals) {
        if (g.boards != boards)
            continue;
        // The promise holds where one was made; the ratio is then shown beside it.
        list.maxRatio.reset();
        confirm.maxRatio.reset();
        list.maxValue = g.listMs;
        if (g.confirmMs > 0)
            confirm.maxValue = g.confirmMs;
        else
            confirm.reportedOnly = "no goal at this size: shown for the growth";
    }
    missing.median = double(worstMissing);
    missing.peerName = "boards";
    missing.peer = boards;
    if (worstMissing > 0)
        missing.fail(std::to_string(worstMissing) + " of " + n + " boards missing");

    toolRss.median = rss.median();
    toolRss.samples = int(rss.size());
    toolCpu.median = cpu.median();
    toolCpu.samples = int(cpu.size());
    brokerRss.median = (brokerFullMiB - brokerEmptyMiB) * 1024.0 / boards;
    brokerRss.reportedOnly = "the broker's own cost of a retained state: said in the README's capacity section";
    if (!smallestPerBoardKiB) {
        smallestPerBoardKiB = *toolRss.median;
        toolRss.reportedOnly = "the smallest size: the yardstick the larger ones are held to";
    } else {
        toolRss.peerName = "the same at the smallest size";
        toolRss.peer = smallestPerBoardKiB;
        toolRss.maxRatio = kPerBoardGrowth;
    }
    std::printf("  B11 N=%d: listed %.0f ms, confirmed %.0f ms, %.1f KiB a board (tool), %.1f KiB (broker)\n", boards,
                *list.median, *confirm.median, *toolRss.median, *brokerRss.median);
}

// The top-level keys of a state, and those of its parts: what a reader of it
// relies on.
QSet<QString> shapeOf(const std::string &jsonLine)
{
    QSet<QString> keys;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(jsonLine)).object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        keys.insert(it.key());
        if (it->isObject())
            for (const QString &inner : it->toObject().keys())
                keys.insert(it.key() + QLatin1Char('.') + inner);
    }
    return keys;
}

std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// The emulator beside real agents: the same states, the same answers, the
// same time to confirm for a fleet of `boards`.
void emulatorBesideAgents(int boards, int rounds, Report &report)
{
    Figure &agents = report.declare("B11.agents.confirm", "--confirm to " + std::to_string(boards) + " real agents", "ms");
    Figure &emulated = report.declare("B11.emulated.confirm", "  the same to as many emulated boards", "ms");
    emulated.reportedOnly = "the peer of B11.agents.confirm";
    Site site;
    if (!site.start()) {
        agents.fail("no broker");
        return;
    }
    const halden::test::MosquittoBroker &broker = site.broker;
    const std::string &passwordFile = site.passwordFile;
    const std::string real = "scale/agents", stand = "scale/emulated";
    std::vector<std::unique_ptr<Agent>> fleet;
    for (int i = 0; i < boards; ++i) {
        fleet.push_back(std::make_unique<Agent>(Agent::Options{broker.port(), real, kPassword, true}));
        fleet.back()->setBoardName("b" + std::to_string(i + 1));
        if (!fleet.back()->startBoard() || !fleet.back()->startAgent()) {
            agents.fail("agent " + std::to_string(i + 1) + " did not start");
            return;
        }
    }
    Emulator emulator(broker.port(), stand, boards, passwordFile);
    const auto listed = [&](const std::string &topic) {
        return timedRun(sendArgs(broker.port(), topic, passwordFile, {"status", "--json"}), 60000);
    };
    if (!emulator.ready()
        || !waitUntil([&] { return countOf(listed(real).out, "\"ONLINE\":true") == size_t(boards); },
                      30000 + boards * 1000, 200)) {
        agents.fail("not every board reported itself online");
        return;
    }
    Samples a, e;
    for (int round = 0; round < rounds; ++round) {
        for (const auto &[topic, samples, figure] :
             {std::tuple{real, &a, &agents}, std::tuple{stand, &e, &emulated}}) {
            const TimedRun sent = timedRun(confirmArgs(broker.port(), topic, passwordFile, round), 60000);
            if (sent.exitCode != 0 || countOf(sent.out, "\tapplied\n") != size_t(boards))
                figure->fail("not every board applied: " + sent.err.substr(0, 200));
            samples->add(sent.wallMs);
        }
    }
    // After a command each has slots, a next power-on and a last command: a
    // reader sees the same fields from both.
    const QSet<QString> realShape = shapeOf(firstLine(listed(real).out));
    const QSet<QString> standShape = shapeOf(firstLine(listed(stand).out));
    if (realShape != standShape) {
        QStringList only;
        for (const QString &k : realShape - standShape)
            only << "agent only: " + k;
        for (const QString &k : standShape - realShape)
            only << "emulator only: " + k;
        emulated.fail("their states differ: " + only.join(QStringLiteral(", ")).toStdString());
    }
    fill(agents, a);
    fill(emulated, e);
    agents.peerName = "B11.emulated.confirm";
    agents.peer = e.median();
    // Real agents write six registers through their simulated boards and
    // read them back before they answer: slower, never the other way round.
    agents.minRatio = 1.0;
}

} // namespace

void operatorScale(const Counts &counts, Report &report)
{
    std::optional<double> smallest;
    for (int boards : counts.operatorBoards)
        atScale(boards, boards >= 50000 ? std::max(1, counts.operatorRounds / 2) : counts.operatorRounds, report,
                smallest);
    emulatorBesideAgents(counts.fleetAgents, counts.operatorRounds, report);
}

} // namespace halden::bench
