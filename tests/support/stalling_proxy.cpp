/*
 * Relays loopback TCP connections to a broker port on a background thread, where one poll loop
 * serves the listener and every open connection pair. Each accepted client gets its own new
 * connection to the broker. Bytes from the client always pass, while bytes from the broker pass
 * only until that connection's count reaches the budget; after that its broker socket is no longer
 * polled for input. The destructor sets the stop flag, which the loop sees within one 50 ms poll
 * timeout, and the thread closes every relay as it ends.
 */
#include "stalling_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace halden::test {

namespace {

struct Relay {
    int client = -1, broker = -1;
    // Bytes passed from broker to client on this connection; this never exceeds the budget,
    // because each read is capped at what remains.
    size_t sentToClient = 0;
};

// Returns a connected loopback socket, or -1 after closing the socket on any failure.
int connectTo(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return s;
    if (s >= 0)
        close(s);
    return -1;
}

bool pass(int from, int to, size_t most, size_t *count = nullptr)
{
    char buffer[16384];
    // Example: with a budget of 40000 and 39000 already passed, this read takes at most 1000 bytes
    // and the rest stays queued in the broker socket. A return of 0 (peer closed) or an error ends
    // the relay.
    const ssize_t n = recv(from, buffer, std::min(sizeof buffer, most), 0);
    if (n <= 0)
        return false;
    // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of SIGPIPE.
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        done += w;
    }
    if (count)
        *count += size_t(n);
    return true;
}

} // namespace

StallingProxy::StallingProxy(uint16_t brokerPort, size_t bytesToClient)
    : brokerPort_(brokerPort), budget_(bytesToClient)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Port 0 in the zeroed address lets the kernel choose a port, and getsockname reads the choice
    // back. On any failure port_ stays 0 and no thread starts.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 16) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

StallingProxy::~StallingProxy()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

void StallingProxy::run()
{
    std::vector<Relay> relays;
    while (!stop_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (const Relay &r : relays) {
            fds.push_back({r.client, POLLIN, 0});
            // Held: what the broker sends past the budget stays with it.
            fds.push_back({r.broker, short(r.sentToClient < budget_ ? POLLIN : 0), 0});
        }
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        std::vector<Relay> kept;
        for (size_t i = 0; i < relays.size(); ++i) {
            Relay &r = relays[i];
            // Each relay added two entries in order, client then broker, after the listener at
            // index 0.
            const pollfd &c = fds[1 + 2 * i], &b = fds[2 + 2 * i];
            bool open = true;
            if (c.revents & (POLLIN | POLLHUP | POLLERR))
                open = pass(r.client, r.broker, SIZE_MAX);
            if (open && (b.revents & (POLLIN | POLLHUP | POLLERR)))
                open = pass(r.broker, r.client, budget_ - r.sentToClient, &r.sentToClient);
            if (open) {
                kept.push_back(r);
            } else {
                close(r.client);
                close(r.broker);
            }
        }
        // A new connection joins after the ones polled above.
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int broker = client >= 0 ? connectTo(brokerPort_) : -1;
            if (broker >= 0)
                kept.push_back({client, broker, 0});
            else if (client >= 0)
                close(client);
        }
        relays = kept;
    }
    for (const Relay &r : relays) {
        close(r.client);
        close(r.broker);
    }
}

} // namespace halden::test
