#pragma once
// The brokers a fleet benchmark runs on, one of three layouts:
//  - mosquitto: one mosquitto, everyone on it;
//  - bridged: a central mosquitto for the operator, two site mosquittos
//    bridged to it, agents alternately on the sites;
//  - rabbitmq-cluster: two RabbitMQ nodes in one cluster, the operator on
//    node 0, agents alternately on both.
// Its CPU and memory are those of every broker process of the layout.
#include "mosquitto_broker.h"
#include "rabbitmq_cluster.h"
#include "report.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halden::bench {

enum class Layout { Mosquitto, Bridged, RabbitMqCluster };

std::optional<Layout> layoutNamed(const std::string &name);
std::string layoutName(Layout layout);
// A figure's id on a layout: the base id on mosquitto (the figures every
// other benchmark compares with), "B8.shared@bridged" on the others.
std::string figureId(const std::string &base, Layout layout);
// Declares the figure `base` measured on `layout`, under figureId().
Figure &declareOn(Report &report, Layout layout, const std::string &base, const std::string &what,
                  const std::string &unit);

class BrokerLayout {
public:
    struct Options {
        bool persistent = false;      // the mosquitto or the centre keeps its state on disk (RabbitMQ always does)
        std::string mosquittoOptions; // extra lines for every mosquitto
        std::string bridgedTopics = "bench/#";
    };
    BrokerLayout(Layout layout, const Options &options);
    ~BrokerLayout();
    BrokerLayout(const BrokerLayout &) = delete;
    BrokerLayout &operator=(const BrokerLayout &) = delete;

    bool start();
    std::string error() const { return error_; }
    Layout layout() const { return layout_; }

    uint16_t operatorPort() const;
    // The broker the i-th agent connects to.
    uint16_t agentPort(size_t agent) const;
    // Every broker agents connect to.
    std::vector<uint16_t> agentPorts() const;
    // RabbitMQ keeps a retained message on the node that took it and hands it
    // to no wildcard filter: the operator copies retained messages to every node.
    bool retainedPerNode() const { return layout_ == Layout::RabbitMqCluster; }
    // A broker agents use killed (SIGKILL) and started again, as a crash: the
    // one broker; site k%2; RabbitMQ node 1 (the operator's node stays up, as
    // its tools see live states only).
    bool crashAndRestart(size_t k);

    std::vector<pid_t> pids() const;
    double rssMiB() const;
    double cpuMs() const;

private:
    Layout layout_;
    Options options_;
    std::unique_ptr<halden::test::MosquittoBroker> central_;          // the one mosquitto, or the centre
    std::vector<std::unique_ptr<halden::test::MosquittoBroker>> sites_;
    std::unique_ptr<halden::test::RabbitMqCluster> cluster_;
    std::string error_;
};

} // namespace halden::bench
