#pragma once
// Tamsel's main window: owns every part of the agent (tray icon, broker link,
// EDID port, library binding) and shows its status and the two remote slots.
#include "agent_memory.h"
#include "agent_settings.h"
#include "clock_keeper.h"
#include "command_handler.h"
#include "command_targets.h"
#include "desired_follower.h"
#include "edid_link.h"
#include "orvel_controller.h"
#include "schedule_view.h"
#include "slot_planner.h"
#include "state_reporter.h"
#include "ui_mainform.h"

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <memory>

class EdidPort;
class MqttTransmit;
class QAction;
class QCloseEvent;
class QMenu;
class QTimer;
namespace QMQTT {
class Message;
}

class MainForm : public QMainWindow, public ScheduleDisplay {
    Q_OBJECT

public:
    explicit MainForm(QWidget *parent = nullptr);
    ~MainForm() override;

    void showSchedule(int slot, ScheduleRecord record) override;
    void showUnknown(int slot) override;
    void sendEdidReenumeration();

    bool isQuitRequested() const { return quitRequested; }
    bool isOrvelAvailable() const { return orvelAvailable; }
    bool isEdidPortOpen() const { return edidPortOpen; }
    const AgentSettings &settings() const { return agentSettings; }
    Ui::MainFormClass &form() { return ui; }

public slots:
    void slot_actTrayQuit();
    void slot_TrayActivated(QSystemTrayIcon::ActivationReason reason);
    void slot_TrayClicked();
    void slot_mtsTopicReceived(const QMQTT::Message &message);
    void slot_SerialPortFailed();
    void slot_TimerEvent();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void loadSettings();
    // The reported state, when "ReportState" asks for it and the name and
    // topic can carry it; before the link's first connection.
    void setUpStateReporting();
    // The state file (counters that must outlive a run) and the desired
    // state, where the settings ask for them.
    void setUpMemory();
    void setUpDesiredState();
    void reportCounters();
    // id: the command's fleet::commandId.
    void journal(const HandledCommand &handled, const QString &id);
    bool openEdidPort();
    void setEdidPortOpen(bool open);
    // Wall-clock slots and the board's clock (TimeZone, SyncBoardClock,
    // BoardClock); the planner stands between the commands and the
    // controller whatever the keys say.
    void setUpTimeKeeping();
    void planAgain();
    void armReplan();

    Ui::MainFormClass ui;
    QSystemTrayIcon trayIcon;
    QMenu *trayMenu = nullptr;
    QAction *quitAction = nullptr;
    QTimer *statusTimer = nullptr;
    // Lives for the whole run, like the program; owned here so it goes with us.
    std::unique_ptr<MqttTransmit> brokerLink;
    EdidPort *edidPort = nullptr;
    bool quitRequested = false;
    bool orvelAvailable = false;
    bool edidPortOpen = false;
    bool readySaid = false;
    // Whether anything came on the desired topic since it was subscribed;
    // silence a while after is said once (see setUpDesiredState()).
    bool desiredHeard = false;
    QTimer *desiredSilence = nullptr;
    bool desiredSilenceArmed = false;
    static constexpr int kDesiredSilenceMs = 5000;

    AgentSettings agentSettings;
    // Signs states and opens signed messages: derived once (slow on purpose).
    QByteArray signingKey;
    OrvelApi orvelApi;
    std::unique_ptr<OrvelController> controller;
    std::unique_ptr<SlotPlanner> slotPlanner;
    ClockKeeper *clockKeeper = nullptr;
    QTimer *replanTimer = nullptr;
    std::unique_ptr<ScheduleView> scheduleView;
    std::unique_ptr<EdidLink> edidLink;
    std::unique_ptr<CommandHandler> commandHandler;
    std::unique_ptr<AgentMemory> agentMemory;
    std::unique_ptr<StateReporter> stateReporter;
    std::unique_ptr<DesiredFollower> desiredFollower;
};
