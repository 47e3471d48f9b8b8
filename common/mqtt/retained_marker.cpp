/*
 * Runs one state machine per connection, from Idle through Subscribing, Probing, Filters and
 * Waiting to In. Only three things move it on: the client's subscribed acknowledgements, take()
 * for each received message, and the quiet timer. begin() has to run first on every connection,
 * and a disconnect drops back to Idle so that late acknowledgements are ignored. A fresh nonce
 * from each begin() ties the probe and the marker payloads to that one run.
 */
#include "retained_marker.h"

#include <QLocale>
#include <QUuid>

namespace {
const QByteArray kProbe = QByteArrayLiteral(" probe");
} // namespace

RetainedMarker::RetainedMarker(QMQTT::Client &client, QObject *parent)
    : QObject(parent), client_(client)
{
    // Single-shot: its timeout calls arrived(), which acts only in Waiting, so a stray timeout in
    // any other step does nothing.
    quiet_.setSingleShot(true);
    quiet_.setInterval(kQuietMs);
    connect(&quiet_, &QTimer::timeout, this, &RetainedMarker::arrived);
    connect(&client_, &QMQTT::Client::disconnected, this, [this] {
        step_ = Step::Idle;
        quiet_.stop();
    });
    // A refused marker subscription skips probing: the filters are subscribed straight away and
    // markerWorks_ stays false, so the quiet rule decides.
    connect(&client_, &QMQTT::Client::subscriptionRefused, this, [this](const QString &filter) {
        if (step_ == Step::Subscribing && filter == topic())
            markerRefused_ = true;
    });
    connect(&client_, &QMQTT::Client::subscribed, this, &RetainedMarker::onSubscribed);
}

QString RetainedMarker::topicFor(const QString &clientId)
{
    return QStringLiteral("halden/marker/") + clientId;
}

QString RetainedMarker::stillSendingText(qint64 states)
{
    // A fixed English locale groups digits with commas whatever the system locale is: 9749 gives
    // "read 9,749 states", and 1 gives "read 1 state".
    QLocale english(QLocale::English);
    english.setNumberOptions(QLocale::DefaultNumberOptions);
    return QStringLiteral("read %1 %2; the broker was still sending")
        .arg(english.toString(states), states == 1 ? QStringLiteral("state") : QStringLiteral("states"));
}

void RetainedMarker::begin(const QStringList &filters)
{
    step_ = Step::Subscribing;
    filters_ = filters;
    markerRefused_ = false;
    probeSeen_ = false;
    markerWorks_ = false;
    quiet_.stop();
    // A marker of an earlier connection that comes late is not this one's.
    nonce_ = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    client_.subscribe(topic(), 0);
}

void RetainedMarker::onSubscribed(const QString &filter)
{
    switch (step_) {
    case Step::Subscribing:
        if (filter != topic())
            return;
        if (markerRefused_) {
            subscribeFilters();
            return;
        }
        // Nothing else is on its way to us yet: a probe the broker lets
        // through comes back before it acknowledges the same subscription
        // again.
        step_ = Step::Probing;
        client_.publish(QMQTT::Message(0, topic(), nonce_ + kProbe, 0, false, false));
        client_.subscribe(topic(), 0);
        return;
    case Step::Probing:
        if (filter != topic())
            return;
        // probeSeen_ is true only if take() saw the probe before this second acknowledgement;
        // otherwise the marker is treated as dropped.
        markerWorks_ = probeSeen_;
        subscribeFilters();
        return;
    case Step::Filters:
        // remove() is false for a filter not pending, such as a repeated acknowledgement; filters
        // listed twice collapse in the set, and only the last pending acknowledgement moves on.
        if (!pending_.remove(filter) || !pending_.isEmpty())
            return;
        step_ = Step::Waiting;
        if (markerWorks_) {
            client_.publish(QMQTT::Message(0, topic(), nonce_, 0, false, false));
            return;
        }
        if (!lossSaid_) {
            lossSaid_ = true;
            emit markerLost(topic());
        }
        // take() restarts this timer on every other message, so In comes kQuietMs after the last
        // message.
        quiet_.start();
        return;
    default:
        return;
    }
}

void RetainedMarker::subscribeFilters()
{
    step_ = Step::Filters;
    pending_ = QSet<QString>(filters_.begin(), filters_.end());
    // With no filters, the marker topic is subscribed again so that one acknowledgement still
    // arrives to move the step on.
    if (pending_.isEmpty()) {
        // Nothing to wait for but the marker itself.
        pending_.insert(topic());
        client_.subscribe(topic(), 0);
        return;
    }
    for (const QString &f : filters_)
        client_.subscribe(f, 0);
}

bool RetainedMarker::take(const QMQTT::Message &message)
{
    if (message.topic() != topic()) {
        if (quiet_.isActive())
            quiet_.start();
        return false;
    }
    // Payloads must match the nonce exactly; a marker-topic message that does not match is still
    // consumed (true).
    if (step_ == Step::Probing && message.payload() == nonce_ + kProbe)
        probeSeen_ = true;
    else if (step_ == Step::Waiting && message.payload() == nonce_)
        arrived();
    return true;
}

void RetainedMarker::arrived()
{
    if (step_ != Step::Waiting)
        return;
    step_ = Step::In;
    emit in();
}
