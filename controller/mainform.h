#pragma once
// Brimlet's main window: edits the two remote time slots, publishes commands
// to the broker, and keeps the slots in "Brimlet.ini" between runs.
#include <QElapsedTimer>
#include <QTimer>
#include <QMainWindow>
#include <QString>
#include <memory>

#include "confirmation_watch.h"
#include "desired_race.h"
#include "fleet_model.h"
#include "retained_marker.h"
#include "fleet_page.h"
#include "controller_settings.h"
#include "sender_view.h"
#include "mqtt_transmit.h"
#include "slot_widgets.h"
#include "ui_mainform.h"

class ExceptionsPage;
class pwddialog;

class MainForm : public QMainWindow {
    Q_OBJECT

public:
    // How long the window waits for the broker's retained states before it
    // says it read only some.
    static constexpr int kStatesDeadlineMs = 10000;
    explicit MainForm(QWidget *parent = nullptr);
    ~MainForm() override;

    void collectSlot1();
    void collectSlot2();
    QString askPassword();

    const ControllerSettings &settings() const { return controllerSettings; }

private slots:
    void slot_btnSaveAndQuitClicked(bool checked);
    void slot_btnEdidReenumerateClicked(bool checked);
    void slot_btnRemoteTimeSlot1Clicked(bool checked);
    void slot_btnRemoteTimeSlot2Clicked(bool checked);
    void slot_gbcbRTS1_PwrOnClicked(bool checked);
    void slot_gbcbRTS1_PwrOffClicked(bool checked);
    void slot_gbcbRTS2_PwrOnClicked(bool checked);
    void slot_gbcbRTS2_PwrOffClicked(bool checked);
    void slot_mtsTopicReceived(const QMQTT::Message &message);
    void slot_TimerEvent();

private:
    SlotWidgets slot1Widgets() const;
    SlotWidgets slot2Widgets() const;
    void publishSlotCommand(const QString &command, const SlotSettings &slot);
    void publishCommandText(const QString &command, const QString &text, const QString &password);
    // Signed: a desired state (retained on <topic>/desired) or a command.
    void publishDesiredSlot(const QString &command, int slot, const SlotSettings &values, const QString &password);
    // The desired state with `edit` applied (a slot, or an exception added
    // or taken out), built on the retained one and published retained.
    void publishDesired(const QString &command, fleet::DesiredEdit edit, const QString &password);
    void publishExceptionChange(fleet::DesiredEdit edit);
    void publishSigned(const QString &command, const SlotSettings &slot, const QString &password);
    void sent(const QString &command, const QByteArray &payload, const QByteArray &key, bool desired);
    QByteArray keyFor(const QString &password) const;
    // False, and the status bar says why, when the command cannot go out:
    // no session the broker accepted, or an empty password for a signed
    // command or a desired state (`sealed`).
    bool readyToSend(const QString &command, const QString &password, bool sealed);
    void showStatusLine();
    // Not a slot: the window's slots are a fixed list; connected by pointer.
    void confirmationChanged(const QString &text, bool final);

    Ui::MainFormClass ui;
    ControllerSettings controllerSettings;
    // Neither has a Qt parent: the dialog is a top-level window of its own and
    // the link outlives any widget. The window still frees both when it goes,
    // so no connection keeps retrying behind a closed window.
    std::unique_ptr<pwddialog> passwordDialog;
    std::unique_ptr<MqttTransmit> brokerLink;
    // Only with "ShowConfirmations": the boards' answers to each command,
    // shown in the status bar instead of the broker line for a while.
    ConfirmationWatch *confirmationWatch = nullptr;
    // With "UseDesiredState" or "SignCommands": the retained desired state and
    // the boards' counters, which the next VERSION or SEQ must pass.
    std::unique_ptr<fleet::SenderView> senderView;
    // The desired state just published, watched until it came back and a
    // while after: another operator's at the same time is said, not lost.
    std::unique_ptr<fleet::DesiredRace> desiredRace;
    static constexpr int kDesiredSettleMs = 1000;
    QTimer *desiredSettle = nullptr;
    void desiredSettled();
    // The form starts on the topic's desired slots, once, from the state the
    // broker keeps (not yet checked: a sender checks it with the password
    // and builds on nothing that does not verify).
    bool desiredShown = false;
    bool timeZoneKnown = false;
    void showDesiredSlots(const QByteArray &payload);
    // Only with "ShowFleet": the boards under the topic and "FleetTopics",
    // shown on a fourth page and judged again every few seconds (a board
    // misses its wake-up in silence).
    std::unique_ptr<fleet::FleetModel> fleetModel;
    FleetPage *fleetPage = nullptr;
    QByteArray fleetKey; // the topic's key, once a password was typed
    static constexpr int kFleetRefreshMs = 5000;
    static constexpr int kFleetSoonMs = 250;
    QTimer *fleetSoon = nullptr; // a redraw shortly after states came in
    void setUpFleetPage();
    void refreshFleet();
    // Only with "UseDesiredState": the topic's holidays, closures and
    // special hours, on a page of their own.
    ExceptionsPage *exceptionsPage = nullptr;
    QByteArray typedKey; // the topic's key from the last password typed
    void setUpExceptionsPage();
    // The filters read for what the broker retains there (states, desired
    // states), subscribed by the marker at each connection; it tells when
    // they are all in. Until then the fleet page says it is reading, and a
    // command sent meanwhile says its confirmation is short; past the
    // deadline, how many were read.
    QStringList retainedFilters;
    RetainedMarker *statesMarker = nullptr;
    QTimer *statesDeadline = nullptr;
    qint64 statesRead = 0;
    void readRetained(const QStringList &filters);
    void watchRetained();
    void setReadingNote(const QString &note);
    void showExceptions();
    QString confirmationText;
    bool confirmationFinal = false;
    QElapsedTimer confirmationShown;
};
