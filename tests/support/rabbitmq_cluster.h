#pragma once
// A RabbitMQ cluster with its MQTT plugin for tests: Debian's rabbitmq-server,
// two (or more) nodes in one temporary folder, each with its own node name,
// MQTT port, distribution port, data and log, and their own epmd, all on
// 127.0.0.1, sharing an Erlang cookie made for this cluster only. Nodes join
// the first node at their first start (classic peer discovery).
//
//   halden::test::RabbitMqCluster cluster;       // nothing started yet
//   ASSERT_TRUE(cluster.start()) << cluster.error();
//   cluster.port(1);                             // node 1's MQTT port
//   cluster.killNode(1);                         // SIGKILL its VM, as a crash
//   cluster.startNode(1);                        // again, same name, port and data
//
// RabbitMQ takes seconds to start (about 10 s for a first node on two cores):
// start one cluster per test program, not per case. The destructor stops
// every node (SIGTERM, a bounded wait, then SIGKILL) and then epmd; every
// process also ends with the thread that started it.
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halden::test {

class TempDir;

class RabbitMqCluster {
public:
    explicit RabbitMqCluster(int nodes = 2);
    ~RabbitMqCluster();
    RabbitMqCluster(const RabbitMqCluster &) = delete;
    RabbitMqCluster &operator=(const RabbitMqCluster &) = delete;

    // Where Debian puts the server; false when the package is missing.
    static bool installed();

    // epmd, then every node in turn, each waited for (bounded) until its MQTT
    // listener accepts and it says it has started. False with error() set.
    bool start();
    bool startNode(int node);
    // SIGKILL to the node's VM: no goodbye to the other nodes or clients.
    void killNode(int node);
    // A clean shutdown of one node.
    void stopNode(int node);
    bool running(int node) const;

    int nodes() const { return int(nodes_.size()); }
    std::string host() const { return "127.0.0.1"; }
    uint16_t port(int node) const;
    std::string nodeName(int node) const;
    // The node's Erlang VM (its memory and CPU), else -1.
    pid_t vmPid(int node) const;
    std::string logText(int node) const;
    std::string error() const { return error_; }

private:
    struct Node {
        std::string name;
        uint16_t mqttPort = 0, distPort = 0;
        pid_t script = -1; // rabbitmq-server's shell, which passes SIGTERM on to the VM
    };
    std::string nodeDir(int node) const;
    std::vector<std::string> environment(int node) const;
    void writeConfig(int node) const;
    bool fail(const std::string &why);

    std::unique_ptr<TempDir> dir_;
    std::vector<Node> nodes_;
    uint16_t epmdPort_ = 0;
    pid_t epmd_ = -1;
    std::string error_;
};

} // namespace halden::test
