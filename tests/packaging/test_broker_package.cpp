// The halden-broker package's mosquitto snippet in a real mosquitto (its
// paths pointed into the test's folder, its port a free one), with log-ins
// made by halden-broker-user: anonymous clients are refused, the operator
// and an agent log in, the ACL holds each to its topics, and a message over
// the size limit never reaches anyone.
#include "mosquitto_broker.h"
#include "run_program.h"
#include "tamsel_process.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace halden::test;

namespace {

const std::string kPackaging = HALDEN_SOURCE_DIR "/packaging/broker/";

void replaceLine(std::string &text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class BrokerPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = freeLoopbackPort();
        std::string conf = readFile(kPackaging + "halden.conf");
        replaceLine(conf, "listener 1883 127.0.0.1", "listener " + std::to_string(port) + " 127.0.0.1");
        replaceLine(conf, "password_file /etc/mosquitto/halden.passwd", "password_file " + dir.file("halden.passwd"));
        replaceLine(conf, "acl_file /etc/mosquitto/halden.acl", "acl_file " + kPackaging + "halden.acl");
        // What Debian's mosquitto.conf adds around conf.d, here in the folder.
        conf += "persistence_location " + dir.path() + "/\nlog_dest file " + dir.file("mosquitto.log")
            + "\nlog_type all\nuser root\n";
        writeFile(dir.file("mosquitto.conf"), conf);
        for (const auto &[who, name, password] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"operator", "", "op-pw"}, {"agent", "board7", "b7-pw"}, {"agent", "board8", "b8-pw"}}) {
            std::vector<std::string> args{kPackaging + "halden-broker-user", "--password-stdin", "--file",
                                          dir.file("halden.passwd"), who};
            if (!name.empty())
                args.push_back(name);
            writeFile(dir.file("stdin"), password + "\n");
            // The password comes on standard input, as the script takes it.
            args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + dir.file("stdin")});
            const ProgramResult r = runProgram(args, {}, 30000);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        broker = std::make_unique<TamselProcess>("/usr/sbin/mosquitto", dir.path(), std::vector<std::string>{},
                                                 std::vector<std::string>{"-c", dir.file("mosquitto.conf")});
        ASSERT_TRUE(broker->start());
        ASSERT_TRUE(waitFor([&] { return logText().find("running") != std::string::npos; }, 10000))
            << logText() << broker->errText();
    }

    std::string logText() const { return readFile(dir.file("mosquitto.log")); }

    // mosquitto_pub or mosquitto_sub as `user` (its options from its own
    // configuration file: no password on a command line).
    ProgramResult as(const std::string &user, const std::string &password, std::vector<std::string> args)
    {
        TempDir conf("broker-client");
        const std::string tool = args.front();
        if (!user.empty())
            writeFile(conf.file(tool.substr(tool.rfind('/') + 1)), "-u " + user + "\n-P " + password + "\n");
        args.insert(args.begin() + 1, {"-p", std::to_string(port)});
        return runProgram(args, {"XDG_CONFIG_HOME=" + conf.path()}, 20000);
    }

    TempDir dir{"halden-broker"};
    uint16_t port = 0;
    std::unique_ptr<TamselProcess> broker;
};

} // namespace

TEST_F(BrokerPackage, HoldsEachLogInToItsTopics)
{
    // Nobody without a log-in.
    EXPECT_NE(as("", "", {"/usr/bin/mosquitto_pub", "-t", "site/board7", "-m", "x"}).exitCode, 0);
    EXPECT_NE(as("board7", "wrong", {"/usr/bin/mosquitto_pub", "-t", "site/board7", "-m", "x"}).exitCode, 0);

    // board7 reads its commands; what reaches it is what the operator may send.
    TempDir board7Conf("board7-conf");
    writeFile(board7Conf.file("mosquitto_sub"), "-u board7\n-P b7-pw\n");
    TamselProcess board7("/usr/bin/mosquitto_sub", dir.path(), {"XDG_CONFIG_HOME=" + board7Conf.path()},
                         {"-p", std::to_string(port), "-t", "site/board7", "-t", "site/board7/desired", "-v"});
    ASSERT_TRUE(board7.start());
    ASSERT_TRUE(waitFor([&] { return logText().find("site/board7/desired (QoS 0)") != std::string::npos; }, 10000))
        << logText();
    EXPECT_EQ(as("brimlet", "op-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board7", "-m", "from-operator"}).exitCode, 0);
    EXPECT_EQ(
        as("brimlet", "op-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board7/desired", "-r", "-m", "desired"}).exitCode,
        0);
    // An agent cannot send a command, nor write another board's state.
    as("board8", "b8-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board7", "-m", "from-board8"});
    as("board8", "b8-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board7/state/board7", "-m", "forged"});
    // Its own state it may write, and the operator may read it.
    EXPECT_EQ(as("board8", "b8-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board8/state/board8", "-r", "-m", "mine"})
                  .exitCode,
              0);
    const ProgramResult states =
        as("brimlet", "op-pw", {"/usr/bin/mosquitto_sub", "-t", "site/+/state/#", "-C", "1", "-W", "5"});
    EXPECT_EQ(states.out, "mine\n") << states.err;
    // Nothing near the size limit is a command: it never reaches the board.
    as("brimlet", "op-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board7", "-m", std::string(70000, 'x')});
    EXPECT_EQ(as("brimlet", "op-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board7", "-m", "last"}).exitCode, 0);

    ASSERT_TRUE(waitFor([&] { return readFile(dir.path() + "/tamsel.out").find("last") != std::string::npos; }, 10000))
        << readFile(dir.path() + "/tamsel.out");
    EXPECT_EQ(readFile(dir.path() + "/tamsel.out"),
              "site/board7 from-operator\nsite/board7/desired desired\nsite/board7 last\n");
    // board8's two tries, refused by the broker.
    EXPECT_NE(logText().find("m0, 'site/board7', ... (11 bytes))"), std::string::npos);
    size_t denied = 0;
    for (size_t at = logText().find("Denied PUBLISH"); at != std::string::npos; at = logText().find("Denied PUBLISH", at + 1))
        ++denied;
    EXPECT_EQ(denied, 2u) << logText();
}

// A board cannot be given the operator's log-in: that would replace the
// operator's password and hand the board the operator's rights.
TEST_F(BrokerPackage, ABoardNamedAsTheOperatorIsRefused)
{
    const std::string before = readFile(dir.file("halden.passwd"));
    writeFile(dir.file("stdin"), "board-pw\n");
    const ProgramResult r = runProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + dir.file("stdin"),
                                        kPackaging + "halden-broker-user", "--password-stdin", "--file",
                                        dir.file("halden.passwd"), "agent", "brimlet"},
                                       {}, 30000);
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_NE(r.err.find("'brimlet' is the operator's log-in"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir.file("halden.passwd")), before);
    EXPECT_EQ(as("brimlet", "op-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board7", "-m", "x"}).exitCode, 0);
}

// A log-in added while boards are connected is taken by a reload (SIGHUP),
// as the script says, and nobody is dropped.
TEST_F(BrokerPackage, ANewLogInIsTakenByAReloadThatDropsNobody)
{
    TempDir board7Conf("board7-conf");
    writeFile(board7Conf.file("mosquitto_sub"), "-u board7\n-P b7-pw\n");
    TamselProcess board7("/usr/bin/mosquitto_sub", dir.path(), {"XDG_CONFIG_HOME=" + board7Conf.path()},
                         {"-p", std::to_string(port), "-t", "site/board7", "-v"});
    ASSERT_TRUE(board7.start());
    ASSERT_TRUE(waitFor([&] { return logText().find("site/board7 (QoS 0)") != std::string::npos; }, 10000))
        << logText();

    writeFile(dir.file("stdin"), "b9-pw\n");
    const ProgramResult added = runProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + dir.file("stdin"),
                                            kPackaging + "halden-broker-user", "--password-stdin", "--file",
                                            dir.file("halden.passwd"), "agent", "board9"},
                                           {}, 30000);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(added.err.find("systemctl reload mosquitto"), std::string::npos) << added.err;
    EXPECT_EQ(added.err.find("restart mosquitto"), std::string::npos) << added.err;

    ::kill(broker->pid(), SIGHUP);
    ASSERT_TRUE(waitFor([&] { return logText().find("Reloading config") != std::string::npos; }, 10000)) << logText();
    EXPECT_EQ(as("board9", "b9-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board9/state/board9", "-m", "x"}).exitCode,
              0)
        << logText();
    EXPECT_EQ(as("brimlet", "op-pw", {"/usr/bin/mosquitto_pub", "-t", "site/board7", "-m", "still-there"}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return readFile(dir.path() + "/tamsel.out").find("still-there") != std::string::npos; },
                        10000))
        << "board7 was dropped by the reload: " << logText();
    EXPECT_TRUE(board7.running());
}

// The settings examples suggest log-ins that the script makes.
TEST_F(BrokerPackage, TheExamplesLogInsAreOnesTheScriptMakes)
{
    for (const char *example : {"tamsel.ini.example", "tamsel-service.ini.example"}) {
        const std::string text = readFile(HALDEN_SOURCE_DIR "/packaging/" + std::string(example));
        const size_t at = text.find(";MqttUser=");
        ASSERT_NE(at, std::string::npos) << example;
        const size_t from = at + std::string(";MqttUser=").size();
        const std::string user = text.substr(from, text.find('\n', from) - from);
        writeFile(dir.file("stdin"), "pw\n");
        const ProgramResult r = runProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + dir.file("stdin"),
                                            kPackaging + "halden-broker-user", "--password-stdin", "--file",
                                            dir.file("examples.passwd"), "agent", user},
                                           {}, 30000);
        EXPECT_EQ(r.exitCode, 0) << example << ": " << user << ": " << r.err;
    }
}
