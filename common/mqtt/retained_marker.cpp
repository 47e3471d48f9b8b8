#include "retained_marker.h"

#include <QLocale>
#include <QUuid>

RetainedMarker::RetainedMarker(QMQTT::Client &client, QObject *parent)
    : QObject(parent), client_(client)
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(kQuietMs);
    connect(&quiet_, &QTimer::timeout, this, &RetainedMarker::arrived);
    connect(&client_, &QMQTT::Client::disconnected, this, [this] {
        waiting_ = false;
        quiet_.stop();
    });
    connect(&client_, &QMQTT::Client::subscriptionRefused, this, [this](const QString &filter) {
        if (waiting_ && filter == topic())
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
    QLocale english(QLocale::English);
    english.setNumberOptions(QLocale::DefaultNumberOptions);
    return QStringLiteral("read %1 %2; the broker was still sending")
        .arg(english.toString(states), states == 1 ? QStringLiteral("state") : QStringLiteral("states"));
}

void RetainedMarker::begin(const QStringList &filters)
{
    in_ = false;
    waiting_ = true;
    markerRefused_ = false;
    // A marker of an earlier connection that comes late is not this one's.
    nonce_ = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    pending_ = QSet<QString>(filters.begin(), filters.end());
    pending_.insert(topic());
    client_.subscribe(topic(), 0);
}

void RetainedMarker::onSubscribed(const QString &filter)
{

    if (!waiting_ || !pending_.remove(filter) || !pending_.isEmpty())
        return;
    if (markerRefused_) {
        if (!refusalSaid_) {
            refusalSaid_ = true;
            emit refused(topic());
        }
        quiet_.start();
        return;
    }
    client_.publish(QMQTT::Message(0, topic(), nonce_, 0, false, false));
}

bool RetainedMarker::take(const QMQTT::Message &message)
{

    if (message.topic() != topic()) {
        if (quiet_.isActive())
            quiet_.start();
        return false;
    }
    if (waiting_ && !in_ && message.payload() == nonce_ && pending_.isEmpty())
        arrived();
    return true;
}

void RetainedMarker::arrived()
{
    if (in_ || !waiting_)
        return;
    in_ = true;
    emit in();
}
