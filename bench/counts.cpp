#include "benchmarks.h"

namespace halden::bench {

// The full run takes 20 rounds of most figures it quotes a median of; the
// README names the ones that take fewer.
// mode, repeats, flood, restarts, start-ups, fan-out links, publishes, idle s, fleet, rounds, chaos s
Counts defaultCounts() { return {"default", 20, 200000, 20, 10, {100}, 10, 30, 20, 5, 20}; }
Counts fullCounts()
{
    Counts c{"full", 20, 1000000, 20, 20, {100, 1000}, 20, 30, 100, 10, 20};
    c.layouts = {Layout::Mosquitto, Layout::Bridged, Layout::RabbitMqCluster};
    return c;
}
Counts quickCounts() { return {"quick", 5, 20000, 3, 2, {20}, 3, 5, 5, 2, 10}; }
Counts smokeCounts() { return {"smoke", 2, 500, 1, 1, {3}, 1, 1, 3, 1, 6}; }

} // namespace halden::bench
