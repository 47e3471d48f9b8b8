/*
 * Keeps a libmosquitto client on its own loop thread, whose callbacks store each message in
 * latest_ and feed any confirmation in progress, and lets the caller publish and time a
 * confirmation. mutex_ guards latest_, handler_ and current_ between that thread and the caller;
 * completedMs_ is atomic so that confirm() can poll it without the lock.
 */
#include "fleet_watch.h"

#include "bench_support.h"

#include <mosquitto.h>

namespace halden::bench {

FleetWatch::FleetWatch(uint16_t port, const QStringList &filters) : filters_(filters)
{
    mosquitto_lib_init();
    handle_ = mosquitto_new(nullptr, true, this);
    // A clean session: what it reads comes again at every connection.
    mosquitto_connect_callback_set(handle_, [](mosquitto *m, void *self, int rc) {
        if (rc != 0)
            return;
        for (const QString &filter : static_cast<FleetWatch *>(self)->filters_)
            mosquitto_subscribe(m, nullptr, filter.toUtf8().constData(), 1);
    });
    mosquitto_subscribe_callback_set(handle_, [](mosquitto *, void *self, int, int, const int *) {
        // Any subscription acknowledgement sets the flag the constructor waits on.
        static_cast<FleetWatch *>(self)->subscribed_ = true;
    });
    mosquitto_message_callback_set(handle_, [](mosquitto *, void *self, const mosquitto_message *m) {
        static_cast<FleetWatch *>(self)->take(QString::fromUtf8(m->topic),
                                              QByteArray(static_cast<const char *>(m->payload), m->payloadlen));
    });
    // Retry every 1 s, without backoff, after the broker goes away.
    mosquitto_reconnect_delay_set(handle_, 1, 1, false);
    // ok_ needs all three in order: the connect call, the loop thread started, and a subscription
    // acknowledged within 5000 ms.
    ok_ = mosquitto_connect(handle_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS
          && mosquitto_loop_start(handle_) == MOSQ_ERR_SUCCESS
          && waitUntil([&] { return subscribed_.load(); }, 5000);
}

FleetWatch::~FleetWatch()
{
    mosquitto_disconnect(handle_);
    mosquitto_loop_stop(handle_, true);
    mosquitto_destroy(handle_);
}

QMap<QString, FleetWatch::Received> FleetWatch::latest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

void FleetWatch::onMessage(std::function<void(const QString &, const Received &)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

bool FleetWatch::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    return mosquitto_publish(handle_, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(),
                             qos, retain)
        == MOSQ_ERR_SUCCESS;
}

double FleetWatch::confirm(std::unique_ptr<fleet::Confirmation> confirmation, const std::vector<Outgoing> &messages,
                           int timeoutMs, std::string &why, double &begin)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = std::move(confirmation);
        // Done under the lock, so the loop thread cannot feed a reply before the earlier states,
        // commandSent() and begin are in place.
        for (auto it = latest_.begin(); it != latest_.end(); ++it)
            current_->take(it.key(), it->payload);
        current_->commandSent();
        completedMs_ = -1;
        begin = nowMs();
        for (const Outgoing &m : messages)
            publish(m.topic, m.payload, m.qos, m.retain);
    }
    // Waits without the lock, since take() needs it to record the answers.
    waitUntil([&] { return completedMs_.load() >= 0; }, timeoutMs, 0.2);
    std::lock_guard<std::mutex> lock(mutex_);
    const double done = completedMs_;
    if (done < 0 || !current_->allApplied()) {
        // why names the first row that counts but is not applied, with that row's text.
        for (const fleet::Confirmation::Row &r : current_->rows())
            if (r.counts && !r.applied) {
                why = r.board.toStdString() + ": " + r.text.toStdString();
                break;
            }
        if (why.empty())
            why = "no answer within the wait";
        current_.reset();
        return -1;
    }
    current_.reset();
    return done - begin;
}

void FleetWatch::take(const QString &topic, const QByteArray &payload)
{
    // The arrival time is taken before waiting for the lock, so a busy caller does not delay it.
    const Received received{payload, nowMs()};
    std::lock_guard<std::mutex> lock(mutex_);
    latest_.insert(topic, received);
    if (handler_)
        handler_(topic, received);
    // Once complete, later messages no longer reach the confirmation, and completedMs_ keeps the
    // arrival time of the message that completed it.
    if (current_ && completedMs_ < 0) {
        current_->take(topic, payload);
        if (current_->complete())
            completedMs_ = received.atMs;
    }
}

} // namespace halden::bench
