#pragma once
// One connection to the broker, one publish per topic in order, then a clean
// close: the whole of brimlet-send's network side. With a confirmation, the
// boards' state topics are read first and watched after the publishes until
// every board answered or the wait is over. For status, only the states are
// read: the retained ones, then (watching) every change until stopped.
#include "broker_security.h"
#include "confirmation.h"
#include "desired_race.h"
#include "qmqtt_client.h"
#include "retained_marker.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace brimletsend {

class FleetPublisher : public QObject {
    Q_OBJECT
public:
    FleetPublisher(const QHostAddress &host, quint16 port, const BrokerSecurity &security, QObject *parent = nullptr);

    // One message to publish: a command (QoS 0, not retained, as the broker
    // link publishes), or a desired state (QoS 1, retained).
    struct Outgoing {
        QString topic;
        QByteArray payload;
        quint8 qos = 0;
        bool retain = false;
    };
    // Runs the event loop until every message is written (a QoS 1 one:
    // acknowledged) and the connection closed (0), or until the broker was
    // not reached or refused (2, with failure() saying why). Gives up after
    // timeoutSeconds.
    int publish(const QList<Outgoing> &messages, int timeoutSeconds);
    // Before publish(): read and watch the boards' states into `confirmation`,
    // waiting at most waitSeconds after the publishes.
    void confirmWith(fleet::Confirmation &confirmation, int waitSeconds);
    QString failure() const { return failure_; }
    // Before publish(): watch `desiredTopic` from before the publishes until
    // a while after the state published there came back, into `race`.
    void watchDesired(const QString &desiredTopic, fleet::DesiredRace &race);

    using StateHandler = std::function<void(const QString &topic, const QByteArray &payload)>;
    // Runs the event loop: subscribes to `filters`, hands every message to
    // onState, and calls onRetained once the retained ones are in (the
    // marker came back; or the time-out came first: stillSending()). Without
    // `watch` it then closes (0); with it, it goes on (connecting again when
    // the connection is lost) until stop() (0). 2 as publish() has it.
    int readStates(const QStringList &filters, const StateHandler &onState, const std::function<void()> &onRetained,
                   bool watch, int timeoutSeconds);
    // Ends readStates() with 0.
    void stop();
    // The filters the broker refused to subscribe (its ACL), as they came.
    const QStringList &refusedFilters() const { return refused_; }
    // The time-out came while the retained states were still coming: what
    // was read before it is all there is (a confirmation's publishes went
    // out on it).
    bool stillSending() const { return stillSending_; }

private:
    int run(int timeoutSeconds);
    void onConnected();
    void onRetainedIn();
    void onDisconnected();
    void publishAll();
    void onPublished();
    void closeWhenConfirmed();
    bool racesSettled() const;
    void onError(QMQTT::ClientError error);
    void finish(int code);

    QMQTT::Client client_;
    RetainedMarker marker_;
    bool subscribing_ = false; // subscriptions sent on a connection
    bool stillSending_ = false;
    QTimer retry_;
    QTimer deadline_;
    QTimer wait_;
    fleet::Confirmation *confirmation_ = nullptr;
    QMap<QString, fleet::DesiredRace *> races_;
    QTimer settle_;
    bool settled_ = false;
    int extraSettles_ = 0;
    // Reading states (status).
    bool reading_ = false;
    bool watch_ = false;
    bool retainedIn_ = false;
    QStringList readFilters_;
    QStringList refused_;
    StateHandler onState_;
    std::function<void()> onRetained_;
    bool sent_ = false;
    QList<Outgoing> messages_;
    int written_ = 0;
    bool closing_ = false;
    int code_ = -1;
    QMQTT::ClientError lastError_ = QMQTT::UnknownError;
    QString failure_;
};

} // namespace brimletsend
