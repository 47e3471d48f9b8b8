#include "mainform.h"

#include "board_state.h"
#include "board_text.h"
#include "client_identity.h"
#include "platform/agent_platform.h"
#include "client_security.h"
#include "command_result.h"
#include "signed_envelope.h"
#include "state_topic.h"

#include "ini_store.h"
#include "mqtt_transmit.h"
#include "qmqtt_message.h"

#include <QAction>
#include <QDateTime>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QDebug>
#include <QHostAddress>
#include <QMenu>
#include <QMessageBox>
#include "platform/edid_port.h"
#include <QTimer>

#include <algorithm>

MainForm::MainForm(QWidget *parent) : QMainWindow(parent), trayIcon(), statusTimer(new QTimer(this))
{
    // The icon lives in a static library; make sure its resources are linked in.
    Q_INIT_RESOURCE(agent);
    ui.setupUi(this);
    scheduleView = std::make_unique<ScheduleView>(ui);

    quitRequested = false;
    setVisible(false);
    hide();

    loadSettings();
    if (!agentSettings.pwd.isEmpty())
        signingKey = fleet::signingKey(agentSettings.pwd, agentSettings.topicToken);

    quitAction = new QAction(tr("&Quit"), this);
    connect(quitAction, SIGNAL(triggered()), this, SLOT(slot_actTrayQuit()));
    trayMenu = new QMenu(this);
    trayMenu->addAction(quitAction);

    connect(&trayIcon, SIGNAL(messageClicked()), this, SLOT(slot_TrayClicked()));
    connect(&trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(slot_TrayActivated(QSystemTrayIcon::ActivationReason)));

    trayIcon.setIcon(QIcon(QStringLiteral(":/MainForm/Icon/remote.png")));
    trayIcon.setToolTip(QStringLiteral("Tamsel"));
    trayIcon.setContextMenu(trayMenu);
    trayIcon.setVisible(true);

    // Bound now, opened after the link has started its connection (the scan
    // is slow); the state reporting needs the controller before the link
    // connects, since the will goes out with the CONNECT.
    const bool orvelBound = bindOrvel(orvelApi);
    controller = std::make_unique<OrvelController>(orvelBound ? orvelApi : OrvelApi());

    // An address literal only: a host name is never looked up.
    const QHostAddress brokerAddress(agentSettings.host);
    if (brokerAddress.isNull())
        qDebug().noquote() << "Host" << agentSettings.host
                           << "is not a numeric address; only numeric addresses are used, so no broker is reached";
    brokerLink = std::make_unique<MqttTransmit>(brokerAddress, agentSettings.port, agentSettings.topicToken,
                                                nullptr);
    applyBrokerSecurity(*brokerLink, agentSettings.security);
    applyProgramClientId(*brokerLink, QStringLiteral("Tamsel"));
    connect(brokerLink.get(), SIGNAL(SignalMqttReceived(const QMQTT::Message &)), this,
            SLOT(slot_mtsTopicReceived(const QMQTT::Message &)));
    // A service manager waiting for the agent learns it is ready once the
    // broker took its subscription: from then on commands reach it.
    connect(brokerLink.get(), &QMQTT::Client::subscribed, this, [this] {
        if (!readySaid) {
            readySaid = true;
            agent_platform::table().notifyReady();
        }
    });
    setUpMemory();
    slotPlanner = std::make_unique<SlotPlanner>(*controller, agentMemory.get(),
                                                [] { return QDateTime::currentSecsSinceEpoch(); });
    setUpStateReporting();
    setUpDesiredState();
    // Before the CONNECT: its will says what the board had applied.
    reportCounters();
    brokerLink->connectToHost();

    edidPortOpen = false;
    if (!agentSettings.edidSerialPort.isEmpty()) {
        edidPort = createEdidPort(this);
        connect(edidPort, &EdidPort::failed, this, &MainForm::slot_SerialPortFailed);
        edidPortOpen = openEdidPort();
        qDebug().noquote() << (edidPortOpen ? "Serial Port is connected" : "Serial Port can't be connected");
    }
    edidLink = std::make_unique<EdidLink>(edidPort, edidPortOpen);

    orvelAvailable = orvelBound && controller->open();

    ui.labMessageTopic->setText(agentSettings.topicToken);
    ui.labMessageStatus->setText(QString());
    ui.labORVL->setText(orvelAvailable ? QStringLiteral("Yes") : QStringLiteral("No"));
    ui.labEdidEmulator->setText(edidPortOpen ? QStringLiteral("Yes") : QStringLiteral("No"));

    setUpTimeKeeping();
    if (orvelAvailable) {
        // At start the window shows what came back, whatever the status.
        for (int slot : {1, 2}) {
            ScheduleRecord record {};
            const bool read = slotPlanner->readSchedule(slot, record);
            showSchedule(slot, record);
            if (stateReporter)
                stateReporter->setSlot(slot, {read, record});
        }
    } else {
        scheduleView->hideSchedules();
        resize(300, 1);
    }

    SignedCommands signedCommands;
    signedCommands.requireSigned = agentSettings.requireSigned;
    signedCommands.key = signingKey;
    signedCommands.counters = agentMemory.get();
    commandHandler = std::make_unique<CommandHandler>(agentSettings.pwd, *slotPlanner, *this, *edidLink, signedCommands);
    if (stateReporter) {
        stateReporter->setEdidPort(agentSettings.edidSerialPort);
        stateReporter->setAvailability(orvelAvailable, edidPortOpen);
    }

    connect(statusTimer, SIGNAL(timeout()), this, SLOT(slot_TimerEvent()));
    statusTimer->setTimerType(Qt::VeryCoarseTimer);
    statusTimer->start(1000);

    // Without any system tray the window is the only way to reach the agent.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !quitRequested)
        show();
}

namespace {

// A UTF-16 text file starts with its byte-order mark.
bool isUtf16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(2);
    return start == QByteArray("\xFF\xFE", 2) || start == QByteArray("\xFE\xFF", 2);
}

} // namespace

// The link goes first: once it is gone no message can reach the handler and
// the parts it drives, which go after it. The reporter, which publishes
// through the link, goes before it.
MainForm::~MainForm()
{
    stateReporter.reset();
    brokerLink.reset();
}

void MainForm::setUpMemory()
{
    if (!agentSettings.reportState && !agentSettings.followDesired && !agentSettings.requireSigned
        && !agentSettings.keepsTime())
        return;
    agentMemory = std::make_unique<AgentMemory>(agentSettings.stateFile);
    agentMemory->start();
}

void MainForm::setUpStateReporting()
{
    if (!agentSettings.reportState)
        return;
    const QString nameProblem = fleet::boardNameProblem(agentSettings.boardName);
    const QString tokenProblem = fleet::topicTokenProblem(agentSettings.topicToken);
    if (!nameProblem.isEmpty() || !tokenProblem.isEmpty()) {
        qDebug().noquote() << (nameProblem.isEmpty()
                                   ? "TopicToken \"" + agentSettings.topicToken + "\" in tamsel.ini " + tokenProblem
                                   : "BoardName \"" + agentSettings.boardName + "\" in tamsel.ini " + nameProblem)
                                  + "; the board's state is not reported";
        return;
    }
    StateReporter::Setup setup;
    setup.topicToken = agentSettings.topicToken;
    setup.board = agentSettings.boardName;
    setup.host = fleet::hostTag(thisMachineId());
    setup.boot = agentMemory->boot();
    setup.key = signingKey;
    stateReporter = std::make_unique<StateReporter>(*brokerLink, *agentMemory, *slotPlanner, setup);
    // First: the board's own last state, which may raise the floor of its
    // counters, comes before any command or desired state can.
    brokerLink->alsoSubscribe(stateReporter->stateTopic(), true);
}

void MainForm::setUpDesiredState()
{
    if (!agentSettings.followDesired)
        return;
    const QString tokenProblem = fleet::topicTokenProblem(agentSettings.topicToken);
    if (!tokenProblem.isEmpty()) {
        if (!agentSettings.reportState) // said once, above, otherwise
            qDebug().noquote() << "TopicToken \"" + agentSettings.topicToken + "\" in tamsel.ini " + tokenProblem
                                      + "; no desired state is followed";
        return;
    }
    desiredFollower =
        std::make_unique<DesiredFollower>(agentSettings.topicToken, signingKey, *slotPlanner, *this, *agentMemory,
                                          slotPlanner.get());
    brokerLink->alsoSubscribe(desiredFollower->topic());
    // The broker sends what it keeps there right after the subscription. A
    // board that hears nothing has nothing to follow: none was published, or
    // the broker's ACL does not let it read the topic (a subscription under
    // MQTT 3.1 is never refused in a way the board can see). Said once.
    desiredSilence = new QTimer(this);
    desiredSilence->setSingleShot(true);
    desiredSilence->setInterval(kDesiredSilenceMs);
    connect(desiredSilence, &QTimer::timeout, this, [this] {
        if (!desiredHeard)
            qDebug().noquote() << "Nothing is kept on" << desiredFollower->topic()
                               << "(FollowDesired): no desired state was published for this topic, or the broker"
                                  " does not let this board read it (its ACL needs that topic)";
    });
    connect(brokerLink.get(), &QMQTT::Client::subscribed, this, [this](const QString &topic) {
        if (topic == desiredFollower->topic() && !desiredHeard && !desiredSilenceArmed) {
            desiredSilenceArmed = true;
            desiredSilence->start();
        }
    });
}

void MainForm::setUpTimeKeeping()
{
    if (!slotPlanner->setBoardZone(agentSettings.timeZone))
        qDebug().noquote() << "TimeZone \"" + fleet::safeBoardText(agentSettings.timeZone, 64)
                                  + "\" in tamsel.ini is no time zone this machine knows; the hours of schedules"
                                    " are written as given";
    halden::BoardClockKeeper::Options options;
    options.sync = agentSettings.syncBoardClock;
    options.hostTrusted = agentSettings.hostClockTrusted;
    options.frame = halden::wall::BoardFrame::Standard;
    if (agentSettings.boardClock == QLatin1String("utc"))
        options.frame = halden::wall::BoardFrame::Utc;
    else if (!agentSettings.boardClock.isEmpty() && agentSettings.boardClock != QLatin1String("standard"))
        qDebug().noquote() << "BoardClock=" + fleet::safeBoardText(agentSettings.boardClock, 16)
                                  + " in tamsel.ini is neither utc nor standard; standard is used";
    if (!orvelAvailable) {
        if (stateReporter)
            stateReporter->setTimeKeeping(nullptr, slotPlanner.get(), agentSettings.keepsTime());
        return;
    }
    slotPlanner->restore();
    ClockKeeper::Setup setup;
    setup.options = options;
    setup.zone = slotPlanner->rules(slotPlanner->boardZone());
    setup.nowUtc = [] { return QDateTime::currentSecsSinceEpoch(); };
    setup.hostSynchronised = [] { return agent_platform::table().hostClockSynchronised(); };
    SlotPlanner *planner = slotPlanner.get();
    setup.firings = [planner] { return planner->upcomingFirings(); };
    clockKeeper = new ClockKeeper(*controller, agentMemory.get(), setup, this);
    connect(clockKeeper, &ClockKeeper::clockRead, this, &MainForm::planAgain);
    replanTimer = new QTimer(this);
    replanTimer->setSingleShot(true);
    replanTimer->setTimerType(Qt::CoarseTimer);
    connect(replanTimer, &QTimer::timeout, this, &MainForm::planAgain);
    if (stateReporter)
        stateReporter->setTimeKeeping(clockKeeper, slotPlanner.get(), agentSettings.keepsTime());
    clockKeeper->start();
}

// The board's clock was read, or a plan ran out: every planned slot is
// compiled again, and what changed is written, shown and reported.
void MainForm::planAgain()
{
    slotPlanner->setBoardClock(clockKeeper->boardClock());
    for (int slot : slotPlanner->replan()) {
        ScheduleRecord record{};
        const bool read = slotPlanner->readSchedule(slot, record);
        if (read)
            showSchedule(slot, record);
        if (stateReporter)
            stateReporter->setSlot(slot, {read, record});
    }
    if (stateReporter)
        stateReporter->refresh();
    armReplan();
}

void MainForm::armReplan()
{
    const qint64 at = slotPlanner->nextReplan();
    if (at == 0) {
        replanTimer->stop();
        return;
    }
    const qint64 inMs = std::max<qint64>(1000, (at - QDateTime::currentSecsSinceEpoch()) * 1000);
    replanTimer->start(int(std::min<qint64>(inMs, 3600 * 1000)));
}

void MainForm::reportCounters()
{
    if (stateReporter && agentMemory)
        stateReporter->setCounters(desiredFollower != nullptr, agentMemory->appliedDesiredVersion(),
                                   agentMemory->lastSignedSeq());
}

bool MainForm::openEdidPort()
{
    return edidPort->open(agentSettings.edidSerialPort);
}

void MainForm::setEdidPortOpen(bool open)
{
    edidPortOpen = open;
    if (edidLink)
        edidLink->setOpen(open);
    if (stateReporter)
        stateReporter->setAvailability(orvelAvailable, open);
    ui.labEdidEmulator->setText(open ? QStringLiteral("Yes") : QStringLiteral("No"));
}

void MainForm::loadSettings()
{
    // A folder (or anything else that is not a file) of that name is no settings file.
    const QFileInfo file(QStringLiteral("tamsel.ini"));
    const bool readable = file.isFile() && IniLoad("tamsel.ini");
    if (!readable) {
        QMessageBox box;
        box.setText(QStringLiteral("The configuration file is missed"));
        box.setInformativeText(
            QStringLiteral("Please confirm the application folder and make sure this file is setting correctly."));
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
        quitRequested = true;
        QTimer::singleShot(100, this, SLOT(close()));
    }
    agentSettings = readAgentSettings();
    IniClose();
    if (readable && isUtf16(file.filePath()))
        qDebug().noquote() << "tamsel.ini is saved as UTF-16 and cannot be read; save it as UTF-8";
    if (agentSettings.pwd.isEmpty())
        qDebug().noquote() << "No password is set (Pwd in tamsel.ini): every command will be refused";
}

void MainForm::showSchedule(int slot, ScheduleRecord record)
{
    scheduleView->showSchedule(slot, record);
}

void MainForm::showUnknown(int slot)
{
    scheduleView->showUnknown(slot);
}

void MainForm::sendEdidReenumeration()
{
    edidLink->sendEdidReenumeration();
}

void MainForm::slot_actTrayQuit()
{
    // The clean disconnect that follows suppresses the will: say it here.
    if (stateReporter)
        stateReporter->goOffline();
    quitRequested = true;
    close();
}

void MainForm::slot_TrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
        setWindowState(Qt::WindowActive);
        activateWindow();
        show();
    }
}

void MainForm::slot_TrayClicked() {}

void MainForm::slot_mtsTopicReceived(const QMQTT::Message &message)
{
    if (stateReporter && message.topic() == stateReporter->stateTopic()) {
        stateReporter->stateMessage(message);
        return;
    }
    // The desired state is retained on purpose: it is how a board that was
    // off catches up.
    if (desiredFollower && message.topic() == desiredFollower->topic())
        desiredHeard = true;
    const std::optional<HandledCommand> handled = desiredFollower && message.topic() == desiredFollower->topic()
        ? desiredFollower->receive(message.payload())
        : commandHandler->receive(message.payload(), message.topic(), message.retain());
    if (!handled)
        return;
    // One hash a message: a flood brings many.
    const QString id = fleet::commandId(message.payload());
    journal(*handled, id);
    if (stateReporter) {
        reportCounters();
        stateReporter->commandHandled(*handled, id);
    }
    // After a write the board's clock is read again (and the new plan
    // armed), where the agent keeps time: a reading holds the clock, which
    // is a write to the controller too.
    if (clockKeeper && agentSettings.keepsTime() && !handled->writtenSlots.isEmpty())
        QTimer::singleShot(0, clockKeeper, &ClockKeeper::readNow);
    // A desired state may change only its exceptions: every planned slot is
    // compiled again by them.
    else if (slotPlanner && handled->cmd == QLatin1String("DESIRED") && handled->result.outcome == fleet::Outcome::Applied)
        QTimer::singleShot(0, this, &MainForm::planAgain);
}

// One line a command or desired state, for the journal: what became of it
// in the words of the state's RESULT, the slot, and the ID the state gives
// it. Never the password or the digest; the CMD is the sender's text, made
// safe for a terminal.
void MainForm::journal(const HandledCommand &handled, const QString &id)
{
    const QString cmd = handled.cmd.isEmpty() ? QStringLiteral("(no CMD)") : fleet::safeBoardText(handled.cmd, 16);
    QString what = handled.cmd == QLatin1String("DESIRED")
        ? QStringLiteral("Desired state VERSION %1").arg(handled.version)
        : QStringLiteral("Command %1").arg(cmd);
    if (handled.cmd == QLatin1String("SLOT1") || handled.cmd == QLatin1String("SLOT2")) {
        what += handled.cmd == QLatin1String("SLOT1") ? QStringLiteral(" (slot 1)") : QStringLiteral(" (slot 2)");
    } else if (!handled.writtenSlots.isEmpty()) {
        QStringList written;
        for (int slot : handled.writtenSlots)
            written << QString::number(slot);
        what += QStringLiteral(" (slot %1)").arg(written.join(QStringLiteral(", ")));
    }
    // Built as bytes and handed over printf-style: a flood writes it once
    // per message.
    const QByteArray line = what.toUtf8() + " ID " + id.toLatin1() + ": "
        + fleet::resultText(handled.result).toUtf8();
    qDebug("%s", line.constData());
}

void MainForm::slot_SerialPortFailed()
{
    // The device went away (adapter pulled, the other end closed) or stopped
    // taking data: holding the port would spin on its hang-up. Close it; the
    // status timer opens it again when the device is back.
    if (!edidPort || !edidPort->isOpen())
        return;
    qDebug().noquote() << "Serial Port" << edidPort->name() << "failed (" << edidPort->errorString()
                       << "), closed";
    edidPort->close();
    setEdidPortOpen(false);
}

void MainForm::slot_TimerEvent()
{
    // Only a GUI thread that gets here is alive: one stuck in a library call
    // or a serial write misses the service manager's watchdog and is restarted.
    agent_platform::table().notifyAlive();
    if (edidPort && !edidPortOpen && openEdidPort()) {
        qDebug().noquote() << "Serial Port is connected";
        setEdidPortOpen(true);
    }
    // Connected only once the broker accepted the log-in: a refused one is a
    // TCP connection for a moment every second.
    ui.labMessageStatus->setText(brokerLink->isSessionAccepted() ? QStringLiteral("Connected")
                                                                 : QStringLiteral("Disconnected"));
}

void MainForm::closeEvent(QCloseEvent *event)
{
    // Without a tray there would be no way back to a hidden window.
    if (!quitRequested && !QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        event->ignore();
        return;
    }
    setVisible(false);
    hide();
    if (quitRequested)
        event->accept();
    else
        event->ignore();
}
