// The operator's tools against a fleet bigger than a broker queues for one
// client: 2,000 emulated boards (halden-fleet-emulator) on a mosquitto that
// bounds what waits for a client. Every board is listed; and where the broker is still
// sending when the time-out comes (a relay that passes only the first part of
// what it sends), each tool says how many states it read and exits 8, never
// a short view that looks whole.
#include "child_process.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "stalling_proxy.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using namespace halden::test;

constexpr int kBoards = 2000;
const char kTopic[] = "site/hall";

size_t lines(const std::string &text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// "read 1,234 states; the broker was still sending": 1234, or -1.
long statesSaidRead(const std::string &text)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("read ([0-9,]+) states?; the broker was still sending")))
        return -1;
    std::string digits = m[1];
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return std::stol(digits);
}

class FleetScale : public testing::Test {
protected:
    void SetUp() override
    {
        // What waits for one client is bounded, as a broker's default is (by
        // bytes here rather than its 1,000 messages: what the sockets hold
        // then decides nothing).
        broker.setQuietLog(true);
        broker.setListenerOptions("max_queued_messages 0\nmax_queued_bytes 262144\n");
        ASSERT_TRUE(broker.start());
        writeFile(dir.file("pw"), "scale-pw\n");
        emulator = spawnChild({HALDEN_BIN_DIR "/halden-fleet-emulator", "--port", std::to_string(broker.port()),
                               "--topic", kTopic, "--boards", std::to_string(kBoards), "--password-file",
                               dir.file("pw")},
                              dir.file("emulator.out"));
        ASSERT_TRUE(waitFor([&] { return readFile(dir.file("emulator.out")).find("ready 2000\n") != std::string::npos; },
                            60000))
            << readFile(dir.file("emulator.out"));
    }
    void TearDown() override { terminateChild(emulator); }

    ProgramResult send(uint16_t port, std::vector<std::string> args)
    {
        args.insert(args.begin(), HALDEN_BIN_DIR "/brimlet-send");
        for (const std::string &a : {std::string("--topic"), std::string(kTopic), std::string("--port"),
                                     std::to_string(port), std::string("--password-file"), dir.file("pw")})
            args.push_back(a);
        return runProgram(args, {}, 120000);
    }

    MosquittoBroker broker{MosquittoBroker::Deferred};
    TempDir dir{"fleet-scale"};
    pid_t emulator = -1;
};

// At QoS 1 the broker would queue the first 256 KiB of retained states and
// drop the rest (with its default, past 1,020); the marker would then come
// back behind those alone. At QoS 0 they go out at once, never queued.
TEST_F(FleetScale, StatusListsEveryBoardOfAFleetPastWhatTheBrokerQueuesForAClient)
{
    const ProgramResult r = send(broker.port(), {"status", "--json", "--timeout", "60"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(r.out), size_t(kBoards)) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(FleetScale, EachToolSaysHowManyStatesItReadWhenTheBrokerWasStillSending)
{
    StallingProxy proxy(broker.port(), 60000);
    ASSERT_NE(proxy.port(), 0);
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char *said;     // in the output or the errors
        bool linesAreStates;  // the JSON lines printed are the states read
    };
    const Case cases[] = {
        {{"status", "--json"}, 8, "brimlet-send: read ", true},
        {{"status"}, 8, "brimlet-send: read ", false},
        {{"status", "--check"}, 3, "UNKNOWN: read ", false},
        {{"slot1", "--on", "07:05", "--confirm", "--wait", "3"}, 8, "the broker was still sending before the command went out", false},
        {{"slot2", "--desired", "--on", "06:00"}, 8, "the broker was still sending; nothing was sent", false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--timeout", "2"});
        const ProgramResult r = send(proxy.port(), args);
        const std::string all = r.out + r.err;
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_EQ(r.exitCode, c.exit) << all;
        EXPECT_NE(all.find(c.said), std::string::npos) << all;
        const long read = statesSaidRead(all);
        EXPECT_GT(read, 0) << all;
        EXPECT_LT(read, kBoards) << all;
        if (c.linesAreStates) {
            EXPECT_EQ(long(lines(r.out)), read);
        }
    }
    // --check: the monitoring line comes first.
    const ProgramResult check = send(proxy.port(), {"status", "--check", "--timeout", "2"});
    EXPECT_EQ(check.out.rfind("UNKNOWN: read ", 0), 0u) << check.out;

    // The command went out all the same: every board took it, as the broker
    // itself tells in full.
    ASSERT_TRUE(waitFor(
        [&] {
            const ProgramResult r = send(broker.port(), {"status", "--json", "--timeout", "60"});
            return lines(r.out) == size_t(kBoards) && r.out.find("\"LAST\":null") == std::string::npos;
        },
        30000));
    // The desired state did not: nothing is retained there.
    const ProgramResult desired = runProgram({"/usr/bin/mosquitto_sub", "-p", std::to_string(broker.port()), "-t",
                                              std::string(kTopic) + "/desired", "-C", "1", "-W", "1"},
                                             {}, 10000);
    EXPECT_EQ(desired.out, "");
}

} // namespace
