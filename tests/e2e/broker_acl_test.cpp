// The broker ACL the README gives (packaging/broker/halden.acl) against real
// agents and brimlet-send on a broker that requires log-ins: the operator
// sends commands and desired states and reads every board's state, each
// board reads its commands and desired state and writes its own state (and
// its will), and no board can write another's.
#include "board_state.h"
#include "kmui_sim_process.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "tamsel_process.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <sstream>

namespace {

using namespace halden::test;

const char kCommandPassword[] = "acl-command-pw";

struct AclBoard {
    AclBoard(const std::string &name, uint16_t port, const std::string &topic = {})
        : name(name), work("acl-" + name), runtime("acl-rt")
    {
        writeFile(work.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(port)
                                               + "\nTopicToken=" + (topic.empty() ? "site/" + name : topic)
                                               + "\nPwd=" + kCommandPassword
                                               + "\nReportState=1\nBoardName=" + name + "\nMqttUser=" + name
                                               + "\nMqttPassword=pw-" + name + "\n");
    }
    // Its simulated board, then the agent on it.
    bool start()
    {
        if (!sim.start())
            return false;
        agent = std::make_unique<TamselProcess>(HALDEN_BIN_DIR "/Tamsel", work.path(),
                                                std::vector<std::string>{"QT_QPA_PLATFORM=offscreen",
                                                                         "KMUI_RUNTIME_DIR=" + sim.runtimeDir(),
                                                                         "XDG_RUNTIME_DIR=" + runtime.path()});
        return agent->start();
    }
    std::string name;
    KmuiSimProcess sim{{"--no-state"}};
    TempDir work;
    TempDir runtime;
    std::unique_ptr<TamselProcess> agent;
};

TEST(BrokerAcl, OperatorReadsEveryStateAndEachBoardWritesOnlyItsOwn)
{
    BrokerCertificates files;
    ASSERT_TRUE(files.ok()) << files.error();
    const std::string passwd =
        files.passwordFile({{"brimlet", "pw-brimlet"}, {"board7", "pw-board7"}, {"board8", "pw-board8"}});
    ASSERT_FALSE(passwd.empty());
    MosquittoBroker broker(MosquittoBroker::Deferred);
    broker.setAllowAnonymous(false);
    broker.setListenerOptions("password_file " + passwd + "\nacl_file " HALDEN_SOURCE_DIR "/packaging/broker/halden.acl\n");
    ASSERT_TRUE(broker.start()) << broker.logText() << broker.outputText();

    std::vector<std::unique_ptr<AclBoard>> boards;
    for (const char *name : {"board7", "board8"}) {
        boards.push_back(std::make_unique<AclBoard>(name, broker.port()));
        ASSERT_TRUE(boards.back()->start()) << boards.back()->sim.error();
    }
    TempDir secrets("acl-secrets");
    writeFile(secrets.file("command"), std::string(kCommandPassword) + "\n");
    writeFile(secrets.file("broker"), "pw-brimlet\n");
    const std::vector<std::string> login{"--host", "127.0.0.1", "--port", std::to_string(broker.port()),
                                         "--mqtt-user", "brimlet", "--mqtt-password-file", secrets.file("broker")};
    auto send = [&](std::vector<std::string> args) {
        args.insert(args.begin(), HALDEN_BIN_DIR "/brimlet-send");
        args.insert(args.end(), login.begin(), login.end());
        return runProgram(args, {}, 60000);
    };

    // Both boards say they are online, and the operator may read it.
    ASSERT_TRUE(waitFor(
        [&] {
            const ProgramResult r = send({"status", "--json", "--topic", "site/board7", "--topic", "site/board8"});
            return r.exitCode == 0 && r.out.find("\"BOARD\":\"board7\"") != std::string::npos
                   && r.out.find("\"BOARD\":\"board8\"") != std::string::npos;
        },
        30000))
        << broker.logText();

    // The whole site by a pattern, as the ACL's own "site/+/state/#" reads.
    const ProgramResult pattern = send({"status", "--topic", "site/+"});
    EXPECT_EQ(pattern.exitCode, 0) << pattern.err;
    EXPECT_NE(pattern.out.find("\nboard7 "), std::string::npos) << pattern.out;
    EXPECT_NE(pattern.out.find("\nboard8 "), std::string::npos) << pattern.out;
    // Its marker comes back on halden/marker/<client id>: the states are
    // known to be in, not guessed.
    EXPECT_EQ(pattern.err.find("marker"), std::string::npos) << pattern.err;
    // A topic the operator may not read: Debian 12's mosquitto grants the
    // subscription and lets nothing through, so it reads as a topic where
    // nothing reports, said, not an empty fleet with exit 0.
    const ProgramResult hidden = send({"status", "--topic", "elsewhere/x"});
    EXPECT_EQ(hidden.exitCode, 3) << hidden.out << hidden.err;
    EXPECT_NE(hidden.err.find("no board reports its state under elsewhere/x"), std::string::npos) << hidden.err;

    // The command reaches each board, each board's answer reaches the operator.
    const ProgramResult confirmed = send({"slot1", "--on", "06:10", "--topic", "site/board7", "--topic",
                                          "site/board8", "--password-file", secrets.file("command"), "--confirm"});
    EXPECT_EQ(confirmed.exitCode, 0) << confirmed.out << confirmed.err;
    EXPECT_NE(confirmed.out.find("board7\tsite/board7\tapplied"), std::string::npos) << confirmed.out;
    EXPECT_NE(confirmed.out.find("board8\tsite/board8\tapplied"), std::string::npos) << confirmed.out;

    // A desired state: the operator reads the retained one and writes the
    // next; each board reads its own.
    const ProgramResult desired = send({"slot2", "--desired", "--on", "05:40", "--topic", "site/board7", "--topic",
                                        "site/board8", "--password-file", secrets.file("command"), "--confirm"});
    EXPECT_EQ(desired.exitCode, 0) << desired.out << desired.err;
    EXPECT_NE(desired.out.find("board7\tsite/board7\tapplied"), std::string::npos) << desired.out;
    EXPECT_NE(desired.out.find("board8\tsite/board8\tapplied"), std::string::npos) << desired.out;
    const ProgramResult again = send({"slot1", "--desired", "--on", "05:50", "--topic", "site/board7",
                                      "--password-file", secrets.file("command"), "--confirm"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;

    // board7's log-in cannot write board8's state (mosquitto_pub reads its
    // options from its own configuration file, so no password on a command line).
    TempDir conf("acl-conf");
    writeFile(conf.file("mosquitto_pub"), "-u board7\n-P pw-board7\n");
    const ProgramResult forged = runProgram({"/usr/bin/mosquitto_pub", "-p", std::to_string(broker.port()), "-t",
                                             "site/board8/state/board8", "-r", "-q", "1", "-m",
                                             "{\"BOARD\":\"board8\",\"ONLINE\":false}"},
                                            {"XDG_CONFIG_HOME=" + conf.path()}, 10000);
    EXPECT_EQ(forged.exitCode, 0) << forged.err;
    EXPECT_TRUE(broker.waitForLog("Denied PUBLISH from", 5000)) << broker.logText();
    const ProgramResult after = send({"status", "--json", "--topic", "site/board8"});
    EXPECT_NE(after.out.find("\"ONLINE\":true"), std::string::npos) << "the forged state did not land: " << after.out;

    // A board killed: its will (on its own state topic) is allowed and lands.
    ::kill(boards[0]->agent->pid(), SIGKILL);
    ASSERT_TRUE(waitFor(
        [&] {
            const ProgramResult r = send({"status", "--json", "--topic", "site/board7"});
            return r.out.find("\"ONLINE\":false") != std::string::npos;
        },
        30000))
        << broker.logText();
}

} // namespace

// A site that kept its ACL from before the marker line: its operator still
// reads every state (the broker drops the marker without a word to an MQTT
// 3.1 client; the tool finds that out first), and is told what to add.
TEST(BrokerAcl, AnAclWithoutTheMarkerLineStillListsEveryBoardAndSaysWhatToAdd)
{
    BrokerCertificates files;
    ASSERT_TRUE(files.ok()) << files.error();
    const std::string passwd = files.passwordFile({{"brimlet", "pw-brimlet"}, {"board7", "pw-board7"}});
    std::string acl = readFile(HALDEN_SOURCE_DIR "/packaging/broker/halden.acl");
    const size_t line = acl.find("pattern readwrite halden/marker/%c\n");
    ASSERT_NE(line, std::string::npos) << acl;
    acl.erase(line, std::string("pattern readwrite halden/marker/%c\n").size());
    TempDir aclDir("acl-old");
    writeFile(aclDir.file("halden.acl"), acl);
    MosquittoBroker broker(MosquittoBroker::Deferred);
    broker.setAllowAnonymous(false);
    broker.setListenerOptions("password_file " + passwd + "\nacl_file " + aclDir.file("halden.acl") + "\n");
    ASSERT_TRUE(broker.start()) << broker.logText() << broker.outputText();

    TempDir conf("acl-conf");
    writeFile(conf.file("mosquitto_pub"), "-u board7\n-P pw-board7\n");
    fleet::BoardState state;
    state.board = QStringLiteral("board7");
    state.online = true;
    state.host = QStringLiteral("h7");
    state.boot = 1;
    const ProgramResult published =
        runProgram({"/usr/bin/mosquitto_pub", "-p", std::to_string(broker.port()), "-t", "site/board7/state/board7", "-r",
                    "-q", "1", "-m", fleet::stateText(state).toStdString()},
                   {"XDG_CONFIG_HOME=" + conf.path()}, 10000);
    ASSERT_EQ(published.exitCode, 0) << published.err;

    TempDir secrets("acl-secrets");
    writeFile(secrets.file("broker"), "pw-brimlet\n");
    const ProgramResult r = runProgram({HALDEN_BIN_DIR "/brimlet-send", "status", "--json", "--topic", "site/board7",
                                        "--port", std::to_string(broker.port()), "--mqtt-user", "brimlet",
                                        "--mqtt-password-file", secrets.file("broker")},
                                       {}, 30000);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"BOARD\":\"board7\""), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("its ACL wants \"pattern readwrite halden/marker/%c\""), std::string::npos) << r.err;
}

namespace {

// The README's block for boards on a shared topic, as it stands there.
std::string sharedTopicRecipe()
{
    const std::string readme = readFile(HALDEN_SOURCE_DIR "/README.md");
    const std::string marker = "    # added to /etc/mosquitto/halden.acl for the boards on site/hall\n";
    const size_t at = readme.find(marker);
    if (at == std::string::npos)
        return {};
    std::string block;
    std::istringstream lines(readme.substr(at));
    std::string line;
    while (std::getline(lines, line) && line.rfind("    ", 0) == 0)
        block += line.substr(4) + "\n";
    return block;
}

} // namespace

// Two boards on one shared topic under the shipped ACL plus the README's
// block for them: a command and a desired state reach both, and both answers
// reach the operator.
TEST(BrokerAcl, TheReadmesSharedTopicRecipeLetsBoardsFollowTheDesiredState)
{
    const std::string recipe = sharedTopicRecipe();
    ASSERT_NE(recipe.find("user board8"), std::string::npos) << "the README's block was not found";
    BrokerCertificates files;
    ASSERT_TRUE(files.ok()) << files.error();
    const std::string passwd =
        files.passwordFile({{"brimlet", "pw-brimlet"}, {"board7", "pw-board7"}, {"board8", "pw-board8"}});
    TempDir aclDir("acl-shared");
    writeFile(aclDir.file("halden.acl"), readFile(HALDEN_SOURCE_DIR "/packaging/broker/halden.acl") + "\n" + recipe);
    MosquittoBroker broker(MosquittoBroker::Deferred);
    broker.setAllowAnonymous(false);
    broker.setListenerOptions("password_file " + passwd + "\nacl_file " + aclDir.file("halden.acl") + "\n");
    ASSERT_TRUE(broker.start()) << broker.logText() << broker.outputText();

    std::vector<std::unique_ptr<AclBoard>> boards;
    for (const char *name : {"board7", "board8"}) {
        boards.push_back(std::make_unique<AclBoard>(name, broker.port(), "site/hall"));
        ASSERT_TRUE(boards.back()->start()) << boards.back()->sim.error();
    }
    TempDir secrets("acl-secrets");
    writeFile(secrets.file("command"), std::string(kCommandPassword) + "\n");
    writeFile(secrets.file("broker"), "pw-brimlet\n");
    auto send = [&](std::vector<std::string> args) {
        args.insert(args.begin(), HALDEN_BIN_DIR "/brimlet-send");
        args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(broker.port()), "--mqtt-user",
                                 "brimlet", "--mqtt-password-file", secrets.file("broker")});
        return runProgram(args, {}, 60000);
    };
    ASSERT_TRUE(waitFor(
        [&] {
            const ProgramResult r = send({"status", "--json", "--topic", "site/hall"});
            return r.out.find("\"BOARD\":\"board7\"") != std::string::npos
                   && r.out.find("\"BOARD\":\"board8\"") != std::string::npos;
        },
        30000))
        << broker.logText();

    const ProgramResult command = send({"slot1", "--on", "06:10", "--topic", "site/hall", "--password-file",
                                        secrets.file("command"), "--confirm"});
    EXPECT_EQ(command.exitCode, 0) << command.out << command.err;
    const ProgramResult desired = send({"slot2", "--desired", "--on", "05:40", "--topic", "site/hall",
                                        "--password-file", secrets.file("command"), "--confirm"});
    EXPECT_EQ(desired.exitCode, 0) << desired.out << desired.err;
    EXPECT_NE(desired.out.find("board7\tsite/hall\tapplied"), std::string::npos) << desired.out;
    EXPECT_NE(desired.out.find("board8\tsite/hall\tapplied"), std::string::npos) << desired.out;
    for (const auto &b : boards)
        EXPECT_EQ(b->agent->errText().find("Nothing is kept on"), std::string::npos) << b->agent->errText();
}
