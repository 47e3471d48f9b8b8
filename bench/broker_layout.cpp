/*
 * Builds and runs the brokers of one layout and tells benchmarks where to connect. The constructor
 * only creates the brokers, each mosquitto deferred, and start() launches them, centre before
 * sites, then waits for the bridges. The port, crash and usage queries check first whether a
 * RabbitMQ cluster was made, since then no mosquitto exists. Figure ids carry the layout as a
 * suffix except on plain mosquitto.
 */
#include "broker_layout.h"

#include "bench_support.h"

namespace halden::bench {

using halden::test::MosquittoBroker;

std::optional<Layout> layoutNamed(const std::string &name)
{
    // Matches the exact text layoutName() gives, so "bridged" yields Layout::Bridged and any other
    // spelling, case included, yields nullopt.
    for (Layout l : {Layout::Mosquitto, Layout::Bridged, Layout::RabbitMqCluster})
        if (layoutName(l) == name)
            return l;
    return std::nullopt;
}

std::string layoutName(Layout layout)
{
    switch (layout) {
    case Layout::Mosquitto:
        return "mosquitto";
    case Layout::Bridged:
        return "bridged";
    case Layout::RabbitMqCluster:
        return "rabbitmq-cluster";
    }
    // Reached only by a value outside the three enumerators.
    return "";
}

std::string figureId(const std::string &base, Layout layout)
{
    // For example ("B8.shared", Bridged) gives "B8.shared@bridged", while on Mosquitto the id
    // stays "B8.shared".
    return layout == Layout::Mosquitto ? base : base + "@" + layoutName(layout);
}

Figure &declareOn(Report &report, Layout layout, const std::string &base, const std::string &what,
                  const std::string &unit)
{
    return report.declare(figureId(base, layout), what, unit);
}

BrokerLayout::BrokerLayout(Layout layout, const Options &options) : layout_(layout), options_(options)
{
    auto mosquitto = [&] {
        auto b = std::make_unique<MosquittoBroker>(MosquittoBroker::Deferred);
        b->setQuietLog(true);
        b->setPersistent(options.persistent);
        return b;
    };
    // The cluster path returns before any mosquitto is made, so central_ stays null and every
    // other method tests cluster_ first.
    if (layout == Layout::RabbitMqCluster) {
        cluster_ = std::make_unique<halden::test::RabbitMqCluster>(2);
        return;
    }
    central_ = mosquitto();
    central_->setListenerOptions(options.mosquittoOptions);
    if (layout == Layout::Bridged)
        for (int i = 0; i < 2; ++i) {
            sites_.push_back(mosquitto());
            // As the README tells sites: no persistence there. Debian 12's
            // mosquitto (2.0.11), restarted from a saved bridge session under
            // a fleet's traffic, passed nothing more to the centre.
            sites_.back()->setPersistent(false);
            // Each site gets the shared listener lines plus a bridge to the centre's port, named
            // site1 and site2, carrying options.bridgedTopics.
            sites_.back()->setListenerOptions(
                options.mosquittoOptions
                + halden::test::mosquittoBridgeTo(central_->port(), "site" + std::to_string(i + 1),
                                                  options.bridgedTopics));
        }
}

BrokerLayout::~BrokerLayout() = default;

bool BrokerLayout::start()
{
    if (cluster_) {
        if (!cluster_->start())
            error_ = cluster_->error();
        return error_.empty();
    }
    // Only the first failure is kept: a site starts only while error_ is still empty.
    if (!central_->start())
        error_ = "the broker did not start: " + central_->logText();
    for (auto &site : sites_)
        if (error_.empty() && !site->start())
            error_ = "a site broker did not start: " + site->logText();
    if (error_.empty() && !sites_.empty()) {
        // Each bridge is up once the centre has taken its connection.
        const bool bridged = waitUntil([&] { return central_->countInLog("as site") >= sites_.size(); }, 10000, 20);
        if (!bridged)
            error_ = "a bridge did not connect";
    }
    return error_.empty();
}

uint16_t BrokerLayout::operatorPort() const
{
    return cluster_ ? cluster_->port(0) : central_->port();
}

uint16_t BrokerLayout::agentPort(size_t agent) const
{
    if (cluster_)
        return cluster_->port(int(agent % 2));
    // Agents alternate over the sites by index: with two sites agent 5 goes to sites_[1]; on plain
    // mosquitto every agent gets the one port.
    return sites_.empty() ? central_->port() : sites_[agent % sites_.size()]->port();
}

std::vector<uint16_t> BrokerLayout::agentPorts() const
{
    if (cluster_)
        return {cluster_->port(0), cluster_->port(1)};
    std::vector<uint16_t> ports;
    for (auto &site : sites_)
        ports.push_back(site->port());
    return sites_.empty() ? std::vector<uint16_t>{central_->port()} : ports;
}

bool BrokerLayout::crashAndRestart(size_t k)
{
    if (cluster_) {
        // The cluster always loses node 1, whatever k is.
        cluster_->killNode(1);
        sleepMs(300);
        return cluster_->startNode(1);
    }
    MosquittoBroker &b = sites_.empty() ? *central_ : *sites_[k % sites_.size()];
    b.kill();
    sleepMs(300);
    return b.start();
}

std::vector<pid_t> BrokerLayout::pids() const
{
    std::vector<pid_t> out;
    if (cluster_) {
        for (int i = 0; i < cluster_->nodes(); ++i)
            out.push_back(cluster_->vmPid(i));
        return out;
    }
    out.push_back(central_->pid());
    for (auto &site : sites_)
        out.push_back(site->pid());
    return out;
}

double BrokerLayout::rssMiB() const
{
    double sum = 0;
    // A pid of 0 or below adds nothing rather than being queried.
    for (pid_t p : pids())
        sum += p > 0 ? processUsage(p).rssMiB : 0;
    return sum;
}

double BrokerLayout::cpuMs() const
{
    double sum = 0;
    for (pid_t p : pids())
        sum += p > 0 ? processUsage(p).cpuMs : 0;
    return sum;
}

} // namespace halden::bench
