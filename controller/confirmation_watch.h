#pragma once
// Brimlet's side of the boards' reported states ("ShowConfirmations"): it
// keeps the last state of every board under the topic, and after each
// command it sends follows the boards' answers for a while, with one line
// for the status bar: "SLOT1 sent; waiting for 4 boards", then "3 of 4
// boards applied SLOT1; board7: refused: wrong password".
#include "confirmation.h"
#include "fleet_model.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class ConfirmationWatch : public QObject {
    Q_OBJECT
public:
    // How long the boards have to answer a command.
    static constexpr int kAnswerWaitMs = 10000;

    ConfirmationWatch(const QString &topicToken, QObject *parent = nullptr);

    // The filter for the link to subscribe to as well.
    QString stateFilter() const;
    // True when the message was on a state topic (and is taken here).
    bool take(const QString &topic, const QByteArray &payload);
    // The command just published: its name ("SLOT1") and payload; a desired
    // state (catchUp) is taken by offline boards when they are back. key:
    // what the boards sign their states with (only states that verify answer).
    void commandSent(const QString &cmd, const QByteArray &payload, const QByteArray &key, bool catchUp = false);
    // Whether the broker's retained states are all in (the window's marker
    // came back): a command sent before that is told from a short view, and
    // its final line says so.
    void setStatesIn(bool in) { statesIn_ = in; }

signals:
    // The status bar line; final once every board answered or the wait is
    // over.
    void textChanged(const QString &text, bool final);

private:
    void report();
    void finish();

    QString topicToken_;
    fleet::FleetModel states_; // each board's last state under the topic
    std::unique_ptr<fleet::Confirmation> current_;
    QString cmd_;
    QTimer wait_;
    bool statesIn_ = true;
    qint64 shortBaseline_ = -1; // boards known when a command went out before the states were in

};
