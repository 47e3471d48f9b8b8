/*
 * Drives real mosquitto programs as child processes for tests. MosquittoBroker writes a fresh
 * configuration into its own folder on every start, spawns the broker and waits until its loopback
 * port accepts connections; waitForLog and countInLog read its log file. MosquittoSubscriber runs
 * mosquitto_sub with a tab-separated output format that messages() parses back into records, and
 * it learns that its subscription was acknowledged from the broker's log. mosquittoPublish runs
 * mosquitto_pub once and waits for it to exit, while mosquittoBridgeTo only builds configuration
 * text.
 */
#include "mosquitto_broker.h"

#include "child_process.h"
#include "temp_dir.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace halden::test {

namespace {

const char *const kBrokerProgram = "/usr/sbin/mosquitto";
const char *const kSubProgram = "/usr/bin/mosquitto_sub";
const char *const kPubProgram = "/usr/bin/mosquitto_pub";

using Clock = std::chrono::steady_clock;

// Turns each pair of hex digits into one byte, e.g. "4142" into "AB". A trailing odd digit is
// ignored, and stoi throws on a pair that is not hex.
std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The pid plus a process-wide atomic counter gives each call a distinct suffix, e.g. "4321-0",
// then "4321-1".
std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    return std::to_string(getpid()) + "-" + std::to_string(counter++);
}

} // namespace

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning, so the port is free only at that moment. A result of 0 means no port
// could be obtained.
uint16_t freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// ---------------------------------------------------------------- broker

MosquittoBroker::MosquittoBroker(StartMode mode)
    : dir_(std::make_unique<TempDir>("halden-mosquitto"))
{
    // The port is chosen even in Deferred mode, so port() is valid before the first start, and
    // later starts reuse it.
    port_ = freeLoopbackPort();
    if (mode == Deferred)
        return;
    // Another test may grab the port between choosing and binding it; a first
    // start may therefore move to a fresh port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start())
            return;
        // If all three attempts fail, the object stays stopped with the last port chosen.
        port_ = freeLoopbackPort();
    }
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

std::string MosquittoBroker::logPath() const
{
    return dir_->file("mosquitto.log");
}

std::string MosquittoBroker::persistenceFile() const
{
    return dir_->file("mosquitto.db");
}

std::string MosquittoBroker::logText() const
{
    return readFile(logPath());
}

std::string MosquittoBroker::outputText() const
{
    return readFile(dir_->file("mosquitto.out"));
}

size_t MosquittoBroker::countInLog(const std::string &needle) const
{
    const std::string text = logText();
    size_t n = 0;
    // Each search resumes one character past the previous hit, so overlapping hits count: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

bool MosquittoBroker::waitForLog(const std::string &needle, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The log is checked at least once, even with a timeout of 0, and then re-read in full every
    // 20 ms.
    for (;;) {
        if (logText().find(needle) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        sleepMs(20);
    }
}

bool MosquittoBroker::start()
{
    if (running())
        return true;
    // A failed launch can leave a child that runs but never accepted connections; stop() ends it
    // so that running() becomes false.
    if (!launch()) {
        stop();
        return false;
    }
    return true;
}

bool MosquittoBroker::launch()
{
    std::ostringstream conf;
    // "user root" keeps a broker started by root from dropping to a user that
    // cannot write the log in our private folder; without root it is ignored.
    conf << "user root\n"
         << "listener " << port_ << " 127.0.0.1\n"
         << listenerOptions_
         << "allow_anonymous " << (allowAnonymous_ ? "true" : "false") << "\n"
         << (persistent_ ? "persistence true\npersistence_location " + dir_->path() +
                               "/\nautosave_interval 1\nautosave_on_changes false\n"
                         : std::string("persistence false\n"))
         << "log_dest file " << logPath() << "\n"
         << (quietLog_ ? "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                       : "log_type all\n")
         << "connection_messages true\n"
         << "log_timestamp true\n";
    // The configuration is rewritten on every start, so setter changes take effect at the next
    // start. With persistence on, state is saved every second into the private folder.
    const std::string confPath = dir_->file("mosquitto.conf");
    writeFile(confPath, conf.str());

    // The broker's stdout and stderr go to mosquitto.out, appended across restarts.
    pid_ = spawnChild({kBrokerProgram, "-c", confPath}, dir_->file("mosquitto.out"));
    if (pid_ <= 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        // A broker that exits during start-up, for instance because its port is taken, is reaped
        // and reported at once instead of waiting out the full 5 s.
        if (childReaped(pid_)) {
            pid_ = -1;
            return false;
        }
        if (acceptsConnections(port_))
            return true;
        sleepMs(20);
    }
    // After 5 s with no listener, pid_ is left set so that start() can end the process.
    return false;
}

void MosquittoBroker::stop()
{
    terminateChild(pid_);
}

void MosquittoBroker::kill()
{
    // Unlike stop(), no SIGTERM is sent first. pid_ is reset even if the 3000 ms wait runs out.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    waitChildExit(pid_, 3000);
    pid_ = -1;
}

// ------------------------------------------------------------ subscriber

MosquittoSubscriber::MosquittoSubscriber(const MosquittoBroker &broker, const std::string &topic,
                                         int qos)
    : broker_(broker)
    , dir_(std::make_unique<TempDir>("halden-mqttsub"))
    , clientId_("halden-sub-" + uniqueSuffix())
{
    // -W is only a safety net; the destructor ends it long before.
    pid_ = spawnChild({kSubProgram, "-h", broker.host(), "-p", std::to_string(broker.port()),
                  "-t", topic, "-q", std::to_string(qos), "-i", clientId_, "-W", "120",
                  "-F", "MSG\t%t\t%q\t%r\t%x"},
                 dir_->file("out.txt"));
}

MosquittoSubscriber::~MosquittoSubscriber()
{
    stop();
}

void MosquittoSubscriber::stop()
{
    terminateChild(pid_);
}

bool MosquittoSubscriber::ready() const
{
    // Relies on the broker's log recording the SUBACK sent to this client id.
    return pid_ > 0 && broker_.waitForLog("Sending SUBACK to " + clientId_, 5000);
}

std::vector<MqttReceived> MosquittoSubscriber::messages() const
{
    std::vector<MqttReceived> out;
    std::istringstream in(readFile(dir_->file("out.txt")));
    std::string line;
    while (std::getline(in, line)) {
        // Only complete records (a line still being written has no end yet):
        // MSG, topic, qos, retain, hex payload.
        if (in.eof())
            break;
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string f;
        while (std::getline(parts, f, '\t'))
            fields.push_back(f);
        // getline drops an empty last field, so a line that ends in a tab (an empty payload) gets
        // its fifth field back.
        if (fields.size() == 4 && line.back() == '\t')
            fields.push_back("");
        // Any other line, such as error text from mosquitto_sub, is skipped.
        if (fields.size() != 5 || fields[0] != "MSG")
            continue;
        MqttReceived m;
        m.topic = fields[1];
        m.qos = std::atoi(fields[2].c_str());
        m.retain = fields[3] == "1";
        // The payload is written as hex (%x), so binary payloads and payloads containing tabs or
        // newlines survive the line format.
        m.payload = fromHex(fields[4]);
        out.push_back(m);
    }
    return out;
}

bool MosquittoSubscriber::waitForMessages(size_t count, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each poll re-reads and re-parses the whole output file, every 20 ms.
        if (messages().size() >= count)
            return true;
        if (Clock::now() >= deadline)
            return false;
        sleepMs(20);
    }
}

// --------------------------------------------------------------- publish

std::string mosquittoBridgeTo(uint16_t centralPort, const std::string &name, const std::string &topics)
{
    return "connection " + name + "\naddress 127.0.0.1:" + std::to_string(centralPort) + "\nremote_clientid " + name
        + "\ntopic " + topics
        + " both 1\ncleansession false\ntry_private true\nnotifications false\nrestart_timeout 1\n"
          "bridge_protocol_version mqttv311\n";
}

bool mosquittoPublish(uint16_t port, const std::string &topic, const std::string &payload,
                      int qos, bool retain)
{
    std::vector<std::string> args{kPubProgram, "-h", "127.0.0.1", "-p", std::to_string(port),
                                  "-t", topic, "-q", std::to_string(qos)};
    // An empty payload cannot be given with -m, so -n sends a zero-length message instead.
    if (payload.empty()) {
        args.push_back("-n");
    } else {
        args.push_back("-m");
        args.push_back(payload);
    }
    if (retain)
        args.push_back("-r");
    // The folder only holds the client's output and is removed when this function returns.
    TempDir dir("halden-mqttpub");
    pid_t pid = spawnChild(args, dir.file("out.txt"));
    if (pid <= 0)
        return false;
    int code = -1;
    // A client still running after 5 s is ended and counts as a failure; otherwise only exit code
    // 0 counts as success.
    if (!waitChildExit(pid, 5000, &code)) {
        terminateChild(pid);
        return false;
    }
    return code == 0;
}

} // namespace halden::test
