#pragma once
// One whole board for the fleet tests: its simulated board (traced), the
// agent's own folder, settings and runtime folder, and the agent; what the
// board holds read with orvelctl, and what its trace shows.
#include "board_schedule.h"
#include "kmui_sim_process.h"
#include "mosquitto_broker.h"
#include "tamsel_process.h"
#include "temp_dir.h"

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace halden::test {

struct FleetBoard {
    // extraSettings: lines for [General] beyond Host, Port, TopicToken and Pwd.
    FleetBoard(const std::string &name, const std::string &topic, const std::string &password,
               const MosquittoBroker &broker, const std::string &extraSettings,
               std::vector<std::string> simArgs = {"--no-state"})
        : FleetBoard(name, topic, password, broker.port(), extraSettings, simArgs)
    {
    }
    // The same on any broker listening on 127.0.0.1:brokerPort.
    FleetBoard(const std::string &name, const std::string &topic, const std::string &password, uint16_t brokerPort,
               const std::string &extraSettings, std::vector<std::string> simArgs = {"--no-state"})
        : name(name), work("fleet-" + name), runtime("fleet-rt"), sim(withTrace(simArgs, work.file("board.trace")))
    {
        writeFile(work.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(brokerPort)
                                               + "\nTopicToken=" + topic + "\nPwd=" + password + "\n"
                                               + extraSettings);
    }
    std::vector<std::string> env() const
    {
        return {"QT_QPA_PLATFORM=offscreen", "KMUI_RUNTIME_DIR=" + sim.runtimeDir(), "XDG_RUNTIME_DIR=" + runtime.path()};
    }
    bool startAgent()
    {
        agent = std::make_unique<TamselProcess>(HALDEN_BIN_DIR "/Tamsel", work.path(), env());
        return agent->start();
    }
    // Schedule block 3 or 4 as orvelctl reads it from the board; nothing
    // when the board cannot be read.
    std::optional<ScheduleRecord> held(int block) const { return orvelctlSchedule(sim.runtimeDir(), block); }
    // The writes to schedule 3 and 4 (registers 0x50-0x55, 0x60-0x65) the
    // board's trace holds; reading the clock writes its hold bit too.
    size_t writesTraced() const
    {
        std::istringstream trace(readFile(work.file("board.trace")));
        std::string when, what, address, reg;
        size_t n = 0;
        std::string rest;
        while (trace >> when >> what >> address >> reg && std::getline(trace, rest))
            n += what == "write" && (reg.rfind("0x5", 0) == 0 || reg.rfind("0x6", 0) == 0) ? 1 : 0;
        return n;
    }

    std::string name;
    TempDir work;
    TempDir runtime;
    KmuiSimProcess sim;
    std::unique_ptr<TamselProcess> agent;

private:
    static std::vector<std::string> withTrace(std::vector<std::string> args, const std::string &trace)
    {
        args.insert(args.end(), {"--trace", trace});
        return args;
    }
};

} // namespace halden::test
