#pragma once
// When a connection's retained messages are all in. A broker sends what it
// keeps for a subscription right after acknowledging it, ahead of anything
// published later that reaches the same connection: a message of our own,
// published once every subscription is acknowledged to a topic only this
// client reads ("halden/marker/<client id>"), comes back behind the last of
// them. A fixed wait cannot know; a big fleet's states outlast any guess.
//
// The marker subscribes the owner's filters itself (at QoS 0, as the marker
// travels: one queue, one order), after it made sure the broker hands the
// marker back at all: a probe published before anything else is awaited,
// and a second acknowledgement of the marker's own subscription comes behind
// it. A broker whose ACL drops the marker (an older halden.acl: MQTT 3.1 is
// told of no refusal) leaves only a guess: the states are taken as in once
// none came for kQuietMs, and markerLost() says so, once.
#include "qmqtt_client.h"
#include "qmqtt_message.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class RetainedMarker : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 500;

    RetainedMarker(QMQTT::Client &client, QObject *parent = nullptr);

    static QString topicFor(const QString &clientId);
    QString topic() const { return topicFor(client_.clientId()); }
    // On each connection accepted: subscribes the marker's topic, then
    // `filters`, whose retained messages are awaited.
    void begin(const QStringList &filters);
    // Every received message: true when it was the marker's (nothing for
    // the owner), false for any other.
    bool take(const QMQTT::Message &message);
    // The retained messages came in on the current connection.
    bool isIn() const { return step_ == Step::In; }

    // What a reader says when its deadline came first: "read 9,749 states;
    // the broker was still sending".
    static QString stillSendingText(qint64 states);

signals:
    // Once per connection: the retained messages are in.
    void in();
    // The broker does not hand the marker back (its ACL): the quiet rule applies.
    void markerLost(const QString &topic);

private:
    enum class Step { Idle, Subscribing, Probing, Filters, Waiting, In };
    void onSubscribed(const QString &filter);
    void subscribeFilters();
    void arrived();

    QMQTT::Client &client_;
    Step step_ = Step::Idle;
    QStringList filters_;
    QSet<QString> pending_;
    bool markerRefused_ = false;
    bool probeSeen_ = false;
    bool markerWorks_ = false;
    bool lossSaid_ = false;
    QByteArray nonce_;
    QTimer quiet_;
};
