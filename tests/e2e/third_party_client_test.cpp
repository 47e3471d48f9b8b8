// A stranger's client on the wire: paho-mqtt (Debian's python3-paho-mqtt),
// in a script written from the command texts and the state rules
// (paho_client.py), drives a real agent and reads what Halden's tools
// publish: commands land on the simulated board and the EDID emulator's
// pseudo-terminal, states and the desired state are well-formed and signed
// as documented, and the QoS and retain flags are the documented ones.
#include "fleet_board.h"
#include "mosquitto_broker.h"
#include "pty.h"
#include "run_program.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

using namespace halden::test;

namespace {

const std::string kScript = HALDEN_SOURCE_DIR "/tests/e2e/paho_client.py";

class ThirdPartyClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.running());
        ASSERT_TRUE(pty.ok());
        writeFile(secrets.file("pw"), "paho-pw\n");
        board = std::make_unique<FleetBoard>("p1", "site/p1", "paho-pw", broker,
                                             "ReportState=1\nBoardName=p1\nEdidSerialPort=" + pty.slavePath() + "\n");
        ASSERT_TRUE(board->sim.start() && board->startAgent());
        ASSERT_TRUE(waitFor([&] { return !read("site/p1/state/+", 1, 2).empty(); }, 30000)) << board->agent->errText();
    }

    ProgramResult paho(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"/usr/bin/python3", kScript};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(all, {}, 60000);
    }

    // What paho reads on a filter: one object per message.
    std::vector<QJsonObject> read(const std::string &filter, int count, int seconds)
    {
        const ProgramResult r = paho({"read", std::to_string(broker.port()), filter, std::to_string(count),
                                      std::to_string(seconds)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<QJsonObject> out;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return out;
    }

    MosquittoBroker broker;
    Pty pty;
    TempDir secrets{"paho-secrets"};
    std::unique_ptr<FleetBoard> board;
};

TEST_F(ThirdPartyClient, ItsCommandsLandOnTheBoardAndTheEmulator)
{
    const std::string port = std::to_string(broker.port());
    ASSERT_EQ(paho({"publish", port, "site/p1", "slot1", secrets.file("pw"), "7", "5"}).exitCode, 0);
    ASSERT_EQ(paho({"publish", port, "site/p1", "slot2", secrets.file("pw"), "6", "10"}).exitCode, 0);
    ASSERT_EQ(paho({"publish", port, "site/p1", "edid", secrets.file("pw")}).exitCode, 0);
    EXPECT_EQ(pty.read(36, 15000).size(), 36u) << "four nine-byte packets";
    ASSERT_TRUE(waitFor([&] { return board->held(4) && board->held(4)->onMinute == 10; }, 15000));
    EXPECT_TRUE(sameRecord(*board->held(3), ScheduleRecord{7, 5, 18, 0, 3, 62}));
    EXPECT_TRUE(sameRecord(*board->held(4), ScheduleRecord{6, 10, 18, 0, 3, 62}));
}

TEST_F(ThirdPartyClient, ItReadsWellFormedStatesSignedDesiredStatesAndTheDocumentedFlags)
{
    // The state: retained, QoS 1, every documented field.
    const std::vector<QJsonObject> states = read("site/p1/state/+", 1, 5);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].value("qos").toInt(), 1);
    EXPECT_TRUE(states[0].value("retain").toBool());
    const QJsonObject state = QJsonDocument::fromJson(states[0].value("payload").toString().toUtf8()).object();
    for (const char *field : {"BOARD", "ONLINE", "HOST", "BOOT", "AGENT", "SINCE", "ORVL", "EDID", "SLOT1", "SLOT2",
                              "CLOCK", "NEXT", "LAST", "DESIRED_VERSION"})
        EXPECT_TRUE(state.contains(field)) << field;
    EXPECT_EQ(state.value("BOARD").toString(), "p1");
    EXPECT_EQ(state.value("ONLINE"), QJsonValue(true));
    // Signed: paho's own PBKDF2 key and HMAC over the text before SIG match it.
    const ProgramResult signedState = paho({"state", std::to_string(broker.port()), "site/p1", "p1", secrets.file("pw")});
    EXPECT_EQ(signedState.out, "VALID\n") << signedState.err;

    // Our commands arrive QoS 0, not retained.
    std::vector<QJsonObject> commands;
    std::thread reader([&] { commands = read("site/p1", 1, 15); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const ProgramResult sent = runProgram({HALDEN_BIN_DIR "/brimlet-send", "edid", "--port", std::to_string(broker.port()),
                                           "--topic", "site/p1", "--password-file", secrets.file("pw")});
    reader.join();
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].value("qos").toInt(), 0);
    EXPECT_FALSE(commands[0].value("retain").toBool());

    // The desired state: paho's own HMAC over BODY matches SIG.
    ASSERT_EQ(runProgram({HALDEN_BIN_DIR "/brimlet-send", "slot1", "--desired", "--on", "05:55", "--port",
                          std::to_string(broker.port()), "--topic", "site/p1", "--password-file", secrets.file("pw")})
                  .exitCode,
              0);
    const ProgramResult desired = paho({"desired", std::to_string(broker.port()), "site/p1", secrets.file("pw")});
    ASSERT_EQ(desired.exitCode, 0) << desired.err;
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(desired.out)).object();
    EXPECT_GT(body.value("VERSION").toDouble(), 0) << desired.out;
    EXPECT_EQ(body.value("SLOT1").toObject().value("PWRON_MINUTE").toInt(), 55) << desired.out;

    // The will, as documented: retained, QoS 1, ONLINE false, LOST true.
    ::kill(board->agent->pid(), SIGKILL);
    ASSERT_TRUE(waitFor(
        [&] {
            const std::vector<QJsonObject> now = read("site/p1/state/+", 1, 2);
            return !now.empty() && now[0].value("payload").toString().contains("\"ONLINE\":false");
        },
        20000));
    const QJsonObject will = read("site/p1/state/+", 1, 5).at(0);
    EXPECT_TRUE(will.value("retain").toBool());
    EXPECT_EQ(will.value("qos").toInt(), 1);
    const QJsonObject gone = QJsonDocument::fromJson(will.value("payload").toString().toUtf8()).object();
    EXPECT_EQ(gone.value("BOARD").toString(), "p1");
    EXPECT_EQ(gone.value("LOST"), QJsonValue(true));
    EXPECT_TRUE(gone.contains("HOST") && gone.contains("BOOT"));
}

} // namespace
