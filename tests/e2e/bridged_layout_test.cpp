// A site layout past one broker: a central mosquitto where the operator's
// tools connect, two site brokers bridged to it (topic site/# both 1), and
// agents on the site brokers. Commands and desired states flow from the
// centre to the sites, states from the sites to the centre; a site broker
// killed and started again comes back with its agents caught up, and a will
// crosses the bridge.
#include "fleet_board.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>

using namespace halden::test;

namespace {

class BridgedLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(central.running());
        for (MosquittoBroker *site : {&site1, &site2}) {
            site->setListenerOptions(mosquittoBridgeTo(central.port(), site == &site1 ? "site1" : "site2", "site/#"));
            ASSERT_TRUE(site->start()) << site->logText() << site->outputText();
        }
        writeFile(secrets.file("pw"), "bridge-pw\n");
        b1 = std::make_unique<FleetBoard>("b1", "site/b1", "bridge-pw", site1, "ReportState=1\nBoardName=b1\n");
        b2 = std::make_unique<FleetBoard>("b2", "site/b2", "bridge-pw", site2, "ReportState=1\nBoardName=b2\n");
        for (FleetBoard *b : {b1.get(), b2.get()})
            ASSERT_TRUE(b->sim.start() && b->startAgent());
        // Each board's state reaches the centre over its site's bridge.
        ASSERT_TRUE(waitFor([&] { return status().size() == 2; }, 30000)) << central.logText();
    }

    ProgramResult send(std::vector<std::string> args)
    {
        args.insert(args.begin(), HALDEN_BIN_DIR "/brimlet-send");
        args.insert(args.end(), {"--port", std::to_string(central.port()), "--topic", "site/b1", "--topic", "site/b2"});
        // status too: only states that verify say "in sync".
        args.insert(args.end(), {"--password-file", secrets.file("pw")});
        return runProgram(args, {}, 60000);
    }

    // What the centre knows of the boards: board -> its line of status --json.
    std::map<std::string, QJsonObject> status()
    {
        std::map<std::string, QJsonObject> out;
        std::istringstream in(send({"status", "--json"}).out);
        std::string line;
        while (std::getline(in, line)) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            out[o.value("BOARD").toString().toStdString()] = o;
        }
        return out;
    }

    MosquittoBroker central;
    MosquittoBroker site1{MosquittoBroker::Deferred}, site2{MosquittoBroker::Deferred};
    TempDir secrets{"bridge-secrets"};
    std::unique_ptr<FleetBoard> b1, b2;
};

} // namespace

TEST_F(BridgedLayout, TheCentreCommandsAndHearsEveryBoardAndASiteComesBackCaughtUp)
{
    // A command from the centre, confirmed by boards two bridges away.
    ProgramResult r = send({"slot1", "--on", "07:35", "--confirm", "--wait", "20"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("b1\tsite/b1\tapplied"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b2\tsite/b2\tapplied"), std::string::npos) << r.out;
    EXPECT_EQ(b1->held(3)->onMinute, 35);
    EXPECT_EQ(b2->held(3)->onMinute, 35);

    // A desired state from the centre reaches both, retained at the sites too.
    r = send({"slot2", "--desired", "--on", "06:20", "--confirm", "--wait", "20"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(waitFor([&] { return status()["b1"].value("SYNC").toString() == "in sync"; }, 20000));

    // Site 1's broker dies; meanwhile the centre takes a new desired state.
    site1.kill();
    r = send({"slot2", "--desired", "--on", "06:40"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(site1.start()) << site1.logText();
    // Its bridge takes the retained state from the centre again, its agent
    // reconnects, catches up and reports, over the bridge, to the centre.
    EXPECT_TRUE(waitFor(
        [&] {
            const QJsonObject s = status()["b1"];
            return s.value("ONLINE").toBool() && s.value("SYNC").toString() == "in sync";
        },
        60000))
        << site1.logText();
    ASSERT_TRUE(b1->held(4));
    EXPECT_EQ(b1->held(4)->onMinute, 40);
    EXPECT_EQ(b2->held(4)->onMinute, 40);

    // An agent that dies at its site: the centre hears its will.
    ::kill(b2->agent->pid(), SIGKILL);
    EXPECT_TRUE(waitFor(
        [&] {
            const QJsonObject s = status()["b2"];
            return s.contains("ONLINE") && !s.value("ONLINE").toBool();
        },
        20000));
}
