#pragma once
// When a connection's retained messages are all in. A broker sends what it
// keeps for a subscription right after acknowledging it, ahead of anything
// published later that reaches the same connection: a message of our own,
// published once every subscription is acknowledged to a topic only this
// client reads ("halden/marker/<client id>"), comes back behind the last of
// them. A fixed wait cannot know; a big fleet's states outlast any guess.
//
// The owner subscribes its filters (at QoS 0, as the marker travels: one
// queue, one order) and hands every message to take(). A broker whose ACL
// refuses the marker topic leaves only a guess: the states are taken as in
// once none came for kQuietMs (refused() says so, once).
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
    // On a connection accepted, beside the owner's own subscriptions: the
    // filters whose retained messages are awaited. The marker's own topic is
    // subscribed; once it and all of these are acknowledged (or refused),
    // the marker goes out.
    void begin(const QStringList &filters);
    // Every received message: true when it was the marker (nothing for the
    // owner), false for any other.
    bool take(const QMQTT::Message &message);
    // The marker came back on the current connection.
    bool isIn() const { return in_; }

    // What a reader says when its deadline came first: "read 9,749 states;
    // the broker was still sending".
    static QString stillSendingText(qint64 states);

signals:
    // Once per connection: the retained messages are in.
    void in();
    // The broker refused the marker topic (its ACL): the quiet rule applies.
    void refused(const QString &topic);

private:
    void onSubscribed(const QString &filter);
    void arrived();

    QMQTT::Client &client_;
    QSet<QString> pending_;
    bool markerRefused_ = false;
    bool refusalSaid_ = false;
    bool waiting_ = false;
    bool in_ = false;
    QByteArray nonce_;
    QTimer quiet_;
};
