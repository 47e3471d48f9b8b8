// brimlet-send as a whole program: its exit codes and one-line errors, and a
// fleet of whole agents, each on its own simulated board and topic.
#include "kmui_sim_process.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "send_options.h"
#include "tamsel_process.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halden::test;

namespace {

// HALDEN_BIN_DIR is a string-literal macro, joined to the program name by literal concatenation.
const std::string kSend = HALDEN_BIN_DIR "/brimlet-send";

// One command line for parseSendOptions: whether it must parse, and a fragment that the error text
// must contain when it must not.
struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    const char *errorPart;
};

} // namespace

TEST(BrimletSendOptions, TableOfCommandLines)
{
    const OptionCase cases[] = {
        {{"slot1"}, true, ""},
        {{"slot2", "--days", "sun,sat", "--on", "07:15", "--off", "off"}, true, ""},
        {{"edid", "--topic", "a", "--topic", "b", "--dry-run"}, true, ""},
        {{}, false, "missing command"},
        {{"slot3"}, false, "unknown command 'slot3'"},
        {{"slot1", "--days", "funday"}, false, "bad days 'funday'"},
        {{"slot1", "--on", "25:00"}, false, "bad time '25:00' for --on"},
        {{"edid", "--on", "08:00"}, false, "belongs to slot1 and slot2"},
        {{"edid", "--port", "70000"}, false, "bad port '70000'"},
        {{"edid", "--timeout", "0"}, false, "bad timeout '0'"},
        {{"edid", "--topic"}, false, "--topic needs a value"},
        {{"edid", "--topic", ""}, false, "empty --topic"},
        {{"edid", "--password", "x"}, false, "never taken from the command line"},
        {{"edid", "--password-file", "f", "--password-stdin"}, false, "only one of"},
        {{"edid", "--mqtt-ca-file", ""}, false, "empty --mqtt-ca-file names no CA file"},
        {{"edid", "--show-digest"}, false, "--show-digest belongs to --dry-run"},
        {{"edid", "--dry-run", "--show-digest"}, true, ""},
        {{"edid", "--frobnicate"}, false, "unknown option '--frobnicate'"},
        // Options stand on either side of the command, as people type them.
        {{"--config", "f.ini", "slot1", "--on", "08:00"}, true, ""},
        {{"--days", "mon", "edid"}, false, "--days belongs to slot1 and slot2"},
        {{"slot1", "slot2"}, false, "unexpected argument 'slot2'"},
        {{"--dry-run"}, false, "missing command"},
        {{"edid", "--confirm", "--wait", "30", "--expect", "b7", "--expect", "b8"}, true, ""},
        {{"edid", "--wait", "30"}, false, "--wait belongs to --confirm"},
        {{"edid", "--expect", "b7"}, false, "--expect belongs to --confirm"},
        {{"edid", "--confirm", "--wait", "0"}, false, "bad wait '0'"},
        {{"edid", "--confirm", "--wait", "3601"}, false, "bad wait '3601'"},
        {{"edid", "--confirm", "--expect", "a/b"}, false, "names no board"},
        {{"edid", "--confirm", "--expect", "+"}, false, "names no board"},
        {{"edid", "--confirm", "--dry-run"}, false, "exclude each other"},
        {{"slot1", "--desired", "--dry-run", "--on", "06:00"}, true, ""},
        {{"slot1", "--signed", "--dry-run"}, false, "exclude each other"},
        {{"slot1", "--desired", "--tz", "Europe/Berlin"}, true, ""},
        {{"slot1", "--tz", "Europe/Berlin"}, false, "--tz belongs to --desired"},
        {{"slot1", "--desired", "--tz"}, false, "--tz needs a value"},
        {{"status", "--check", "--grace", "15"}, true, ""},
        {{"status", "--check", "--watch"}, false, "not with --watch or --json"},
        {{"status", "--grace", "0"}, false, "bad grace '0'"},
        {{"edid", "--check"}, false, "--check belongs to status"},
        {{"status", "b1", "b2", "--topic", "site/+"}, true, ""},
        {{"status", "a/b"}, false, "names no board"},
        {{"status", "--wide", "--json"}, false, "give one of"},
        {{"status", "b1", "--wide"}, false, "--wide is for the table"},
        {{"status", "--events"}, false, "--events belongs to --watch"},
        {{"status", "--watch", "--events"}, true, ""},
        {{"status", "--watch", "--events", "--json"}, false, "give one of"},
        {{"status", "--prometheus", "--watch"}, false, "writes once"},
        {{"status", "--prometheus"}, true, ""},
        {{"edid", "--wide"}, false, "--wide belongs to status"},
        {{"slot1", "--prometheus"}, false, "--prometheus belongs to status"},
        {{"edid", "extra"}, false, "unexpected argument 'extra'"},
        // Holidays, closures and special hours.
        {{"exception", "add", "--from", "2027-12-24", "--to", "2027-12-26", "--closed", "--note", "Christmas"}, true, ""},
        {{"exception", "add", "--from", "2027-12-31", "--on", "08:00", "--off", "14:00", "--slot", "1"}, true, ""},
        {{"exception", "add", "--from", "2027-12-31", "--on", "off", "--off", "14:00"}, true, ""},
        {{"exception", "remove", "--from", "2027-12-24", "--confirm"}, true, ""},
        {{"exception", "list", "--topic", "a", "--topic", "b"}, true, ""},
        {{"exception"}, false, "exception needs add, list or remove"},
        {{"exception", "clear"}, false, "unknown exception command 'clear'"},
        {{"exception", "add", "--closed"}, false, "exception add needs --from"},
        {{"exception", "add", "--from", "2027-02-29", "--closed"}, false, "bad date '2027-02-29'"},
        {{"exception", "add", "--from", "2027-12-26", "--to", "2027-12-24", "--closed"}, false, "TO is before FROM"},
        {{"exception", "add", "--from", "2027-01-01", "--to", "2028-06-01", "--closed"}, false, "longer than 366 days"},
        {{"exception", "add", "--from", "2027-12-24"}, false, "give --closed, or special hours"},
        {{"exception", "add", "--from", "2027-12-24", "--closed", "--on", "08:00"}, false, "not both"},
        {{"exception", "add", "--from", "2027-12-24", "--closed", "--slot", "1"}, false, "--slot belongs to special hours"},
        {{"exception", "add", "--from", "2027-12-31", "--on", "8:00"}, false, "bad time '8:00'"},
        {{"exception", "add", "--from", "2027-12-31", "--on", "08:00", "--slot", "3"}, false, "bad slot '3'"},
        {{"exception", "add", "--from", "2027-12-24", "--closed", "--note", "a\nb"}, false, "control characters"},
        {{"exception", "remove", "--from", "2027-12-24", "--closed"}, false, "takes only --from"},
        {{"exception", "list", "--from", "2027-12-24"}, false, "takes no exception or sending options"},
        {{"exception", "add", "--from", "2027-12-24", "--closed", "--dry-run"}, false, "--dry-run does not belong"},
        {{"exception", "add", "--from", "2027-12-24", "--closed", "--desired"}, false, "always goes in the desired"},
        {{"--days", "mon", "exception", "list"}, false, "--days does not belong to exception"},
        {{"slot1", "--from", "2027-12-24"}, false, "--from belongs to exception"},
        {{"slot1", "--closed"}, false, "--closed belongs to exception"},
        {{"schedule", "preview", "--days", "14", "--topic", "site/+"}, true, ""},
        {{"schedule"}, false, "schedule needs preview"},
        {{"schedule", "show"}, false, "unknown schedule command 'show'"},
        {{"schedule", "preview", "--days", "0"}, false, "bad number of days '0'"},
        {{"schedule", "preview", "--days", "mon-fri"}, false, "bad number of days 'mon-fri'"},
        {{"schedule", "preview", "--on", "08:00"}, false, "schedule preview takes --days N"},
    };
    // Each case gets a fresh SendOptions. A failing case must also carry its fragment somewhere in
    // the error, so wording changes show up here.
    for (const OptionCase &c : cases) {
        brimletsend::SendOptions o;
        std::string error;
        EXPECT_EQ(brimletsend::parseSendOptions(c.args, o, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.errorPart << ": " << error;
        }
    }
    // One accepted line checked field by field: 0x3E is the value that mon-fri must give, 'on'
    // sets onEnabled without an hour, and two --topic options collect in order.
    brimletsend::SendOptions o;
    std::string error;
    ASSERT_TRUE(brimletsend::parseSendOptions({"slot2", "--days", "mon-fri", "--on", "on", "--topic", "x", "--topic", "y"},
                                              o, error));
    EXPECT_EQ(o.command, brimletsend::Command::Slot2);
    EXPECT_EQ(*o.edit.days, 0x3E);
    EXPECT_TRUE(*o.edit.onEnabled);
    EXPECT_FALSE(o.edit.onHour.has_value()) << "'on' keeps the time of the settings file";
    EXPECT_EQ(o.topics, (std::vector<std::string>{"x", "y"}));
}

// Each row runs the real binary with no extra environment and checks the exit code, a fragment of
// stderr, that stderr is one line, and that the password never appears.
TEST(BrimletSendProgram, ExitCodesAndOneLineReasons)
{
    TempDir dir;
    writeFile(dir.file("pw"), "secret\n");
    writeFile(dir.file("empty"), "");
    writeFile(dir.file("blank-line"), "\r\nsecret\n");
    writeFile(dir.file("long"), std::string(4097, 's') + "\n");
    writeFile(dir.file("empty-ca.ini"), "[General]\r\nHost=127.0.0.1\r\nMqttCaFile=\r\n");
    // A port chosen as free, with nothing started on it, so the connect fails and the 1 s timeout
    // row expects exit 2.
    const uint16_t nobody = freeLoopbackPort();
    // Arguments after the program path, the exit code expected, and text that stderr must contain.
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::string errPart;
    } rows[] = {
        {{"edid", "--bogus"}, 64, "unknown option '--bogus'"},
        {{"edid", "--config", dir.file("missing.ini"), "--password-file", dir.file("pw")}, 66, dir.file("missing.ini")},
        {{"edid", "--config", dir.path(), "--password-file", dir.file("pw")}, 66, "cannot read the settings file"},
        {{"edid", "--password-file", dir.file("nope")}, 66, "cannot read the password file"},
        {{"edid", "--host", "broker.example", "--password-file", dir.file("pw")}, 64, "not a numeric address"},
        {{"edid", "--port", std::to_string(nobody), "--timeout", "1", "--password-file", dir.file("pw")}, 2,
         "broker 127.0.0.1:" + std::to_string(nobody) + " not reached within 1 s"},
        // No password is no command: the agent refuses every one without it.
        {{"edid", "--dry-run", "--password-file", dir.file("empty")}, 66, "holds no password"},
        {{"edid", "--dry-run", "--password-file", dir.file("blank-line")}, 66, "holds no password"},
        {{"edid", "--dry-run", "--password-stdin"}, 66, "no password on standard input"},
        {{"edid", "--dry-run", "--password-file", "/dev/zero"}, 66, "is longer than 4096 bytes"},
        {{"edid", "--dry-run", "--password-file", dir.file("long")}, 66, "is longer than 4096 bytes"},
        // An empty CA file (an unset shell variable) would silently mean plain TCP.
        {{"edid", "--dry-run", "--mqtt-ca-file", "", "--password-file", dir.file("pw")}, 64, "empty --mqtt-ca-file"},
        // A zone this machine does not know would be refused by every board.
        {{"slot1", "--desired", "--tz", "Mars/Olympus", "--password-file", dir.file("pw")}, 64,
         "unknown time zone 'Mars/Olympus'"},
        {{"slot1", "--desired", "--tz", "../../etc/passwd", "--password-file", dir.file("pw")}, 64,
         "unknown time zone"},
        {{"edid", "--dry-run", "--config", dir.file("empty-ca.ini"), "--password-file", dir.file("pw")}, 64,
         "MqttCaFile in " + dir.file("empty-ca.ini") + " is empty"},
        {{"edid", "--show-digest", "--password-file", dir.file("pw")}, 64, "--show-digest belongs to --dry-run"},
        // No board reports under a wildcard, so nothing could confirm it.
        {{"edid", "--confirm", "--topic", "site/+", "--password-file", dir.file("pw")}, 64, "has a wildcard"},
    };
    for (const Row &r : rows) {
        std::vector<std::string> args{kSend};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const ProgramResult p = runProgram(args, {}, 20000);
        EXPECT_EQ(p.exitCode, r.exitCode) << r.args[1] << ": " << p.err;
        EXPECT_NE(p.err.find(r.errPart), std::string::npos) << p.err;
        // One line means the only newline is the last character. An empty err gives npos on both
        // sides here, which is why the fragment check above must hold as well.
        EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << "one line: " << p.err;
        // The pw file holds secret, so this catches the password leaking into an error message.
        EXPECT_EQ(p.err.find("secret"), std::string::npos);
    }
    // The longest password taken is 4096 bytes.
    writeFile(dir.file("longest"), std::string(4096, 's') + "\r\n");
    // The boundary: 4096 bytes pass while the 4097-byte file above is refused, and the CR LF
    // ending must not count against the limit for this run to exit 0.
    EXPECT_EQ(runProgram({kSend, "edid", "--dry-run", "--password-file", dir.file("longest")}).exitCode, 0);

    // --help describes every option.
    const ProgramResult help = runProgram({kSend, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // --help must exit 0 and name each listed option on standard output.
    for (const char *option : {"--days", "--on", "--off", "--config", "--host", "--port", "--topic", "--password-file",
                               "--password-stdin", "--mqtt-user", "--mqtt-password-file", "--mqtt-ca-file",
                               "--timeout", "--dry-run", "--show-digest", "--confirm", "--wait", "--expect"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A dry run prints the digest masked: it opens the board as the password
// does (the agent compares only the digest).
TEST(BrimletSendProgram, DryRunMasksTheDigestUnlessAskedByName)
{
    TempDir dir;
    writeFile(dir.file("pw"), "secret\n");
    const std::string digest = "5eb65d433a752f20d1da4eb86c784c8a"; // MD5 of "secret", %x per byte
    // Without --show-digest the PWD field is eight asterisks; matching the exact line also fixes
    // the topic, the tab and the JSON spacing.
    const ProgramResult masked = runProgram({kSend, "edid", "--dry-run", "--topic", "t", "--password-file", dir.file("pw")});
    EXPECT_EQ(masked.exitCode, 0) << masked.err;
    EXPECT_EQ(masked.out, "t\t{  \"CMD\": \"EDID\",  \"PWD\": \"********\" }\n");
    const ProgramResult shown =
        runProgram({kSend, "edid", "--dry-run", "--show-digest", "--topic", "t", "--password-file", dir.file("pw")});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // With --show-digest the same line carries the digest in place of the asterisks.
    EXPECT_EQ(shown.out, "t\t{  \"CMD\": \"EDID\",  \"PWD\": \"" + digest + "\" }\n");
}

// A broker password without TLS goes over the network in clear: said once
// (never the password), and the command still goes.
TEST(BrimletSendProgram, ABrokerPasswordWithoutTlsIsSaidOnce)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    TempDir dir;
    writeFile(dir.file("pw"), "secret\n");
    // The settings file gives a broker user and password but no MqttCaFile, so the connection runs
    // over plain TCP.
    writeFile(dir.file("Brimlet.ini"), "[General]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(broker.port())
                                           + "\r\nTopicToken=t\r\nMqttUser=ops\r\nMqttPassword=Broker-Secret\r\n");
    const ProgramResult r = runProgram({kSend, "edid", "--config", dir.file("Brimlet.ini"), "--password-file", dir.file("pw")},
                                       {}, 20000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The warning must be the whole of stderr, and exit 0 shows the command was still sent.
    EXPECT_EQ(r.err, "brimlet-send: The broker password goes over plain TCP (no MqttCaFile): anyone on the way to "
                     "the broker can read it\n");
    EXPECT_EQ(r.err.find("Broker-Secret"), std::string::npos);
}

namespace {

// One whole agent: its simulated board, its folder, its topic.
struct Board {
    // Starts the simulated board at once but only creates the agent, because the fleet test reads
    // schedule 3 before any agent runs.
    Board(const std::string &topic, uint16_t brokerPort)
    {
        EXPECT_TRUE(sim.start()) << sim.error();
        // Every board shares the broker and the password fleet-pw; only the topic differs.
        writeFile(work.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(brokerPort)
                                               + "\nTopicToken=" + topic + "\nPwd=fleet-pw\n");
        // The agent runs offscreen, pointed at this board's simulator and at its own runtime
        // folder.
        agent = std::make_unique<TamselProcess>(
            HALDEN_BIN_DIR "/Tamsel", work.path(),
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "KMUI_RUNTIME_DIR=" + sim.runtimeDir(),
                                     "XDG_RUNTIME_DIR=" + runtime.path()});
    }
    // Asks orvelctl, against this board's simulator, for schedule 3 as JSON. Only standard output
    // is returned, so a failure shows up as an unexpected text.
    std::string schedule3() const
    {
        const ProgramResult r = runProgram({HALDEN_BIN_DIR "/orvelctl", "--json", "schedule", "get", "3"},
                                           {"KMUI_RUNTIME_DIR=" + sim.runtimeDir()}, 20000);
        return r.out;
    }
    // Declared before agent, so these exist when the constructor body runs and are destroyed after
    // the agent.
    TempDir work{"fleet-board"};
    TempDir runtime{"fleet-rt"};
    KmuiSimProcess sim;
    std::unique_ptr<TamselProcess> agent;
};

} // namespace

TEST(BrimletSendFleet, OneRunSetsScheduleThreeOnEveryListedBoardAndNoOther)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    // Three listed topics, plus one, elsewhere, that the run must leave alone.
    const char *topics[] = {"a", "b", "c", "elsewhere"};
    std::vector<std::unique_ptr<Board>> boards;
    for (const char *t : topics)
        boards.push_back(std::make_unique<Board>(t, broker.port()));
    // Captured before the agents start, so the final comparison shows whether any of them changed
    // it.
    const std::string untouched = boards[3]->schedule3();
    for (auto &b : boards)
        ASSERT_TRUE(b->agent->start());
    // Every agent must have subscribed before the send; otherwise a publish could go out before a
    // board listens.
    ASSERT_TRUE(waitFor([&] { return broker.countInLog("Received SUBSCRIBE") >= boards.size(); }, 30000))
        << broker.logText();

    TempDir dir;
    writeFile(dir.file("pw"), "fleet-pw\n");
    const ProgramResult sent = runProgram({kSend, "slot1", "--days", "mon-fri", "--on", "06:30", "--off", "22:10",
                                           "--port", std::to_string(broker.port()), "--topic", "a", "--topic", "b",
                                           "--topic", "c", "--password-file", dir.file("pw")},
                                          {}, 30000);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    // The three publishes went out in order on one connection.
    EXPECT_EQ(broker.countInLog("New client connected from 127.0.0.1"), boards.size() + 1);

    // activeDays 62 equals 0x3E, the value the options test expects for mon-fri.
    const std::string expected =
        "{\"onHour\":6,\"onMinute\":30,\"offHour\":22,\"offMinute\":10,\"enableFlags\":3,\"activeDays\":62}\n";
    // Each listed board may apply the command a little later, so each one is polled for up to 15
    // s.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waitFor([&] { return boards[i]->schedule3() == expected; }, 15000))
            << topics[i] << ": " << boards[i]->schedule3() << boards[i]->agent->errText();
    // The unlisted board must still report what it had before the agents started.
    EXPECT_EQ(boards[3]->schedule3(), untouched);
}

namespace {

// brimlet-send on a terminal of its own (a pseudo-terminal as its controlling
// terminal): types `lines` when asked, returns what the terminal showed and
// the exit status.
int onTerminal(const std::vector<std::string> &args, const std::vector<std::string> &lines, std::string &shownOut)
{
    // (the support folder's pty.h hides glibc's forkpty, so by hand)
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Returns -1 when no pseudo-terminal can be set up, a value that no WEXITSTATUS result can be.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    // In the child, setsid leaves it in a new session with no controlling terminal, so TIOCSCTTY
    // can make the slave that terminal. Standard input, output and error then all go to it.
    if (pid == 0) {
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
            _exit(126);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> argv;
        std::string program = kSend;
        argv.push_back(program.data());
        // Copied because argv needs char pointers into strings that stay alive until execv.
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    // Reads for up to 20 s in 100 ms polls, answering prompts and checking for exit on each round.
    size_t typed = 0;
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                shownOut.append(buf, static_cast<size_t>(n));
        }
        // Answer each prompt once it shows.
        const size_t prompts = (shownOut.find("Password: ") != std::string::npos)
            + (shownOut.find("Confirm password: ") != std::string::npos);
        while (typed < prompts && typed < lines.size()) {
            const std::string line = lines[typed++] + "\n";
            if (write(master, line.data(), line.size()) < 0)
                break;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // What it wrote last may still wait on the terminal.
            pollfd rest{master, POLLIN, 0};
            char buf[256];
            ssize_t n = 0;
            // Drains the remaining output until 200 ms pass with nothing new.
            while (poll(&rest, 1, 200) > 0 && (n = read(master, buf, sizeof buf)) > 0)
                shownOut.append(buf, static_cast<size_t>(n));
            close(master);
            // Death by a signal returns -1, the same as a setup failure.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    // On timeout the child is killed and reaped before -1 is returned.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(master);
    return -1;
}

} // namespace

// Asked twice without echo, as Brimlet's dialog asks: two different answers
// publish nothing and exit 1; the same answer twice sends.
TEST(BrimletSendProgram, TerminalPromptAsksTwiceWithoutEcho)
{
    std::string shownText;
    // Different answers must give exit 1 and the mismatch message, show neither answer on the
    // terminal, and print no command line.
    EXPECT_EQ(onTerminal({"edid", "--dry-run", "--topic", "t"}, {"first-secret", "other-secret"}, shownText), 1)
        << shownText;
    EXPECT_NE(shownText.find("the two passwords differ"), std::string::npos) << shownText;
    EXPECT_EQ(shownText.find("first-secret"), std::string::npos) << "echoed: " << shownText;
    EXPECT_EQ(shownText.find("other-secret"), std::string::npos) << "echoed: " << shownText;
    EXPECT_EQ(shownText.find("\"PWD\""), std::string::npos) << "a command was printed: " << shownText;

    shownText.clear();
    // The same answer twice must give exit 0 and the dry-run line for topic t, with the typed text
    // still not echoed.
    EXPECT_EQ(onTerminal({"edid", "--dry-run", "--topic", "t"}, {"same", "same"}, shownText), 0) << shownText;
    EXPECT_NE(shownText.find("t\t{  \"CMD\": \"EDID\""), std::string::npos) << shownText;
    EXPECT_EQ(shownText.find("same"), std::string::npos) << "echoed: " << shownText;
}
