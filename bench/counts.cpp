#include "benchmarks.h"

namespace halden::bench {

// The full run takes 20 rounds of most figures it quotes a median of; the
// README names the ones that take fewer.
// mode, repeats, flood, restarts, start-ups, fan-out links, publishes, idle s, fleet, rounds, chaos s
Counts defaultCounts()
{
    Counts c{"default", 20, 200000, 20, 10, {100}, 10, 30, 20, 5, 20};
    c.operatorBoards = {1000, 10000};
    c.operatorRounds = 5;
    return c;
}
Counts fullCounts()
{
    Counts c{"full", 20, 1000000, 20, 20, {100, 1000}, 20, 30, 100, 10, 20};
    c.layouts = {Layout::Mosquitto, Layout::Bridged, Layout::RabbitMqCluster};
    c.operatorBoards = {1000, 10000, 50000};
    c.operatorRounds = 10;
    return c;
}
Counts quickCounts() { return {"quick", 5, 20000, 3, 2, {20}, 3, 5, 5, 2, 10}; }
Counts smokeCounts()
{
    Counts c{"smoke", 2, 500, 1, 1, {3}, 1, 1, 3, 1, 6};
    // Past the broker's default queue of 1,000, as the suite runs it.
    c.operatorBoards = {2000};
    c.operatorRounds = 1;
    return c;
}

} // namespace halden::bench
