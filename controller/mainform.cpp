/*
 * Builds Brimlet's main window around one broker link. It loads the settings, fills the two slot
 * forms and adds each optional reader the settings ask for: the sender view for a desired state or
 * signed commands, the confirmation watch, the fleet page and the holidays page. Readers add their
 * retained-state filters through readRetained before watchRetained and connectToHost, because
 * watchRetained reads the collected list. Every message goes through slot_mtsTopicReceived, which
 * first lets the retained marker claim it and then hands it to each reader present. A one-second
 * timer and confirmationChanged keep the status bar line, and the destructor collects both slot
 * forms and saves them.
 */
#include "mainform.h"

#include "exceptions_page.h"

#include "board_text.h"
#include "desired_state.h"
#include "zone_rules_qt.h"

#include "client_identity.h"
#include "board_text.h"
#include "client_security.h"
#include "qmqtt_message.h"
#include "signed_envelope.h"
#include "state_topic.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QIcon>
#include <QStatusBar>
#include <QTimer>

#include "pwddialog.h"

MainForm::MainForm(QWidget *parent)
    : QMainWindow(parent)
{
    // Parented to the window, so it is deleted with it; it is started only after setup is done.
    auto *statusTimer = new QTimer(this);
    ui.setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/MainForm/Icon/ControlPanel.png")));

    controllerSettings = loadSettings();
    fillSlotWidgets(slot1Widgets(), controllerSettings.timeSlot1);
    fillSlotWidgets(slot2Widgets(), controllerSettings.timeSlot2);

    // Host must be a numeric address: a host name gives a null QHostAddress, since nothing
    // resolves it.
    const QHostAddress brokerAddress(controllerSettings.host);
    qDebug() << brokerAddress;
    brokerLink = std::make_unique<MqttTransmit>(brokerAddress, controllerSettings.port,
                                                controllerSettings.topicToken, nullptr);
    // The security settings and the client id are applied before the link connects, at the end of
    // the constructor.
    applyBrokerSecurity(*brokerLink, controllerSettings.security);
    applyProgramClientId(*brokerLink, QStringLiteral("Brimlet"));
    connect(brokerLink.get(), SIGNAL(SignalMqttReceived(const QMQTT::Message &)),
            this, SLOT(slot_mtsTopicReceived(const QMQTT::Message &)));
    if (!controllerSettings.timeZone.isEmpty()) {
        // The name must look like a zone and this machine must have its rules; the rules built for
        // the check are dropped at once.
        timeZoneKnown = fleet::isZoneName(controllerSettings.timeZone) && halden::zoneRules(controllerSettings.timeZone);
        if (!timeZoneKnown)
            qDebug().noquote() << "TimeZone \"" + fleet::safeBoardText(controllerSettings.timeZone, 64)
                                      + "\" in Brimlet.ini is no time zone this machine knows; the desired state"
                                        " goes without one";
        else if (!controllerSettings.useDesiredState)
            qDebug().noquote() << "TimeZone in Brimlet.ini applies with UseDesiredState=1 only: a command carries"
                                  " no zone (each board's own TimeZone applies)";
    }
    if (controllerSettings.useDesiredState || controllerSettings.signCommands) {
        senderView = std::make_unique<fleet::SenderView>(QStringList{controllerSettings.topicToken});
        readRetained(senderView->filters());
        desiredSettle = new QTimer(this);
        desiredSettle->setSingleShot(true);
        // The settle wait starts once the window's own desired state comes back; see
        // slot_mtsTopicReceived.
        desiredSettle->setInterval(kDesiredSettleMs);
        connect(desiredSettle, &QTimer::timeout, this, &MainForm::desiredSettled);
    }
    if (controllerSettings.showConfirmations) {
        confirmationWatch = new ConfirmationWatch(controllerSettings.topicToken, this);
        // The confirmation watch needs the retained states too, so that its baseline holds boards
        // that went quiet.
        readRetained({confirmationWatch->stateFilter()});
        connect(confirmationWatch, &ConfirmationWatch::textChanged, this, &MainForm::confirmationChanged);
    }
    if (controllerSettings.showFleet)
        setUpFleetPage();
    if (controllerSettings.useDesiredState)
        setUpExceptionsPage();
    // Must follow every readRetained call above, since it uses the filters collected so far.
    watchRetained();
    brokerLink->connectToHost();

    // Redraws the status line each second, so a confirmation line runs out after
    // kConfirmationShownMs.
    connect(statusTimer, SIGNAL(timeout()), this, SLOT(slot_TimerEvent()));
    statusTimer->setTimerType(Qt::VeryCoarseTimer);
    statusTimer->start(1000);
}

// Every way the window can close ends here, so the slots are saved on every
// normal exit, not only through "Quit".
MainForm::~MainForm()
{
    // The widgets still exist in the destructor body, so both slots are collected from them before
    // saving.
    brokerLink->disconnectFromHost();
    collectSlot1();
    collectSlot2();
    // A failed save is only logged; the window closes all the same.
    if (!saveSettings(controllerSettings))
        qWarning() << "The slot settings could not be written to" << settingsFileName;
}

SlotWidgets MainForm::slot1Widgets() const
{
    SlotWidgets w;
    w.days = {ui.cbRTS1_Sun, ui.cbRTS1_Mon, ui.cbRTS1_Tue, ui.cbRTS1_Wed,
              ui.cbRTS1_Thu, ui.cbRTS1_Fri, ui.cbRTS1_Sat};
    w.pwrOn = ui.gbcbRTS1_PwrOn;
    w.pwrOnTime = ui.tebRTS1_PwrOn;
    w.pwrOff = ui.gbcbRTS1_PwrOff;
    w.pwrOffTime = ui.tebRTS1_PwrOff;
    return w;
}

SlotWidgets MainForm::slot2Widgets() const
{
    SlotWidgets w;
    w.days = {ui.cbRTS2_Sun, ui.cbRTS2_Mon, ui.cbRTS2_Tue, ui.cbRTS2_Wed,
              ui.cbRTS2_Thu, ui.cbRTS2_Fri, ui.cbRTS2_Sat};
    w.pwrOn = ui.gbcbRTS2_PwrOn;
    w.pwrOnTime = ui.tebRTS2_PwrOn;
    w.pwrOff = ui.gbcbRTS2_PwrOff;
    w.pwrOffTime = ui.tebRTS2_PwrOff;
    return w;
}

void MainForm::collectSlot1()
{
    controllerSettings.timeSlot1 = collectSlotWidgets(slot1Widgets());
}

void MainForm::collectSlot2()
{
    controllerSettings.timeSlot2 = collectSlotWidgets(slot2Widgets());
}

void MainForm::slot_btnSaveAndQuitClicked(bool)
{
    // Nothing is saved here: closing the window leads to the destructor, which saves.
    close();
}

void MainForm::slot_gbcbRTS1_PwrOnClicked(bool)
{
    applyEnableRule(slot1Widgets());
}

void MainForm::slot_gbcbRTS1_PwrOffClicked(bool)
{
}

void MainForm::slot_gbcbRTS2_PwrOnClicked(bool)
{
    applyEnableRule(slot2Widgets());
}

void MainForm::slot_gbcbRTS2_PwrOffClicked(bool)
{
}

// What comes back on the command topic (its own commands included) is of no
// interest to the controller; the boards' states are, when it shows
// confirmations.
void MainForm::slot_mtsTopicReceived(const QMQTT::Message &message)
{
    // The marker's own echo is consumed here. Until the marker is in, every other message counts
    // toward statesRead for the deadline note.
    if (statesMarker) {
        if (statesMarker->take(message))
            return;
        if (!statesMarker->isIn())
            ++statesRead;
    }
    // Only the first sighting of the window's own desired state starts the settle timer. Later
    // messages are still taken, so the race can see a replacement.
    if (desiredRace && message.topic() == fleet::desiredTopic(controllerSettings.topicToken)) {
        const bool wasBack = desiredRace->ownSeen();
        desiredRace->take(message.payload());
        if (!wasBack && desiredRace->ownSeen())
            desiredSettle->start();
    }
    // The form is filled from the broker's desired state once only, so later states do not
    // overwrite edits.
    if (controllerSettings.useDesiredState && !desiredShown
        && message.topic() == fleet::desiredTopic(controllerSettings.topicToken))
        showDesiredSlots(message.payload());
    if (senderView)
        senderView->take(message.topic(), message.payload());
    // The page is redrawn from the sender view, which has taken this message just above.
    if (exceptionsPage && message.topic() == fleet::desiredTopic(controllerSettings.topicToken))
        showExceptions();
    // The watch checks the topic itself and ignores anything but state topics.
    if (confirmationWatch)
        confirmationWatch->take(message.topic(), message.payload());
    // A burst of states redraws the page once, not once a message.
    if (fleetModel && !fleetModel->take(message.topic(), message.payload(), QDateTime::currentSecsSinceEpoch()).isEmpty()
        && fleetPage->isVisible() && !fleetSoon->isActive())
        fleetSoon->start();
}

void MainForm::setUpExceptionsPage()
{
    exceptionsPage = new ExceptionsPage(ui.stackedWidget);
    ui.stackedWidget->addWidget(exceptionsPage);
    new QListWidgetItem(QIcon(QStringLiteral(":/MainForm/Icon/calendar.png")), tr("Holidays"), ui.listWidget);
    connect(exceptionsPage, &ExceptionsPage::addRequested, this, [this](const halden::calendar::Exception &entry) {
        fleet::DesiredEdit edit;
        edit.addException = entry;
        publishExceptionChange(edit);
    });
    connect(exceptionsPage, &ExceptionsPage::removeRequested, this, [this](const halden::civil::Date &from) {
        fleet::DesiredEdit edit;
        edit.removeException = from;
        publishExceptionChange(edit);
    });
    connect(exceptionsPage, &ExceptionsPage::refused, this, [this](const QString &why) {
        // A refusal is shown as a final line and so stays for the shown time.
        confirmationChanged(why + tr("; nothing was sent"), true);
    });
}

// What the broker keeps: checked where a password was typed; else shown as
// it claims to be (its text made safe), and checked when it is built on.
void MainForm::showExceptions()
{
    const QString topic = controllerSettings.topicToken;
    // The view is built with the password last typed, empty when none was.
    const fleet::TopicView view = senderView->view(topic, typedKey);
    const QByteArray &payload = view.desiredPayload;
    QByteArray body;
    fleet::DesiredState state;
    // Any failure to read the payload shows the page as if nothing were retained.
    if (payload.isEmpty() || !fleet::unverifiedBody(payload, body) || !fleet::readDesiredBody(body, state)) {
        exceptionsPage->showNoDesiredState();
        return;
    }
    // verified needs a typed password; otherwise the list is shown as the payload claims.
    const bool verified = !typedKey.isEmpty() && fleet::retainedDesired(topic, view, typedKey);
    exceptionsPage->showExceptions(state.exceptions, verified);
}

void MainForm::setUpFleetPage()
{
    // The window's own topic comes first. Bad patterns and duplicates from FleetTopics are left
    // out with a log line.
    QStringList patterns{controllerSettings.topicToken};
    for (const QString &t : controllerSettings.fleetTopics) {
        const QString problem = fleet::topicPatternProblem(t);
        if (!problem.isEmpty())
            qDebug().noquote() << "FleetTopics: \"" + fleet::safeBoardText(t, 64) + "\" " + problem + "; left out";
        else if (!patterns.contains(t))
            patterns << t;
    }
    fleetModel = std::make_unique<fleet::FleetModel>(patterns);
    fleetModel->setMaxBoards(fleet::kWindowMaxBoards);
    // Only the window's own topic gets a key. fleetKey is read at each call, so a password typed
    // later reaches the model.
    fleetModel->setKeySource([this](const QString &topic) {
        return topic == controllerSettings.topicToken ? fleetKey : QByteArray();
    });
    readRetained(fleetModel->filters());
    fleetPage = new FleetPage(*fleetModel, ui.stackedWidget);
    ui.stackedWidget->addWidget(fleetPage);
    new QListWidgetItem(QIcon(QStringLiteral(":/MainForm/Icon/ControlPanel.png")), tr("Fleet"), ui.listWidget);
    fleetSoon = new QTimer(this);
    fleetSoon->setSingleShot(true);
    fleetSoon->setInterval(kFleetSoonMs);
    connect(fleetSoon, &QTimer::timeout, this, &MainForm::refreshFleet);
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::VeryCoarseTimer);
    // The periodic redraw runs only while the page is visible; turning to the page redraws it at
    // once.
    connect(timer, &QTimer::timeout, this, [this] {
        if (fleetPage->isVisible())
            refreshFleet();
    });
    timer->start(kFleetRefreshMs);
    connect(ui.stackedWidget, &QStackedWidget::currentChanged, this, [this](int index) {
        if (ui.stackedWidget->widget(index) == fleetPage)
            refreshFleet();
    });
}

void MainForm::readRetained(const QStringList &filters)
{
    // Adds filters in order, with no duplicates, for the marker to wait on.
    for (const QString &f : filters)
        if (!retainedFilters.contains(f))
            retainedFilters << f;
}

void MainForm::watchRetained()
{
    // With no reader, no marker or deadline exists and statesMarker stays null, which
    // slot_mtsTopicReceived checks.
    if (retainedFilters.isEmpty())
        return;
    statesMarker = new RetainedMarker(*brokerLink, this);
    statesDeadline = new QTimer(this);
    statesDeadline->setSingleShot(true);
    statesDeadline->setInterval(kStatesDeadlineMs);
    // Each connect, a reconnect included, starts the reading again: the counter, the marker, the
    // deadline, the note and the watch's short-view flag.
    connect(brokerLink.get(), &QMQTT::Client::connected, this, [this] {
        statesRead = 0;
        statesMarker->begin(retainedFilters);
        statesDeadline->start();
        setReadingNote(tr("Reading the boards' states..."));
        if (confirmationWatch)
            confirmationWatch->setStatesIn(false);
    });
    // The marker came back, so every retained state before it is in: the note goes and the fleet
    // is redrawn.
    connect(statesMarker, &RetainedMarker::in, this, [this] {
        statesDeadline->stop();
        setReadingNote(QString());
        if (confirmationWatch)
            confirmationWatch->setStatesIn(true);
        refreshFleet();
    });
    // The deadline does not stop the reading; its note stays until the marker is in.
    connect(statesDeadline, &QTimer::timeout, this, [this] {
        const QString late = RetainedMarker::stillSendingText(statesRead);
        qDebug().noquote() << "The broker's retained states:" << late;
        setReadingNote(late);
    });
    connect(statesMarker, &RetainedMarker::markerLost, this, [](const QString &topic) {
        qDebug().noquote() << "The broker does not hand Brimlet's marker back on" << topic
                           << "(its ACL wants \"pattern readwrite halden/marker/%c\"): the boards' states are taken as"
                              " in once none came for half a second";
    });
}

void MainForm::setReadingNote(const QString &note)
{
    // fleetPage is null unless ShowFleet=1.
    if (fleetPage)
        fleetPage->setReadingNote(note);
}

void MainForm::refreshFleet()
{
    if (fleetPage)
        fleetPage->refresh(QDateTime::currentSecsSinceEpoch());
}

void MainForm::slot_TimerEvent()
{
    showStatusLine();
}

void MainForm::confirmationChanged(const QString &text, bool final)
{
    confirmationText = text;
    confirmationFinal = final;
    // Each new line restarts the clock that decides how long a final line stays.
    confirmationShown.start();
    showStatusLine();
}

void MainForm::showDesiredSlots(const QByteArray &payload)
{
    QByteArray body;
    fleet::DesiredState state;
    // Nothing is shown unless the body parses and holds at least one slot; the signature is not
    // checked here.
    if (!fleet::unverifiedBody(payload, body) || !fleet::readDesiredBody(body, state) || (!state.slot1 && !state.slot2))
        return;
    desiredShown = true;
    QStringList shown;
    for (int slot : {1, 2}) {
        const std::optional<SlotValues> &values = slot == 1 ? state.slot1 : state.slot2;
        if (!values)
            continue;
        SlotSettings settings;
        // All seven values are overwritten, and the range checks then apply as they do to values
        // from the file.
        static_cast<SlotValues &>(settings) = *values;
        applyRangeChecks(settings);
        fillSlotWidgets(slot == 1 ? slot1Widgets() : slot2Widgets(), settings);
        shown << tr("slot %1").arg(slot);
    }
    const QString where = fleet::desiredTopic(controllerSettings.topicToken);
    qDebug().noquote() << "The form shows" << shown.join(QStringLiteral(" and ")) << "as the desired state on" << where
                       << "has them (VERSION" << state.version << ")";
    confirmationChanged(tr("The form shows %1 as the desired state on %2 has them (VERSION %3)")
                            .arg(shown.join(tr(" and ")), fleet::safeBoardText(where), QString::number(state.version)),
                        true);
}

void MainForm::desiredSettled()
{
    // desiredRace is reset below, so a second timeout gives no second verdict.
    if (!desiredRace)
        return;
    const fleet::DesiredRace::Verdict verdict = desiredRace->verdict();
    // The other state's version is read before the race is dropped.
    const qint64 other = fleet::claimedDesiredVersion(desiredRace->other());
    desiredRace.reset();
    // Any other verdict leaves the status line alone.
    if (verdict == fleet::DesiredRace::Verdict::ChangedBefore)
        confirmationChanged(tr("Conflict: another desired state (VERSION %1) came in while this one was sent; this one "
                               "replaced it without its change")
                                .arg(other),
                            true);
    else if (verdict == fleet::DesiredRace::Verdict::ReplacedAfter)
        confirmationChanged(tr("Conflict: another desired state (VERSION %1) replaced this one; the boards follow it")
                                .arg(other),
                            true);
}

namespace {
// How long the boards' answers to a command stay in the status bar.
const qint64 kConfirmationShownMs = 30000;
} // namespace

void MainForm::showStatusLine()
{
    // Up once the broker accepted the log-in, not at the TCP connect.
    const bool up = brokerLink->isSessionAccepted();
    QString text = up ? tr("Network connected") : tr("The network is disconnected");
    // The answers to the last command, while they come and for a while
    // after; a lost connection is said at once all the same.
    if (up && !confirmationText.isEmpty()
        && (!confirmationFinal || confirmationShown.elapsed() < kConfirmationShownMs))
        text = confirmationText;
    // Shown again only when it changed or went (a status tip clears it):
    // showing it anew every second repaints the window every second.
    if (statusBar()->currentMessage() != text)
        statusBar()->showMessage(text, 0);
}
