#include "fleet_publisher.h"

#include "client_security.h"

#include <QEventLoop>

#include <cstdio>

namespace brimletsend {

namespace {
// A broker that is starting may refuse for a moment; ask again this often
// until the time-out.
const int kRetryMs = 250;
// How long a desired topic is watched after the state published there came
// back: another sender's state that lands within it is seen.
const int kDesiredSettleMs = 1000;
// A state that replaced ours unseen is waited on this many settlings more:
// its sender sends it again on top of ours.
const int kRebuildSettles = 4;
const int kDesiredWaitMs = 8000;

bool refusesForGood(QMQTT::ClientError e)
{
    return QMQTT::isLoginOrTlsError(e) || e == QMQTT::MqttIdentifierRejectedError
        || e == QMQTT::MqttUnacceptableProtocolVersionError || e == QMQTT::SocketHostNotFoundError;
}
} // namespace

FleetPublisher::FleetPublisher(const QHostAddress &host, quint16 port, const BrokerSecurity &security,
                               QObject *parent)
    : QObject(parent)
    , client_(host, port)
    , marker_(client_)
{
    // A one-shot sender leaves no session behind on the broker.
    client_.setCleanSession(true);
    client_.setKeepAlive(10);
    applyBrokerSecurityQuietly(client_, security);
    connect(&client_, &QMQTT::Client::connected, this, &FleetPublisher::onConnected);
    connect(&client_, &QMQTT::Client::published, this, &FleetPublisher::onPublished);
    connect(&client_, &QMQTT::Client::error, this, &FleetPublisher::onError);
    connect(&client_, &QMQTT::Client::disconnected, this, &FleetPublisher::onDisconnected);
    connect(&client_, &QMQTT::Client::subscriptionRefused, this, [this](const QString &filter) {
        if (!refused_.contains(filter))
            refused_ << filter;
    });
    connect(&marker_, &RetainedMarker::in, this, &FleetPublisher::onRetainedIn);
    connect(&marker_, &RetainedMarker::markerLost, this, [](const QString &topic) {
        std::fprintf(stderr,
                     "brimlet-send: the broker does not hand this client's marker back on %s (its ACL wants "
                     "\"pattern readwrite halden/marker/%%c\"): the boards' states are taken as in once none came "
                     "for %.1f s\n",
                     topic.toUtf8().constData(), RetainedMarker::kQuietMs / 1000.0);
    });
    connect(&client_, &QMQTT::Client::received, this, [this](const QMQTT::Message &m) {
        if (marker_.take(m))
            return;
        if (reading_) {
            onState_(m.topic(), m.payload());
            return;
        }
        if (fleet::DesiredRace *race = races_.value(m.topic())) {
            if (m.retain())
                race->retained(m.payload());
            else
                race->take(m.payload());
            closeWhenConfirmed();
            return;
        }
        if (!confirmation_)
            return;
        confirmation_->take(m.topic(), m.payload());
        closeWhenConfirmed();
    });
    settle_.setSingleShot(true);
    settle_.setInterval(kDesiredSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        for (const fleet::DesiredRace *race : races_)
            if (race->replacedByAnUnseeingSender() && extraSettles_ < kRebuildSettles) {
                ++extraSettles_;
                settle_.start();
                return;
            }
        settled_ = true;
        closeWhenConfirmed();
    });
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, &client_, &QMQTT::Client::connectToHost);
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, [this] {
        closing_ = true;
        client_.disconnectFromHost();
    });
}

void FleetPublisher::watchDesired(const QString &desiredTopic, fleet::DesiredRace &race)
{
    races_.insert(desiredTopic, &race);
    // Without a confirmation's wait: long enough for the state to come back
    // and settle.
    if (!confirmation_)
        wait_.setInterval(kDesiredWaitMs);
}

void FleetPublisher::confirmWith(fleet::Confirmation &confirmation, int waitSeconds)
{
    confirmation_ = &confirmation;
    wait_.setInterval(waitSeconds * 1000);
}

int FleetPublisher::publish(const QList<Outgoing> &messages, int timeoutSeconds)
{
    messages_ = messages;
    return run(timeoutSeconds);
}

int FleetPublisher::readStates(const QStringList &filters, const StateHandler &onState,
                               const std::function<void()> &onRetained, bool watch, int timeoutSeconds)
{
    reading_ = true;
    watch_ = watch;
    readFilters_ = filters;
    onState_ = onState;
    onRetained_ = onRetained;
    return run(timeoutSeconds);
}

void FleetPublisher::stop()
{
    if (code_ >= 0 || closing_)
        return;
    closing_ = true;
    if (client_.isConnectedToHost())
        client_.disconnectFromHost();
    else
        finish(0);
}

int FleetPublisher::run(int timeoutSeconds)
{
    QTimer &deadline = deadline_;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this, timeoutSeconds] {
        // Connected and subscribed, the states still coming: what came is
        // used, and said to be short.
        if (subscribing_ && !marker_.isIn() && !stillSending_ && !closing_ && code_ < 0) {
            stillSending_ = true;
            // The publishes, if any, get a time-out of their own.
            if (!reading_)
                deadline_.start(timeoutSeconds * 1000);
            onRetainedIn();
            return;
        }
        failure_ = QStringLiteral("not reached within %1 s").arg(timeoutSeconds);
        if (lastError_ != QMQTT::UnknownError)
            failure_ += QStringLiteral(" (") + QMQTT::errorText(lastError_) + QLatin1Char(')');
        finish(2);
    });
    deadline.start(timeoutSeconds * 1000);
    client_.setConnectTimeout(timeoutSeconds * 1000);
    retry_.start();
    client_.connectToHost();
    QEventLoop loop;
    while (code_ < 0)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return code_;
}

void FleetPublisher::onConnected()
{
    retry_.stop();
    // The marker subscribes the filters at QoS 0, as it travels. (At QoS 1 a
    // mosquitto with its default max_queued_messages hands a new subscriber
    // only the first 1,020 retained states and drops the rest without a word.)
    if (reading_) {
        subscribing_ = true;
        marker_.begin(readFilters_);
        return;
    }
    if (!confirmation_ && races_.isEmpty()) {
        publishAll();
        return;
    }
    // What is retained there now comes before anything published later.
    QStringList filters = races_.keys();
    if (confirmation_)
        filters += confirmation_->stateFilters();
    subscribing_ = true;
    marker_.begin(filters);
}

void FleetPublisher::onRetainedIn()
{
    if (code_ >= 0 || closing_)
        return;
    if (!reading_) {
        publishAll();
        return;
    }
    deadline_.stop();
    // After a reconnection the retained states come again: no second call.
    if (!retainedIn_) {
        retainedIn_ = true;
        onRetained_();
    }
    if (!watch_) {
        closing_ = true;
        client_.disconnectFromHost();
    }
}

void FleetPublisher::onDisconnected()
{
    if (closing_) {
        finish(0);
        return;
    }
    // A watch outlives a broker restart: connect again as the programs do.
    if (reading_ && watch_ && retainedIn_ && code_ < 0) {
        std::fprintf(stderr, "brimlet-send: the connection to the broker was lost; connecting again\n");
        client_.disconnectFromHost();
        retry_.start();
    }
}

void FleetPublisher::publishAll()
{
    if (sent_ || code_ >= 0)
        return;
    sent_ = true;
    // From here on a state may be an answer.
    if (confirmation_)
        confirmation_->commandSent();
    for (const Outgoing &m : messages_) {
        if (client_.publish(QMQTT::Message(0, m.topic, m.payload, m.qos, m.retain, false)) == 0 && code_ < 0) {
            failure_ = QStringLiteral("lost the connection while publishing");
            finish(2);
            return;
        }
    }
}

void FleetPublisher::onPublished()
{
    // The marker went out before the messages: not one of them.
    if (!sent_)
        return;
    if (++written_ != messages_.size() || closing_)
        return;
    if (!confirmation_ && races_.isEmpty()) {
        closing_ = true;
        client_.disconnectFromHost();
        return;
    }
    // Reaching the broker is done; now the boards have the wait's time (and
    // a desired state its own coming back and the settling after it).
    deadline_.stop();
    wait_.start();
    closeWhenConfirmed();
}

bool FleetPublisher::racesSettled() const
{
    return races_.isEmpty() || settled_;
}

void FleetPublisher::closeWhenConfirmed()
{
    if (closing_ || !wait_.isActive())
        return;
    // The settling starts once every desired state published came back.
    if (!races_.isEmpty() && !settle_.isActive() && !settled_) {
        bool allBack = true;
        for (const fleet::DesiredRace *race : races_)
            allBack = allBack && race->ownSeen();
        if (allBack)
            settle_.start();
    }
    if ((!confirmation_ || confirmation_->complete()) && racesSettled()) {
        wait_.stop();
        closing_ = true;
        client_.disconnectFromHost();
    }
}

void FleetPublisher::onError(QMQTT::ClientError error)
{
    lastError_ = error;
    if (closing_ || (reading_ && watch_ && retainedIn_))
        return;
    if (written_ > 0) {
        failure_ = QStringLiteral("lost the connection after %1 of %2 messages: ").arg(written_).arg(messages_.size())
            + QMQTT::errorText(error);
        finish(2);
    } else if (refusesForGood(error)) {
        failure_ = QStringLiteral("refused: ") + QMQTT::errorText(error);
        finish(2);
    }
}

void FleetPublisher::finish(int code)
{
    if (code_ < 0)
        code_ = code;
    retry_.stop();
}

} // namespace brimletsend
