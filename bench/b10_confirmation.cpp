// B10: a command confirmed. N whole agents reporting their state on one topic;
// a confirming client (the logic brimlet-send --confirm and Brimlet use, on a
// plain libmosquitto connection) publishes a SLOT1 and waits until every
// board's state says it applied that command. From the publish to the last
// answer, for one board and for the fleet, against what the road is made of:
// the command's road to its sixth register (B2.road), the rest of the write
// and reading the slot back for the state (the protocol's pauses), the
// state's own trip through the broker (B2.hop), and for N boards the broker's
// fan-out to N links (B6's last of N).
#include "benchmarks.h"

#include "bench_support.h"
#include "board_state.h"
#include "confirmation.h"
#include "core/smbus.h"
#include "mosquitto_broker.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mosquitto.h>
#include <mutex>

namespace halden::bench {

namespace {

// After the sixth register write the library still pauses twice (after the
// start, after the done query); then the agent reads the slot back, six
// byte transactions, before it publishes its state.
double writeTailAndReadBackMs()
{
    return 2 * orvel::kPauseMs + smbusFloorMs(kScheduleBytes);
}

// The sender's side: the boards' states under one topic, kept as they come,
// and one command at a time followed to its last answer.
class ConfirmingClient {
public:
    ConfirmingClient(uint16_t port, const std::string &topic) : topic_(topic)
    {
        mosquitto_lib_init();
        handle_ = mosquitto_new(nullptr, true, this);
        mosquitto_subscribe_callback_set(handle_, [](mosquitto *, void *self, int, int, const int *) {
            static_cast<ConfirmingClient *>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(handle_, [](mosquitto *, void *self, const mosquitto_message *m) {
            static_cast<ConfirmingClient *>(self)->take(
                m->topic, QByteArray(static_cast<const char *>(m->payload), m->payloadlen));
        });
        const std::string filter = topic + "/state/+";
        ok_ = mosquitto_connect(handle_, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS
              && mosquitto_subscribe(handle_, nullptr, filter.c_str(), 1) == MOSQ_ERR_SUCCESS
              && mosquitto_loop_start(handle_) == MOSQ_ERR_SUCCESS
              && waitUntil([&] { return subscribed_.load(); }, 5000);
    }
    ~ConfirmingClient()
    {
        mosquitto_disconnect(handle_);
        mosquitto_loop_stop(handle_, true);
        mosquitto_destroy(handle_);
    }
    bool ok() const { return ok_; }

    size_t boardsOnline()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const QByteArray &text : states_) {
            fleet::BoardState s;
            n += fleet::readBoardState(text, s) && s.online ? 1 : 0;
        }
        return n;
    }

    // Publishes the command and waits for every board's answer: the
    // milliseconds from the publish to the last answer, or -1 (with `why`).
    double confirm(const std::string &command, int timeoutMs, std::string &why, double &begin)
    {
        const QByteArray payload = QByteArray::fromStdString(command);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_ = std::make_unique<fleet::Confirmation>(QStringList{QString::fromStdString(topic_)},
                                                             QStringList{}, payload);
            for (auto it = states_.begin(); it != states_.end(); ++it)
                current_->take(it.key(), it.value());
            current_->commandSent();
            completedMs_ = -1;
            begin = nowMs();
            mosquitto_publish(handle_, nullptr, topic_.c_str(), int(payload.size()), payload.constData(), 0, false);
        }
        waitUntil([&] { return completedMs_.load() >= 0; }, timeoutMs, 0.2);
        std::lock_guard<std::mutex> lock(mutex_);
        const double done = completedMs_;
        if (done < 0 || !current_->allApplied()) {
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

private:
    void take(const QString &topic, const QByteArray &payload)
    {
        const double at = nowMs();
        std::lock_guard<std::mutex> lock(mutex_);
        states_.insert(topic, payload);
        if (current_ && completedMs_ < 0) {
            current_->take(topic, payload);
            if (current_->complete())
                completedMs_ = at;
        }
    }

    std::string topic_;
    mosquitto *handle_ = nullptr;
    std::atomic<bool> subscribed_{false};
    bool ok_ = false;
    std::mutex mutex_;
    QMap<QString, QByteArray> states_;
    std::unique_ptr<fleet::Confirmation> current_;
    std::atomic<double> completedMs_{-1};
};

void confirmFleet(size_t n, int rounds, const std::string &id, Report &report)
{
    const std::string what = n == 1 ? "publish -> confirmed at the sender, 1 board"
                                    : "publish -> every board confirmed (N=" + std::to_string(n) + ")";
    Figure &figure = report.declare(id, what, "ms");
    // Where the time goes: the command's road to its last register, and
    // from there to the answer.
    Figure &toWrite = report.declare(id + ".write", "  of which publish -> last board's 6th register written", "ms");
    halden::test::MosquittoBroker broker(halden::test::MosquittoBroker::Deferred);
    broker.setQuietLog(true);
    if (!broker.start()) {
        figure.note = "no broker";
        return;
    }
    const std::string topic = "bench/confirm";
    std::vector<std::unique_ptr<Agent>> agents;
    for (size_t i = 0; i < n; ++i) {
        agents.push_back(std::make_unique<Agent>(Agent::Options{broker.port(), topic, "confirm-pw", true}));
        agents.back()->setBoardName("board" + std::to_string(i + 1));
        if (!agents.back()->startBoard() || !agents.back()->startAgent()) {
            figure.note = "board or agent " + std::to_string(i + 1) + " did not start";
            return;
        }
    }
    ConfirmingClient client(broker.port(), topic);
    if (!client.ok() || !waitUntil([&] { return client.boardsOnline() == n; }, 30000 + int(n) * 1000, 20)) {
        figure.fail("not every board reported itself online");
        return;
    }
    Samples samples, writes;
    for (int round = 0; round < rounds; ++round) {
        const int minute = (round * 11) % 60;
        std::vector<size_t> before;
        for (auto &a : agents)
            before.push_back(a->traceWrites().size());
        std::string why;
        double begin = 0;
        const double ms = client.confirm(slotCommand("confirm-pw", 6, minute, 22, 10), 60000, why, begin);
        if (ms < 0) {
            figure.fail("round " + std::to_string(round + 1) + ": " + why);
            continue;
        }
        samples.add(ms);
        // What the boards said they applied is what each one's trace holds.
        double lastWrite = -1;
        for (size_t i = 0; i < n; ++i) {
            const std::vector<TraceWrite> trace = agents[i]->traceWrites();
            const std::string wrong = wrongScheduleWrites(trace, before[i], slotRecord(6, minute, 22, 10));
            if (!wrong.empty())
                figure.fail("board " + std::to_string(i + 1) + " confirmed, but: " + wrong);
            else
                lastWrite = std::max(lastWrite, trace[before[i] + kScheduleBytes - 1].ms);
        }
        if (lastWrite >= 0)
            writes.add(lastWrite - begin);
    }
    fill(figure, samples);
    fill(toWrite, writes);
    const Figure *road = report.find("B2.road");
    const Figure *hop = report.find("B2.hop");
    const Figure *fanOut = report.find("B6.n" + std::to_string(n) + ".last");
    if (road && road->median && hop && hop->median && (n == 1 || (fanOut && fanOut->median))) {
        figure.peer = *road->median + writeTailAndReadBackMs() + *hop->median + (n == 1 ? 0.0 : *fanOut->median);
        figure.peerName = "B2.road + read-back " + std::to_string(int(writeTailAndReadBackMs()))
            + " ms [floor] + B2.hop" + (n == 1 ? "" : " + B6.n" + std::to_string(n) + ".last");
        figure.maxRatio = 1.1;
    }
}

} // namespace

void confirmation(const Counts &counts, Report &report)
{
    confirmFleet(1, counts.repeats, "B10.one", report);
    confirmFleet(size_t(counts.fleetAgents), counts.fleetRounds, "B10.fleet", report);
}

} // namespace halden::bench
