// A clustered broker: RabbitMQ's MQTT plugin on two nodes joined into one
// cluster, agents on both, the operator's tools on node 0. Live messages
// cross the cluster; retained ones do not, and RabbitMQ sends none to a
// wildcard filter. The cases pin what an operator meets on such a cluster and
// show the README's remedies working: --expect for confirmations, the desired
// state copied to every node for boards that catch up.
//
// The cluster takes seconds to start: one for the whole program, started by
// the first case that needs it and stopped at exit; every case uses topics
// and boards of its own.
#include "board_state.h"
#include "child_process.h"
#include "fleet_board.h"
#include "rabbitmq_cluster.h"
#include "run_program.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <sstream>

using namespace halden::test;

namespace {

const char kPassword[] = "cluster-pw";

RabbitMqCluster &cluster()
{
    static RabbitMqCluster instance(2);
    return instance;
}

// Every board state any node routes, as a live subscription on one node sees
// it (wildcards do work for messages published while subscribed).
class LiveStates {
public:
    explicit LiveStates(uint16_t port) : dir_("cluster-states")
    {
        pid_ = spawnChild({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-t",
                           "site/+/state/+", "-F", "%t\t%p"},
                          dir_.file("out"));
    }
    ~LiveStates() { terminateChild(pid_); }
    // True once the subscription is in place: a probe published through the
    // same node has come back (bounded).
    bool ready(uint16_t port) const
    {
        return waitFor(
            [&] {
                runProgram({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t",
                            "site/probe/state/probe", "-m", "probe"},
                           {}, 5000);
                return readFile(dir_.file("out")).find("site/probe/state/probe\tprobe") != std::string::npos;
            },
            15000, 200);
    }
    // The newest state of `board` under `topic`, when one arrived.
    std::optional<fleet::BoardState> latest(const std::string &topic, const std::string &board) const
    {
        std::optional<fleet::BoardState> found;
        std::istringstream in(readFile(dir_.file("out")));
        std::string line;
        const std::string prefix = topic + "/state/" + board + "\t";
        while (std::getline(in, line)) {
            fleet::BoardState s;
            if (line.compare(0, prefix.size(), prefix) == 0
                && fleet::readBoardState(QByteArray::fromStdString(line.substr(prefix.size())), s))
                found = s;
        }
        return found;
    }
    bool online(const std::string &topic, const std::string &board) const
    {
        const auto s = latest(topic, board);
        return s && s->online;
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
};

class RabbitMqClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!cluster().running(0)) {
            ASSERT_TRUE(cluster().start()) << cluster().error() << cluster().logText(0);
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(cluster().running(0)) << cluster().error();
        if (!cluster().running(1)) {
            ASSERT_TRUE(cluster().startNode(1)) << cluster().error();
        }
        writeFile(secrets.file("pw"), std::string(kPassword) + "\n");
    }

    // brimlet-send through node `node`.
    ProgramResult send(int node, std::vector<std::string> args)
    {
        args.insert(args.begin(), HALDEN_BIN_DIR "/brimlet-send");
        args.insert(args.end(), {"--port", std::to_string(cluster().port(node))});
        if (args[1] != "status")
            args.insert(args.end(), {"--password-file", secrets.file("pw")});
        return runProgram(args, {}, 60000);
    }

    // What a node hands a new subscriber to `filter` as retained: "" for nothing.
    static std::string retainedOn(int node, const std::string &filter)
    {
        const ProgramResult r = runProgram({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                                            std::to_string(cluster().port(node)), "-t", filter, "-C", "1", "-W", "2",
                                            "-F", "%r\t%p"},
                                           {}, 10000);
        return r.out;
    }

    // The operator's remedy for per-node retained messages: the desired state
    // node 0 holds, copied byte for byte (same VERSION, same signature) to node 1.
    static ProgramResult copyDesired(const std::string &topic)
    {
        const std::string t = topic + "/desired";
        return runProgram({"/bin/sh", "-c",
                           "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(cluster().port(0)) + " -t " + t
                               + " -C 1 -W 5 -N | mosquitto_pub -h 127.0.0.1 -p " + std::to_string(cluster().port(1))
                               + " -t " + t + " -r -q 1 -s"},
                          {}, 15000);
    }

    std::unique_ptr<FleetBoard> board(const std::string &name, int node, const std::string &extra = "")
    {
        return std::make_unique<FleetBoard>(name, "site/" + name, kPassword, cluster().port(node),
                                            "ReportState=1\nBoardName=" + name + "\n" + extra);
    }

    TempDir secrets{"cluster-secrets"};
};

} // namespace

// Commands cross the cluster: the operator on node 0, a board on each node;
// with --expect, --confirm hears both (their states are routed live), and a
// will crosses it too.
TEST_F(RabbitMqClusterTest, CommandsAndConfirmationsCrossTheCluster)
{
    auto r1 = board("road1", 0), r2 = board("road2", 1);
    ASSERT_TRUE(r1->sim.start() && r2->sim.start());
    LiveStates states(cluster().port(0));
    ASSERT_TRUE(states.ready(cluster().port(0)));
    ASSERT_TRUE(r1->startAgent() && r2->startAgent());
    ASSERT_TRUE(waitFor([&] { return states.online("site/road1", "road1") && states.online("site/road2", "road2"); },
                        30000));

    struct Step {
        std::vector<std::string> args;
        int block, onHour, onMinute;
    } steps[] = {
        {{"slot1", "--days", "mon-fri", "--on", "07:35", "--off", "19:05"}, 3, 7, 35},
        {{"slot2", "--on", "06:50", "--off", "22:10"}, 4, 6, 50},
    };
    for (const Step &s : steps) {
        std::vector<std::string> args = s.args;
        args.insert(args.end(), {"--topic", "site/road1", "--topic", "site/road2", "--confirm", "--expect", "road1",
                                 "--expect", "road2", "--wait", "20"});
        const ProgramResult r = send(0, args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("road1\tsite/road1\tapplied"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("road2\tsite/road2\tapplied"), std::string::npos) << r.out;
        for (FleetBoard *b : {r1.get(), r2.get()}) {
            const std::optional<ScheduleRecord> held = b->held(s.block);
            ASSERT_TRUE(held) << b->name;
            EXPECT_EQ(held->onHour, s.onHour) << b->name;
            EXPECT_EQ(held->onMinute, s.onMinute) << b->name;
        }
    }

    // An agent that dies on node 1: its will reaches the operator on node 0.
    ::kill(r2->agent->pid(), SIGKILL);
    EXPECT_TRUE(waitFor(
        [&] {
            const auto s = states.latest("site/road2", "road2");
            return s && !s->online && s->lost;
        },
        15000));
}

// RabbitMQ keeps a retained message on the node that took it, and hands it
// only to a filter that names its topic exactly: not to one on the other
// node, not to one with a wildcard even on the same node.
TEST_F(RabbitMqClusterTest, RetainedMessagesStayOnTheirNodeAndSkipWildcardFilters)
{
    const ProgramResult pub = runProgram({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                          std::to_string(cluster().port(0)), "-t", "site/pin/desired", "-m", "kept",
                                          "-r", "-q", "1"});
    ASSERT_EQ(pub.exitCode, 0) << pub.err;
    EXPECT_EQ(retainedOn(0, "site/pin/desired"), "1\tkept\n");
    EXPECT_EQ(retainedOn(0, "site/pin/+"), "");
    EXPECT_EQ(retainedOn(0, "site/#"), "");
    EXPECT_EQ(retainedOn(1, "site/pin/desired"), "");
}

// So the fleet view, which reads <topic>/state/+ as retained, shows no board
// on the cluster (and says so), and --confirm counts only the boards named with --expect;
// with none named it says so and does not claim success.
TEST_F(RabbitMqClusterTest, TheFleetViewSeesNoRetainedStateAndConfirmNeedsExpect)
{
    auto b = board("view1", 0);
    ASSERT_TRUE(b->sim.start());
    LiveStates states(cluster().port(0));
    ASSERT_TRUE(states.ready(cluster().port(0)));
    ASSERT_TRUE(b->startAgent());
    ASSERT_TRUE(waitFor([&] { return states.online("site/view1", "view1"); }, 30000));
    // The state is retained all the same, for a filter naming it.
    EXPECT_NE(retainedOn(0, "site/view1/state/view1").find("1\t{"), std::string::npos);

    // status says it sees nothing there (exit 3), not an empty fleet.
    ProgramResult r = send(0, {"status", "--json", "--topic", "site/view1"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("no board reports its state under site/view1"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "RabbitMQ now hands retained messages to wildcard filters: the README's cluster notes "
                            "are out of date";
    // Its marker came back (no time-out, no guess): the node hands back what
    // a client publishes to itself.
    EXPECT_EQ(r.err.find("marker"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("still sending"), std::string::npos) << r.err;

    r = send(0, {"slot1", "--on", "08:10", "--topic", "site/view1", "--confirm", "--wait", "10"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("no board on this topic reports its state"), std::string::npos) << r.err;

    r = send(0, {"slot1", "--on", "08:20", "--topic", "site/view1", "--confirm", "--expect", "view1", "--wait", "20"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("view1\tsite/view1\tapplied"), std::string::npos) << r.out;
}

// A desired state published through node 0 is retained there only: a board
// on node 1 that was off does not catch up from it. Copied to node 1 (the
// README's remedy), it does.
TEST_F(RabbitMqClusterTest, ABoardOnAnotherNodeCatchesUpOnlyFromACopyOfTheDesiredState)
{
    auto near = board("near", 0, "FollowDesired=1\n"), far = board("far", 1, "FollowDesired=1\n");
    ASSERT_TRUE(near->sim.start() && far->sim.start());
    LiveStates states(cluster().port(0));
    ASSERT_TRUE(states.ready(cluster().port(0)));

    // Both boards off; the desired state through node 0.
    ProgramResult r = send(0, {"slot2", "--desired", "--on", "05:25", "--off", "23:05", "--topic", "site/near",
                               "--topic", "site/far"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(retainedOn(1, "site/far/desired"), "");

    ASSERT_TRUE(near->startAgent() && far->startAgent());
    ASSERT_TRUE(waitFor(
        [&] {
            const auto s = states.latest("site/near", "near");
            return s && s->online && s->desiredVersion > 0;
        },
        30000));
    ASSERT_TRUE(near->held(4));
    EXPECT_EQ(near->held(4)->onMinute, 25);
    ASSERT_TRUE(waitFor([&] { return states.online("site/far", "far"); }, 30000));
    // Subscribed, the far board gets nothing retained: it stays as it was.
    sleepMs(2000);
    EXPECT_EQ(states.latest("site/far", "far")->desiredVersion, 0);
    ASSERT_TRUE(far->held(4));
    EXPECT_NE(far->held(4)->onMinute, 25);

    // The remedy, while the far board is off again: it starts and catches up.
    far->agent->stop();
    r = copyDesired("site/far");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(retainedOn(1, "site/far/desired").substr(0, 3), "1\t{");
    ASSERT_TRUE(far->startAgent());
    EXPECT_TRUE(waitFor(
        [&] {
            const auto s = states.latest("site/far", "far");
            return s && s->online && s->desiredVersion > 0;
        },
        30000))
        << far->agent->errText();
    ASSERT_TRUE(far->held(4));
    EXPECT_EQ(far->held(4)->onMinute, 25);
}

// A reader's marker comes back behind what a node retains on an exact topic:
// the desired state's exceptions, added through node 0, are listed there.
TEST_F(RabbitMqClusterTest, TheMarkerComesBackBehindTheRetainedDesiredState)
{
    ProgramResult r = send(0, {"exception", "add", "--from", "2027-12-24", "--to", "2027-12-26", "--closed", "--note",
                               "Christmas", "--topic", "site/mark"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (int round = 0; round < 3; ++round) {
        r = send(0, {"exception", "list", "--topic", "site/mark"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("2027-12-24"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// Node 1 killed: its boards' wills are never sent (the node that held them is
// gone), so their last state still says online at the operator's node. The
// node restarted, they reconnect by themselves and report; a desired state
// published meanwhile reaches them once copied to their node.
TEST_F(RabbitMqClusterTest, ANodeKilledSendsNoWillsAndItsBoardsReturnWithIt)
{
    auto b = board("return", 1, "FollowDesired=1\n");
    ASSERT_TRUE(b->sim.start());
    LiveStates states(cluster().port(0));
    ASSERT_TRUE(states.ready(cluster().port(0)));
    ASSERT_TRUE(b->startAgent());
    ASSERT_TRUE(waitFor([&] { return states.online("site/return", "return"); }, 30000));
    const qint64 boot = states.latest("site/return", "return")->boot;

    cluster().killNode(1);
    ProgramResult r = send(0, {"slot1", "--desired", "--days", "sat,sun", "--on", "09:40", "--off", "18:20",
                               "--topic", "site/return"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    sleepMs(3000);
    EXPECT_TRUE(states.online("site/return", "return")) << "a will arrived for a board on the killed node";

    ASSERT_TRUE(cluster().startNode(1)) << cluster().error();
    // The agent reconnects on its own (same run: same BOOT), takes the copy
    // of the desired state and says it is online.
    // A node just started may not take MQTT publishes yet: a few tries.
    ASSERT_TRUE(waitFor([&] { return copyDesired("site/return").exitCode == 0; }, 45000));
    EXPECT_TRUE(waitFor(
        [&] {
            const auto s = states.latest("site/return", "return");
            return s && s->online && s->desiredVersion > 0;
        },
        60000))
        << b->agent->errText();
    EXPECT_EQ(states.latest("site/return", "return")->boot, boot);
    ASSERT_TRUE(b->held(3));
    EXPECT_EQ(b->held(3)->onMinute, 40);

    r = send(0, {"slot2", "--on", "06:05", "--topic", "site/return", "--confirm", "--expect", "return", "--wait", "20"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}
