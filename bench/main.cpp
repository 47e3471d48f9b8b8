// halden-bench: runs the benchmarks, prints the table and writes it as JSON.
//
//   halden-bench [--quick | --full | --smoke] [--fleet N] [--only B3,B8] [--json FILE]
//                [--require B9.lost,B9.insync] [--broker mosquitto,bridged,rabbitmq-cluster]
//
// --broker names the broker layouts B8 and B9 run on, each in turn (--full:
// all three); with more than one, a table puts their figures side by side.
//
// Exits 1 when a figure could not be produced, when a check beside a figure
// failed (a wrong register written, messages lost, a board that did not
// answer: the row says FAILED), or when a figure named with --require missed
// its target; 2 on a bad command line. Timing targets missed are reported in
// the table, not in the exit status: on a shared machine they are noisy, and
// the figures are what this program is for.
#include "benchmarks.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using namespace halden::bench;

namespace {

const char kUsage[] = "Usage: halden-bench [--quick | --full | --smoke] [--fleet N] [--only B1,B2,...] [--json FILE]\n"
                      "                    [--require ID,...] [--broker LAYOUT,...]\n";

int usage(const char *problem)
{
    std::fprintf(stderr, "halden-bench: %s\n%s", problem, kUsage);
    return 2;
}

int help()
{
    std::printf("%s\n"
                "Runs the benchmarks B1 to B13, each against a floor or a peer measured in the same run,\n"
                "and prints one row per figure: median, p95, the floor or peer, the ratio and its target.\n"
                "  --quick | --full | --smoke  counts: a quick look, the README's table, the suite's run\n"
                "  --fleet N           B8's fleet of N agents\n"
                "  --only B1,B8        run only these benchmarks\n"
                "  --json FILE         write the figures as JSON too\n"
                "  --require ID,...    these figures must meet their targets too (e.g. B9.lost,B9.insync)\n"
                "  --broker LAYOUT,... B8 and B9 on mosquitto, bridged, rabbitmq-cluster\n"
                "Exit status: 0 every figure measured and every check passed; 1 a figure missing, one with\n"
                "neither a target nor a reason for none, a check beside a figure failed (FAILED in its\n"
                "row), or a --require'd figure missed its target;\n"
                "2 a bad command line. Timing targets missed (MISSED) do not change it.\n",
                kUsage);
    return 0;
}

// One line naming the figures, where there are any; true when there were.
bool sayIds(const char *what, const std::vector<std::string> &ids)
{
    if (ids.empty())
        return false;
    std::fprintf(stderr, "halden-bench: %s", what);
    for (const std::string &id : ids)
        std::fprintf(stderr, " %s", id.c_str());
    std::fprintf(stderr, "\n");
    return true;
}

// B8's and B9's medians, one column a broker layout.
void printSideBySide(const Report &report, const std::vector<Layout> &layouts)
{
    const char *const ids[] = {"B8.landed", "B8.shared",   "B8.each",      "B8.board", "B8.board.p99",
                               "B8.broker.cpu", "B8.broker.rss", "B9.lost", "B9.insync", "B9.confirm",
                               "B9.catchup", "B9.catchup.p99", "B9.broker.rss"};
    std::printf("\nBroker layouts side by side (medians)\n%-16s %-6s", "figure", "unit");
    for (Layout l : layouts)
        std::printf(" %18s", layoutName(l).c_str());
    std::printf("\n");
    for (const char *id : ids) {
        const Figure *first = report.find(figureId(id, layouts.front()));
        if (!first)
            continue;
        std::printf("%-16s %-6s", id, first->unit.c_str());
        for (Layout l : layouts) {
            const Figure *f = report.find(figureId(id, l));
            if (f && f->median)
                std::printf(" %18.1f", *f->median);
            else
                std::printf(" %18s", f && !f->failure.empty() ? "failed" : "-");
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A broker or agent that goes away mid-write must not end the run.
    std::signal(SIGPIPE, SIG_IGN);

    Counts counts = defaultCounts();
    std::string json, only, required;
    std::vector<Layout> layouts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h")
            return help();
        if (arg == "--quick")
            counts = quickCounts();
        else if (arg == "--full")
            counts = fullCounts();
        else if (arg == "--smoke")
            counts = smokeCounts();
        else if ((arg == "--json" || arg == "--only" || arg == "--fleet" || arg == "--require" || arg == "--broker")
                 && !value)
            return usage(("option " + arg + " needs a value").c_str());
        else if (arg == "--json")
            json = argv[++i];
        else if (arg == "--only")
            only = "," + std::string(argv[++i]) + ",";
        else if (arg == "--require")
            required = "," + std::string(argv[++i]) + ",";
        else if (arg == "--broker") {
            const std::string list = std::string(argv[++i]) + ",";
            for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
                const std::optional<Layout> l = layoutNamed(list.substr(at, comma - at));
                if (!l)
                    return usage(("unknown broker layout '" + list.substr(at, comma - at)
                                  + "' (mosquitto, bridged or rabbitmq-cluster)").c_str());
                layouts.push_back(*l);
            }
        } else if (arg == "--fleet") {
            const int n = std::atoi(argv[++i]);
            if (n < 1)
                return usage("--fleet needs a number of agents, 1 or more");
            counts.fleetAgents = n;
        } else
            return usage(("unknown option " + arg).c_str());
    }

    if (!layouts.empty())
        counts.layouts = layouts;

    const struct {
        const char *name;
        std::function<void(const Counts &, Report &)> run;
    } benchmarks[] = {
        {"B1", libraryWrite}, {"B2", roadLatency}, {"B3", flood},   {"B4", recovery},
        {"B5", startUp},      {"B6", fanOut},      {"B7", idleCost},
        {"B8", [](const Counts &c, Report &r) { for (Layout l : c.layouts) fleet(c, r, l); }},
        {"B9", [](const Counts &c, Report &r) { for (Layout l : c.layouts) chaos(c, r, l); }},
        {"B10", confirmation},
        {"B11", operatorScale},
        {"B12", simulatedYear},
        {"B13", compressedDay},
    };
    Report report;
    for (const auto &b : benchmarks) {
        if (!only.empty() && only.find(std::string(",") + b.name + ",") == std::string::npos)
            continue;
        std::printf("%s ...\n", b.name);
        std::fflush(stdout);
        b.run(counts, report);
    }
    report.print();
    if (counts.layouts.size() > 1)
        printSideBySide(report, counts.layouts);
    if (!json.empty() && !report.writeJson(json, counts.mode)) {
        std::fprintf(stderr, "halden-bench: cannot write %s\n", json.c_str());
        return 1;
    }
    if (sayIds("no figure for", report.missing()))
        return 1;
    int status = 0;
    // A figure held to nothing is a figure that cannot fail: each has a
    // target or says why it has none.
    if (sayIds("no target and no reason for none:", report.untargeted()))
        status = 1;
    // A check is no timing: one that failed fails the run.
    for (const Figure &f : report.figures())
        if (!f.failure.empty()) {
            std::fprintf(stderr, "halden-bench: %s failed its check: %s\n", f.id.c_str(), f.failure.c_str());
            status = 1;
        }
    for (size_t at = 1; at < required.size(); at = required.find(',', at) + 1) {
        const std::string id = required.substr(at, required.find(',', at) - at);
        const Figure *f = report.find(id);
        if (!f || f->met() != true) {
            std::fprintf(stderr, "halden-bench: %s %s%s\n", id.c_str(), f ? "missed its target" : "was not measured",
                         f && !f->failure.empty() ? (": " + f->failure).c_str() : "");
            status = 1;
        }
    }
    return status;
}
