// The ways an agent is usually stopped (a service stop or a shutdown sends
// SIGTERM, a closed terminal SIGHUP, Ctrl-C SIGINT) end it as its own Quit
// does: its last state says it quit, not that the connection was lost, and
// it exits cleanly.
#include "board_state.h"
#include "fleet_board.h"
#include "mosquitto_broker.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace halden::test;

class AgentStoppedBy : public ::testing::TestWithParam<int> {};

TEST_P(AgentStoppedBy, SaysItQuitAndExitsCleanly)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    FleetBoard board("b1", "stop/shared", "stop-pw", broker, "ReportState=1\nBoardName=b1\n");
    MosquittoSubscriber states(broker, "stop/shared/state/+", 1);
    ASSERT_TRUE(states.ready());
    ASSERT_TRUE(board.sim.start()) << board.sim.error();
    ASSERT_TRUE(board.startAgent());
    auto last = [&] {
        fleet::BoardState s;
        const auto messages = states.messages();
        if (!messages.empty()) {
            EXPECT_TRUE(fleet::readBoardState(QByteArray::fromStdString(messages.back().payload), s));
        }
        return s;
    };
    ASSERT_TRUE(waitFor([&] { return last().online; }, 30000)) << broker.logText();

    ::kill(board.agent->pid(), GetParam());
    EXPECT_EQ(board.agent->waitExit(10000), 0);
    // Whatever the broker does on the drop has been done by now.
    ASSERT_TRUE(waitFor([&] { return broker.countInLog("disconnected") + broker.countInLog("closed its connection") > 1; },
                        5000))
        << broker.logText();
    waitFor([] { return false; }, 300);
    const fleet::BoardState s = last();
    EXPECT_FALSE(s.online);
    EXPECT_FALSE(s.lost) << "the will went out: " << states.messages().back().payload;
}

INSTANTIATE_TEST_SUITE_P(Signals, AgentStoppedBy, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

} // namespace
