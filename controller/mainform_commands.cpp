// What the three command buttons do: ask for the password, compose the
// command text (or a signed command, or the slot's desired state, as the
// settings ask) and hand it to the broker link.
#include "mainform.h"

#include <QDateTime>
#include <QDebug>

#include "command_message.h"
#include "desired_state.h"
#include "qmqtt_message.h"
#include "signed_envelope.h"
#include "pwddialog.h"

// The password is typed anew for every command and never stored; the dialog
// is kept between commands but starts empty each time.
QString MainForm::askPassword()
{
    if (!passwordDialog)
        passwordDialog = std::make_unique<pwddialog>(nullptr);
    passwordDialog->clearPasswords();
    passwordDialog->exec();
    return passwordDialog->password();
}

void MainForm::slot_btnRemoteTimeSlot1Clicked(bool)
{
    collectSlot1();
    publishSlotCommand(QStringLiteral("SLOT1"), controllerSettings.timeSlot1);
}

void MainForm::slot_btnRemoteTimeSlot2Clicked(bool)
{
    collectSlot2();
    publishSlotCommand(QStringLiteral("SLOT2"), controllerSettings.timeSlot2);
}

void MainForm::slot_btnEdidReenumerateClicked(bool)
{
    const QString password = askPassword();
    if (!readyToSend(QStringLiteral("EDID"), password, controllerSettings.signCommands))
        return;
    if (controllerSettings.signCommands) {
        publishSigned(QStringLiteral("EDID"), SlotSettings(), password);
        return;
    }
    publishCommandText(QStringLiteral("EDID"), composeEdidCommand(password), password);
}

void MainForm::publishSlotCommand(const QString &command, const SlotSettings &slot)
{
    const QString password = askPassword();
    if (!readyToSend(command, password, controllerSettings.useDesiredState || controllerSettings.signCommands))
        return;
    if (controllerSettings.useDesiredState) {
        publishDesiredSlot(command, command == QLatin1String("SLOT1") ? 1 : 2, slot, password);
        return;
    }
    if (controllerSettings.signCommands) {
        publishSigned(command, slot, password);
        return;
    }
    publishCommandText(command, composeSlotCommand(command, slot, password), password);
}

// Only a session the broker accepted can take a command: handed to a link
// that is still logging in, or whose log-in is refused, it would be lost or
// go out later, and "sent" would be untrue either way.
bool MainForm::readyToSend(const QString &command, const QString &password, bool sealed)
{
    // No board takes a signed message or a desired state under an empty
    // password (a board without one refuses everything): say the real cause
    // rather than that the retained state does not verify.
    if (sealed && password.isEmpty()) {
        qDebug().noquote() << command << "not sent: the password is empty";
        confirmationChanged(tr("The password is empty; nothing was sent"), true);
        return false;
    }
    if (brokerLink->isSessionAccepted())
        return true;
    qDebug().noquote() << command << "not sent: the broker has not accepted the connection";
    confirmationChanged(tr("%1 not sent: the network is disconnected").arg(command), true);
    return false;
}

// The key the boards sign their states with, and signed messages are sealed
// with: derived for each command, as the password is typed for each.
QByteArray MainForm::keyFor(const QString &password) const
{
    return fleet::signingKey(password, controllerSettings.topicToken);
}

// Nothing is queued or confirmed: the status bar is the operator's only
// sign of the connection.
void MainForm::publishCommandText(const QString &command, const QString &text, const QString &password)
{
    // The digest opens the boards as the password does: never in a log.
    qDebug().noquote() << withDigestMasked(text);
    const QByteArray payload = commandPayload(text);
    brokerLink->publishPayload(payload);
    // The answers are checked with the key only where they are watched.
    sent(command, payload, confirmationWatch || fleetModel ? keyFor(password) : QByteArray(), false);
}

void MainForm::publishSigned(const QString &command, const SlotSettings &slot, const QString &password)
{
    const QString topic = controllerSettings.topicToken;
    const QByteArray key = keyFor(password);
    const fleet::TopicView view = senderView->view(topic, key);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 seq = fleet::nextCounter(now, view.highestSeq);
    if (seq == 0) {
        confirmationChanged(tr("The boards report a SEQ no sender makes; nothing was sent"), true);
        return;
    }
    if (view.verifiedBoards == 0)
        qDebug().noquote() << "No board on" << topic
                           << "reports a state that verifies: nothing can confirm this command or correct its SEQ";
    const QString body = command == QLatin1String("EDID") ? composeSignedEdidBody(seq, now)
                                                           : composeSignedSlotBody(command, slot, seq, now);
    qDebug().noquote() << "signed:" << body;
    const QByteArray payload = fleet::sealEnvelope(topic, commandPayload(body), key);
    brokerLink->publishPayload(payload);
    sent(command, payload, key, false);
}

// The slot goes into the desired state the broker keeps for the topic, the
// other slot as it is there; retained, so that boards that are off take it
// when they are back.
void MainForm::publishDesiredSlot(const QString &command, int slot, const SlotSettings &values, const QString &password)
{
    fleet::DesiredEdit edit;
    edit.slot = slot;
    edit.values = values;
    publishDesired(command, edit, password);
}

// An exception added or taken out, the slots as the desired state has them.
void MainForm::publishExceptionChange(fleet::DesiredEdit edit)
{
    edit.slot = 0;
    const QString password = askPassword();
    if (!readyToSend(QStringLiteral("DESIRED"), password, true))
        return;
    publishDesired(QStringLiteral("DESIRED"), edit, password);
}

void MainForm::publishDesired(const QString &command, fleet::DesiredEdit edit, const QString &password)
{
    const QString topic = controllerSettings.topicToken;
    QByteArray payload;
    qint64 version = 0;
    const QByteArray key = keyFor(password);
    edit.nowMs = QDateTime::currentMSecsSinceEpoch();
    // The operator's zone, where he names one; a zone this machine does not
    // know is left out (said once at start), as the hours were meant before.
    if (!controllerSettings.timeZone.isEmpty() && timeZoneKnown)
        edit.tz = controllerSettings.timeZone;
    const fleet::TopicView view = senderView->view(topic, key);
    QString why;
    switch (fleet::buildDesired(topic, view, key, edit, payload, version, &why)) {
    case fleet::DesiredBuild::Built:
        break;
    case fleet::DesiredBuild::RetainedDoesNotVerify:
        qDebug().noquote() << "The desired state retained on" << fleet::desiredTopic(topic)
                           << "does not verify with this password; nothing was sent";
        confirmationChanged(tr("The desired state on the broker does not verify with this password; nothing was sent"),
                            true);
        return;
    case fleet::DesiredBuild::RetainedIsOlder:
        qDebug().noquote() << "The desired state retained on" << fleet::desiredTopic(topic)
                           << "is older than what its boards applied; nothing was sent";
        confirmationChanged(tr("The desired state on the broker is older than what the boards applied: publish the "
                               "latest again; nothing was sent"),
                            true);
        return;
    case fleet::DesiredBuild::NoCounterLeft:
        confirmationChanged(tr("The boards report a VERSION no sender makes; nothing was sent"), true);
        return;
    case fleet::DesiredBuild::ExceptionsRefused:
        confirmationChanged(tr("The holidays would be %1; nothing was sent").arg(why), true);
        return;
    case fleet::DesiredBuild::NoSuchException:
        confirmationChanged(tr("No holiday starts on that day any more; nothing was sent"), true);
        return;
    }
    qDebug().noquote() << command << "as desired state" << version << "on" << fleet::desiredTopic(topic);
    desiredRace = std::make_unique<fleet::DesiredRace>(view.desiredPayload, payload);
    desiredSettle->stop();
    brokerLink->publish(QMQTT::Message(0, fleet::desiredTopic(topic), payload, 1, true, false));
    // What the broker keeps now, before it comes back.
    senderView->take(fleet::desiredTopic(topic), payload);
    sent(command, payload, key, true);
}

void MainForm::sent(const QString &command, const QByteArray &payload, const QByteArray &key, bool desired)
{
    if (confirmationWatch)
        confirmationWatch->commandSent(command, payload, key, desired);
    if (!key.isEmpty())
        typedKey = key;
    if (exceptionsPage && desired)
        showExceptions();
    // From the first password typed on, the fleet page checks the topic's
    // states with its key.
    if (fleetModel && !key.isEmpty() && key != fleetKey) {
        fleetKey = key;
        fleetModel->recheck();
        refreshFleet();
    }
}
