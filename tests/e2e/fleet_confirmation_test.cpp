// A small fleet of real agents on simulated boards, four on one shared topic
// and two on topics of their own, confirming commands with brimlet-send:
// every board's line (applied, refused, failed, offline, no answer), the
// exit status, and reported slots that match what each board holds.
#include "board_state.h"
#include "command_message.h"
#include "fleet_board.h"
#include "kmui_sim_process.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "tamsel_process.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <map>
#include <memory>
#include <sstream>

namespace {

using namespace halden::test;

const char kPassword[] = "fleet-pw";

struct BoardSetup {
    const char *name;
    const char *topic;
    const char *password;
    bool reports;
    std::vector<std::string> simArgs;
};

class FleetConfirmation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.running());
        writeFile(secrets.file("pw"), std::string(kPassword) + "\n");
        const BoardSetup setups[] = {
            {"b1", "fleet/shared", kPassword, true, {"--no-state"}},
            {"b2", "fleet/shared", kPassword, true, {"--no-state"}},
            {"b3", "fleet/shared", kPassword, true, {"--no-state"}},
            {"b4", "fleet/shared", "another-pw", true, {"--no-state"}},
            {"b5", "fleet/own5", kPassword, true, {"--no-state"}},
            {"b6", "fleet/own6", kPassword, true, {"--no-state", "--never-ready"}},
            {"b7", "fleet/own7", kPassword, false, {"--no-state"}},
        };
        MosquittoSubscriber states(broker, "fleet/+/state/+", 1);
        ASSERT_TRUE(states.ready());
        for (const BoardSetup &setup : setups) {
            boards.push_back(std::make_unique<FleetBoard>(
                setup.name, setup.topic, setup.password, broker,
                setup.reports ? "ReportState=1\nBoardName=" + std::string(setup.name) + "\n" : "", setup.simArgs));
            FleetBoard &b = *boards.back();
            ASSERT_TRUE(b.sim.start()) << b.sim.error();
            ASSERT_TRUE(b.startAgent());
        }
        // Every reporting board has said it is online, the other one subscribed.
        ASSERT_TRUE(waitFor([&] { return states.messages().size() >= 6; }, 60000)) << broker.logText();
        ASSERT_TRUE(broker.waitForLog("fleet/own7", 30000));
    }

    FleetBoard &board(const std::string &name)
    {
        for (auto &b : boards)
            if (b->name == name)
                return *b;
        throw std::runtime_error("no board " + name);
    }

    // brimlet-send's lines as board -> text, and its exit status.
    std::map<std::string, std::string> confirm(const std::vector<std::string> &extra, int &exitCode)
    {
        std::vector<std::string> args{HALDEN_BIN_DIR "/brimlet-send", "--host", "127.0.0.1", "--port",
                                      std::to_string(broker.port()), "--password-file", secrets.file("pw"), "--confirm"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult r = runProgram(args, {}, 60000);
        exitCode = r.exitCode;
        std::map<std::string, std::string> lines;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            const size_t a = line.find('\t'), b = line.find('\t', a + 1);
            if (a != std::string::npos && b != std::string::npos)
                lines[line.substr(0, a)] = line.substr(b + 1);
        }
        EXPECT_TRUE(r.err.empty()) << r.err;
        return lines;
    }

    static void expectSameSlot(const fleet::SlotState &reported, const std::optional<ScheduleRecord> &held,
                               const std::string &what)
    {
        ASSERT_EQ(reported.known, held.has_value()) << what;
        if (!held)
            return;
        EXPECT_EQ(reported.record.onHour, held->onHour) << what;
        EXPECT_EQ(reported.record.onMinute, held->onMinute) << what;
        EXPECT_EQ(reported.record.offHour, held->offHour) << what;
        EXPECT_EQ(reported.record.offMinute, held->offMinute) << what;
        EXPECT_EQ(reported.record.enableFlags, held->enableFlags) << what;
        EXPECT_EQ(reported.record.activeDays, held->activeDays) << what;
    }

    // brimlet-send status --json over every topic: board -> its state.
    std::map<std::string, fleet::BoardState> status(std::string *table = nullptr)
    {
        std::vector<std::string> args{HALDEN_BIN_DIR "/brimlet-send", "status", "--host", "127.0.0.1", "--port",
                                      std::to_string(broker.port())};
        for (const char *t : {"fleet/shared", "fleet/own5", "fleet/own6", "fleet/own7"})
            args.insert(args.end(), {"--topic", t});
        if (table) {
            std::vector<std::string> wide = args;
            wide.push_back("--wide");
            const ProgramResult r = runProgram(wide, {}, 30000);
            // b7 reports nothing: its topic is said, and the status is 3.
            EXPECT_EQ(r.exitCode, 3) << r.err;
            EXPECT_NE(r.err.find("no board reports its state under fleet/own7"), std::string::npos) << r.err;
            *table = r.out;
        }
        args.push_back("--json");
        const ProgramResult r = runProgram(args, {}, 30000);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        std::map<std::string, fleet::BoardState> states;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            fleet::BoardState s;
            EXPECT_TRUE(fleet::readBoardState(QByteArray::fromStdString(line), s)) << line;
            states[s.board.toStdString()] = s;
        }
        return states;
    }

    MosquittoBroker broker;
    TempDir secrets{"fleet-secrets"};
    std::vector<std::unique_ptr<FleetBoard>> boards;
};

TEST_F(FleetConfirmation, EveryBoardSaysWhatBecameOfTheCommand)
{
    int code = -1;
    auto lines = confirm({"slot1", "--days", "mon-fri", "--on", "07:15", "--off", "19:45", "--topic", "fleet/shared",
                          "--topic", "fleet/own5", "--topic", "fleet/own6"},
                         code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(lines["b1"], "applied");
    EXPECT_EQ(lines["b2"], "applied");
    EXPECT_EQ(lines["b3"], "applied");
    // b4 has another password: it refused, but signs with a key the sender's
    // is not, so nothing it says is its word; it counts as not applied.
    EXPECT_EQ(lines["b4"], "unverified state: bad signature");
    EXPECT_EQ(lines["b5"], "applied");
    EXPECT_EQ(lines["b6"].rfind("failed: controller status ", 0), 0u) << lines["b6"];
    EXPECT_EQ(lines.size(), 6u);

    // A board without an EDID emulator did not do it; boards that all take it: exit 0.
    lines = confirm({"--topic", "fleet/own5", "edid"}, code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(lines["b5"], "failed: no EDID emulator");
    lines = confirm({"slot2", "--topic", "fleet/own5", "--on", "6:00"}, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lines["b5"], "applied");

    // A killed agent: its will says it is gone; it does not hold the others up.
    ::kill(board("b2").agent->pid(), SIGKILL);
    ASSERT_TRUE(broker.waitForLog("closed its connection", 10000) || broker.waitForLog("disconnected", 1000));
    lines = confirm({"slot1", "--topic", "fleet/shared", "--wait", "20"}, code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(lines["b2"].rfind("will not get it (offline; a desired state would be caught up); offline: connection "
                                "lost (up since ",
                                0),
              0u)
        << lines["b2"];
    EXPECT_EQ(lines["b1"], "applied");

    // An agent that reports nothing, named as expected: no answer after the wait.
    lines = confirm({"edid", "--topic", "fleet/own7", "--expect", "b7", "--wait", "2"}, code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(lines["b7"], "no answer");
    EXPECT_EQ(lines.size(), 1u);

    // After all that, the fleet view from the retained states alone: every
    // online board's slots are what the board holds.
    std::string table;
    const std::map<std::string, fleet::BoardState> states = status(&table);
    std::cout << table;
    EXPECT_EQ(states.size(), 6u) << "b7 reports nothing";
    for (const char *name : {"b1", "b3", "b4", "b5", "b6"}) {
        ASSERT_EQ(states.count(name), 1u) << name;
        const fleet::BoardState &s = states.at(name);
        EXPECT_TRUE(s.online) << name;
        expectSameSlot(s.slot1, board(name).held(3), std::string(name) + " slot 1");
        expectSameSlot(s.slot2, board(name).held(4), std::string(name) + " slot 2");
    }
    EXPECT_FALSE(states.at("b2").online);
    EXPECT_NE(table.find("b2     fleet/shared  offline: connection lost"), std::string::npos) << table;
    EXPECT_NE(table.find("b5     fleet/own5    online since"), std::string::npos) << table;
    EXPECT_NE(table.find("SLOT 1 is Brimlet's \"Remote TimeSlot1\", brimlet-send's slot1 and the board's schedule 3"),
              std::string::npos)
        << table;

    // The only board on its topic gone: nobody will get the command, and the
    // exit status says so (not 0 because no one refused).
    ::kill(board("b5").agent->pid(), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !status().at("b5").online; }, 10000));
    for (const char *kind : {"plain", "signed"}) {
        std::vector<std::string> args{"slot2", "--topic", "fleet/own5", "--on", "6:30", "--wait", "3"};
        if (std::string(kind) == "signed")
            args.push_back("--signed");
        lines = confirm(args, code);
        EXPECT_EQ(code, 3) << kind;
        EXPECT_EQ(lines["b5"].rfind("will not get it (offline; a desired state would be caught up)", 0), 0u)
            << kind << ": " << lines["b5"];
    }
}

// status --watch goes on as states change, one line each with --json, and
// ends cleanly when interrupted.
TEST_F(FleetConfirmation, StatusWatchFollowsTheBoardsUntilInterrupted)
{
    TempDir watchDir("fleet-watch");
    TamselProcess watch(HALDEN_BIN_DIR "/brimlet-send", watchDir.path(), {},
                        {"status", "--watch", "--json", "--host", "127.0.0.1", "--port", std::to_string(broker.port()),
                         "--topic", "fleet/own5"});
    ASSERT_TRUE(watch.start());
    const std::string out = watchDir.file("tamsel.out");
    ASSERT_TRUE(waitFor([&] { return readFile(out).find("\"BOARD\":\"b5\"") != std::string::npos; }, 10000));
    int code = -1;
    confirm({"slot2", "--topic", "fleet/own5", "--on", "05:45"}, code);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(waitFor([&] { return readFile(out).find("\"PWRON_MINUTE\":45") != std::string::npos; }, 10000))
        << readFile(out);
    ::kill(watch.pid(), SIGINT);
    EXPECT_EQ(watch.waitExit(5000), 0) << watch.errText();
    std::istringstream lines(readFile(out));
    std::string line;
    while (std::getline(lines, line)) {
        fleet::BoardState s;
        EXPECT_TRUE(fleet::readBoardState(QByteArray::fromStdString(line), s)) << line;
        EXPECT_EQ(s.board, "b5");
        EXPECT_NE(line.find("\"TOPIC\":\"fleet/own5\""), std::string::npos) << line;
    }
}

TEST_F(FleetConfirmation, NoSecretInAnyStateOrBrokerLine)
{
    int code = -1;
    confirm({"slot1", "--topic", "fleet/shared", "--topic", "fleet/own5"}, code);
    const std::string digest = passwordDigest(QString::fromLatin1(kPassword)).toStdString();
    MosquittoSubscriber retained(broker, "fleet/+/state/+", 1);
    ASSERT_TRUE(retained.ready() && retained.waitForMessages(6, 5000));
    for (const MqttReceived &m : retained.messages()) {
        EXPECT_EQ(m.payload.find(kPassword), std::string::npos) << m.payload;
        EXPECT_EQ(m.payload.find(digest), std::string::npos) << m.payload;
        EXPECT_EQ(m.payload.find("another-pw"), std::string::npos) << m.payload;
    }
    const std::string log = broker.logText();
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find("another-pw"), std::string::npos);
}

} // namespace
