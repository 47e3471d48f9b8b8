#pragma once
// A TCP relay on 127.0.0.1 in front of a broker that passes everything a
// client sends, but only the first `bytesToClient` bytes of what the broker
// sends back on each connection; the rest is held (never dropped, never
// closed): a broker that is still sending, as a client sees it.
//
//   halden::test::StallingProxy proxy(broker.port(), 40000);
//   runProgram({..., "--port", std::to_string(proxy.port())});
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace halden::test {

class StallingProxy {
public:
    StallingProxy(uint16_t brokerPort, size_t bytesToClient);
    ~StallingProxy();
    StallingProxy(const StallingProxy &) = delete;
    StallingProxy &operator=(const StallingProxy &) = delete;

    uint16_t port() const { return port_; }

private:
    void run();

    uint16_t brokerPort_;
    size_t budget_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace halden::test
