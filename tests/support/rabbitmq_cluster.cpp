#include "rabbitmq_cluster.h"

#include "child_process.h"
#include "mosquitto_broker.h"
#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace halden::test {

namespace {

const char kServer[] = "/usr/lib/rabbitmq/bin/rabbitmq-server";
const char kEpmd[] = "/usr/bin/epmd";
// A first node creates its database; later starts read it back.
const int kStartTimeoutMs = 90000;
// The bounded wait handed to terminateChild when a node's shell is stopped.
const int kStopGraceMs = 20000;

using Clock = std::chrono::steady_clock;

// Builds a 32-letter cookie of uppercase letters, drawing each one from std::random_device, so
// every cluster gets its own.
std::string randomCookie()
{
    std::random_device device;
    const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string cookie;
    for (int i = 0; i < 32; ++i)
        cookie.push_back(digits[device() % 26]);
    return cookie;
}

} // namespace

// Names the nodes halden0@localhost, halden1@localhost and so on, and asks freeLoopbackPort for
// each node's MQTT and distribution ports and for epmd's port. A short cookie write is kept in
// error_, so start() returns false before spawning anything.
RabbitMqCluster::RabbitMqCluster(int nodes)
    : dir_(std::make_unique<TempDir>("halden-rabbitmq"))
    , nodes_(size_t(nodes))
{
    for (int i = 0; i < nodes; ++i) {
        nodes_[size_t(i)].name = "halden" + std::to_string(i) + "@localhost";
        nodes_[size_t(i)].mqttPort = freeLoopbackPort();
        nodes_[size_t(i)].distPort = freeLoopbackPort();
    }
    epmdPort_ = freeLoopbackPort();
    // The cookie is every node's password to the others: made here, readable
    // by its owner only, as Erlang insists.
    const std::string cookie = dir_->file(".erlang.cookie");
    const int fd = open(cookie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0400);
    if (fd >= 0) {
        const std::string text = randomCookie();
        if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
            error_ = "cannot write the Erlang cookie";
        close(fd);
    }
}

// Nodes go down before the epmd they use; stopNode returns at once for a node that is not running.
RabbitMqCluster::~RabbitMqCluster()
{
    for (int i = 0; i < nodes(); ++i)
        stopNode(i);
    terminateChild(epmd_);
}

bool RabbitMqCluster::installed()
{
    return access(kServer, X_OK) == 0 && access(kEpmd, X_OK) == 0;
}

uint16_t RabbitMqCluster::port(int node) const
{
    // at() throws std::out_of_range for an index outside the cluster.
    return nodes_.at(size_t(node)).mqttPort;
}

std::string RabbitMqCluster::nodeName(int node) const
{
    return nodes_.at(size_t(node)).name;
}

std::string RabbitMqCluster::nodeDir(int node) const
{
    // Only a path: the index is not checked here, and writeConfig is what creates the folder.
    return dir_->file("node" + std::to_string(node));
}

bool RabbitMqCluster::fail(const std::string &why)
{
    error_ = why;
    return false;
}

void RabbitMqCluster::writeConfig(int node) const
{
    const Node &n = nodes_.at(size_t(node));
    // No AMQP listener: only MQTT, on loopback. The first node forms the
    // cluster alone; the others list it and join it at their first start.
    std::string conf = "listeners.tcp = none\n"
                       "mqtt.listeners.tcp.default = 127.0.0.1:"
        + std::to_string(n.mqttPort)
        + "\nmqtt.allow_anonymous = true\n"
          "log.file.level = info\n"
          "log.console = false\n"
          "cluster_formation.peer_discovery_backend = classic_config\n"
          "cluster_formation.classic_config.nodes.1 = "
        + nodes_[0].name + "\n";
    // For node 1 the file lists halden0@localhost as nodes.1 and halden1@localhost as nodes.2,
    // while node 0 lists only itself.
    if (node > 0)
        conf += "cluster_formation.classic_config.nodes.2 = " + n.name + "\n";
    // The mkdir result is ignored, so on a restart the existing folder stays: the three files are
    // rewritten while data and log beside them are kept.
    mkdir(nodeDir(node).c_str(), 0700);
    writeFile(nodeDir(node) + "/rabbitmq.conf", conf);
    writeFile(nodeDir(node) + "/enabled_plugins", "[rabbitmq_mqtt].\n");
    writeFile(nodeDir(node) + "/rabbitmq-env.conf", "");
}

std::vector<std::string> RabbitMqCluster::environment(int node) const
{
    // Everything a node writes stays under its own folder; only HOME, which holds the cookie, and
    // the epmd port are shared by all nodes.
    const Node &n = nodes_.at(size_t(node));
    const std::string d = nodeDir(node);
    return {
        "HOME=" + dir_->path(), // its .erlang.cookie
        "RABBITMQ_CONF_ENV_FILE=" + d + "/rabbitmq-env.conf",
        "RABBITMQ_NODENAME=" + n.name,
        "RABBITMQ_USE_LONGNAME=false",
        "RABBITMQ_CONFIG_FILE=" + d + "/rabbitmq.conf",
        "RABBITMQ_ENABLED_PLUGINS_FILE=" + d + "/enabled_plugins",
        "RABBITMQ_MNESIA_BASE=" + d + "/data",
        "RABBITMQ_LOG_BASE=" + d + "/log",
        "RABBITMQ_LOGS=" + d + "/node.log",
        "RABBITMQ_PID_FILE=" + d + "/vm.pid",
        "RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
        "RABBITMQ_DIST_PORT=" + std::to_string(n.distPort),
        "ERL_EPMD_ADDRESS=127.0.0.1",
        "ERL_EPMD_PORT=" + std::to_string(epmdPort_),
        // The distribution listener on loopback too (it binds every address by default).
        "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=-kernel inet_dist_use_interface {127,0,0,1}",
        // Run in the foreground with the shell passing SIGTERM on, not under systemd.
        "NOTIFY_SOCKET=",
        "RABBITMQ_ALLOW_INPUT=",
    };
}

bool RabbitMqCluster::start()
{
    // The install check comes before error_, so a machine without the package reports that rather
    // than a cookie failure.
    if (!installed())
        return fail(std::string(kServer) + " is missing: scripts/ensure-deps installs rabbitmq-server");
    if (!error_.empty())
        return false;
    // epmd is spawned only once, and a second start() after a failure reuses it. It is ready when
    // its port accepts, checked every 20 ms for up to 5 s; if it is reaped first, its captured
    // output becomes the error.
    if (epmd_ <= 0) {
        epmd_ = spawnChild({kEpmd, "-port", std::to_string(epmdPort_)}, dir_->file("epmd.out"),
                           {"ERL_EPMD_ADDRESS=127.0.0.1"});
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!acceptsConnections(epmdPort_)) {
            if (Clock::now() >= deadline || childReaped(epmd_))
                return fail("epmd did not start: " + readFile(dir_->file("epmd.out")));
            sleepMs(20);
        }
    }
    // Nodes start in index order, and the first failure ends the loop, leaving later nodes
    // unstarted.
    for (int i = 0; i < nodes(); ++i)
        if (!startNode(i))
            return false;
    return true;
}

bool RabbitMqCluster::startNode(int node)
{
    Node &n = nodes_.at(size_t(node));
    // A running node is reported as started without being touched, so start() can be called again
    // after one node failed.
    if (running(node))
        return true;
    writeConfig(node);
    const std::string log = nodeDir(node) + "/node.log";
    // Only what this start writes says whether it has completed.
    const size_t logBefore = readFile(log).size();
    n.script = spawnChild({kServer}, nodeDir(node) + "/server.out", environment(node));
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        // A reaped shell means the server ended during start; its captured output in server.out
        // becomes the error.
        if (childReaped(n.script)) {
            n.script = -1;
            return fail(n.name + " ended at start: " + readFile(nodeDir(node) + "/server.out"));
        }
        const std::string text = readFile(log);
        // Up means both a new startup line and an MQTT listener that accepts. This is checked
        // every 100 ms for up to 90 s.
        if (text.size() > logBefore && text.find("Server startup complete", logBefore) != std::string::npos
            && acceptsConnections(n.mqttPort))
            return true;
        if (Clock::now() >= deadline) {
            // On timeout the half-started node is stopped before the failure is reported.
            stopNode(node);
            return fail(n.name + " did not start within " + std::to_string(kStartTimeoutMs / 1000) + " s");
        }
        sleepMs(100);
    }
}

pid_t RabbitMqCluster::vmPid(int node) const
{
    // Returns -1 for a node whose shell is not running, and also when the pid file's text does not
    // parse as a number, since std::stol throws.
    if (!running(node))
        return -1;
    try {
        return pid_t(std::stol(readFile(nodeDir(node) + "/vm.pid")));
    } catch (...) {
        return -1;
    }
}

bool RabbitMqCluster::running(int node) const
{
    return nodes_.at(size_t(node)).script > 0;
}

void RabbitMqCluster::killNode(int node)
{
    Node &n = nodes_.at(size_t(node));
    if (n.script <= 0)
        return;
    // The pid is read while script is still set, because vmPid returns -1 once it is cleared.
    const pid_t vm = vmPid(node);
    if (vm > 0)
        ::kill(vm, SIGKILL);
    // The shell waits for its VM, then ends.
    if (!waitChildExit(n.script, 5000))
        terminateChild(n.script);
    // Cleared so that running() is false and startNode spawns a fresh shell with the same name,
    // ports and data.
    n.script = -1;
}

void RabbitMqCluster::stopNode(int node)
{
    Node &n = nodes_.at(size_t(node));
    if (n.script <= 0)
        return;
    // Read before the shell is terminated, so the VM can still be checked afterwards.
    const pid_t vm = vmPid(node);
    terminateChild(n.script, kStopGraceMs);
    // A VM that outlived its shell (the shell killed before passing SIGTERM on).
    if (vm > 0 && ::kill(vm, 0) == 0)
        ::kill(vm, SIGKILL);
}

std::string RabbitMqCluster::logText(int node) const
{
    // The same file that RABBITMQ_LOGS names in environment().
    return readFile(nodeDir(node) + "/node.log");
}

} // namespace halden::test
