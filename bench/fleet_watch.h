#pragma once
// The operator's side of a fleet benchmark, on a plain libmosquitto
// connection (its own thread, connecting again by itself after a broker
// restart): every message on the filters it reads, kept by topic with the
// time it arrived, and a confirmation (the logic brimlet-send --confirm and
// Brimlet use) followed to its last answer.
#include "confirmation.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct mosquitto;

namespace halden::bench {

class FleetWatch {
public:
    FleetWatch(uint16_t port, const QStringList &filters);
    ~FleetWatch();
    FleetWatch(const FleetWatch &) = delete;
    FleetWatch &operator=(const FleetWatch &) = delete;

    // Connected and subscribed (the first time); false after 5 s.
    bool ok() const { return ok_; }

    struct Received {
        QByteArray payload;
        double atMs = 0; // nowMs() when it arrived
    };
    // The last message on each topic.
    QMap<QString, Received> latest();
    // Called for every message, with the lock held: keep it short.
    void onMessage(std::function<void(const QString &topic, const Received &)> handler);

    bool publish(const QString &topic, const QByteArray &payload, int qos, bool retain);

    // Follows `confirmation` (its states before the command are what arrived
    // so far): publishes the messages, then waits until it is complete. The
    // milliseconds from the first publish to the last answer, or -1 after
    // timeoutMs (`why` then names a board that did not answer).
    struct Outgoing {
        QString topic;
        QByteArray payload;
        int qos = 0;
        bool retain = false;
    };
    double confirm(std::unique_ptr<fleet::Confirmation> confirmation, const std::vector<Outgoing> &messages,
                   int timeoutMs, std::string &why, double &begin);

private:
    void take(const QString &topic, const QByteArray &payload);

    QStringList filters_;
    mosquitto *handle_ = nullptr;
    std::atomic<bool> subscribed_{false};
    bool ok_ = false;
    std::mutex mutex_;
    QMap<QString, Received> latest_;
    std::function<void(const QString &, const Received &)> handler_;
    std::unique_ptr<fleet::Confirmation> current_;
    std::atomic<double> completedMs_{-1};
};

} // namespace halden::bench
