// tamsel.service: the unit as systemd reads it (verified offline, its
// exposure score), and the agent run as the unit runs it (its working folder,
// its environment, the state file where the unit's settings put it) with a
// NOTIFY_SOCKET the test reads: READY=1 once the link is subscribed,
// WATCHDOG=1 from the status timer, and none while the GUI thread is stuck
// in a board that does not answer. (The service's own user, and the
// confinement, need systemd itself, which a test here has not.)
#include "command_message.h"
#include "kmui_sim_process.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "tamsel_process.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <QString>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace halden::test;

namespace {

const std::string kUnit = HALDEN_SOURCE_DIR "/packaging/tamsel.service";

std::string unitWithProgram(const TempDir &dir)
{
    std::string unit = readFile(kUnit);
    const std::string from = "ExecStart=/usr/bin/Tamsel";
    unit.replace(unit.find(from), from.size(), "ExecStart=" HALDEN_BIN_DIR "/Tamsel");
    writeFile(dir.file("tamsel.service"), unit);
    return dir.file("tamsel.service");
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The service manager's end of NOTIFY_SOCKET: every datagram, with when it came.
class NotifySocket {
public:
    explicit NotifySocket(const std::string &path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    messages_.push_back({now(), std::string(buffer, size_t(n))});
                }
            }
        });
    }
    ~NotifySocket()
    {
        stop_ = true;
        reader_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    struct Message {
        double at;
        std::string text;
    };
    std::vector<Message> messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<double> times(const std::string &text)
    {
        std::vector<double> out;
        for (const Message &m : messages())
            if (m.text.find(text) != std::string::npos)
                out.push_back(m.at);
        return out;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::thread reader_;
};

} // namespace

TEST(TamselService, UnitVerifiesAndIsConfined)
{
    TempDir dir("tamsel-unit");
    const std::string unit = unitWithProgram(dir);
    const ProgramResult verify = runProgram({HALDEN_SYSTEMD_ANALYZE, "verify", "--man=no", unit}, {}, 60000);
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "") << "no warning either";

    const ProgramResult security = runProgram({HALDEN_SYSTEMD_ANALYZE, "security", "--offline=true", unit}, {}, 60000);
    std::smatch score;
    const std::string text = security.out + security.err;
    ASSERT_TRUE(std::regex_search(text, score, std::regex("Overall exposure level for tamsel.service: ([0-9.]+)")))
        << text;
    std::cout << "exposure " << score[1] << "\n";
    // systemd calls 2.0 and below "OK"; a unit left open scores 9.2.
    EXPECT_LE(std::stod(score[1]), 2.0) << text;
}

// The agent run as the unit runs it, against a fake service manager.
TEST(TamselService, TellsTheServiceManagerItIsReadyAndAliveAndStopsWhenStuck)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    KmuiSimProcess board({"--no-state"});
    ASSERT_TRUE(board.start()) << board.error();
    TempDir etc("tamsel-etc"), state("tamsel-state"), run("tamsel-run"), notify("tamsel-notify");
    writeFile(etc.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port())
                                          + "\nTopicToken=site/service\nPwd=service-pw\nReportState=1\nBoardName=svc\n"
                                            "StateFile="
                                          + state.file("tamsel.state") + "\n");
    NotifySocket manager(notify.file("notify"));
    ASSERT_TRUE(manager.ok());
    // The unit's environment, the runtime folder it makes, and the board.
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", etc.path(),
                        {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + run.path(),
                         "KMUI_RUNTIME_DIR=" + board.runtimeDir(), "NOTIFY_SOCKET=" + notify.file("notify")});
    ASSERT_TRUE(agent.start());

    ASSERT_TRUE(waitFor([&] { return !manager.times("READY=1").empty(); }, 20000)) << agent.errText();
    EXPECT_NE(broker.logText().find("site/service (QoS 1)"), std::string::npos)
        << "ready only once the command topic is subscribed:\n" << broker.logText();
    EXPECT_EQ(manager.times("READY=1").size(), 1u);
    // Pings from the status timer, once a second.
    ASSERT_TRUE(waitFor([&] { return manager.times("WATCHDOG=1").size() >= 4; }, 10000));

    // A board that does not answer: the agent's write blocks its GUI thread,
    // and with it the pings a service manager's watchdog waits for.
    ASSERT_EQ(::kill(board.pid(), SIGSTOP), 0);
    const double stuckFrom = now();
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/service",
                                 composeEdidCommand(QStringLiteral("service-pw")).toStdString()));
    ASSERT_TRUE(mosquittoPublish(
        broker.port(), "site/service",
        composeSlotCommand(QStringLiteral("SLOT1"), SlotValues{62, true, 7, 0, true, 19, 0}, QStringLiteral("service-pw"))
            .toStdString()));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const double stuckUntil = now();
    ::kill(board.pid(), SIGCONT);
    size_t pingsWhileStuck = 0;
    for (double t : manager.times("WATCHDOG=1"))
        pingsWhileStuck += t > stuckFrom + 1.5 && t < stuckUntil ? 1 : 0;
    EXPECT_EQ(pingsWhileStuck, 0u) << "a stuck GUI thread must not say it is alive";
    // Back, it pings again.
    const size_t before = manager.times("WATCHDOG=1").size();
    EXPECT_TRUE(waitFor([&] { return manager.times("WATCHDOG=1").size() >= before + 2; }, 60000)) << agent.errText();

    // What the journal gets: its diagnostic lines, never the password; the
    // counters went where the settings say.
    std::cout << "--- what the journal would show ---\n" << agent.errText() << "---\n";
    EXPECT_EQ(agent.errText().find("service-pw"), std::string::npos);
    EXPECT_NE(agent.errText().find("slot_mtsBranchReceived::topic = site/service"), std::string::npos);
    EXPECT_NE(readFile(state.file("tamsel.state")).find("BOOT=1"), std::string::npos);
}
