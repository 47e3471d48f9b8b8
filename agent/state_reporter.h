#pragma once
// The board's reported state: what the agent holds and did last, published
// retained on <TopicToken>/state/<BoardName> after every connection and
// every command it handles, with an offline will on the same topic. The
// agent also listens there: a late will of its own earlier run (or of this
// run's dropped connection) is answered by the online state again, and a
// state from another machine under the same name is said once in the
// diagnostic output.
#include "agent_memory.h"
#include "board_state.h"
#include "command_handler.h"
#include "command_targets.h"

#include <QObject>
#include <QString>

class ClockKeeper;
class SlotPlanner;
class QTimer;
namespace QMQTT {
class Client;
class Message;
} // namespace QMQTT

class StateReporter : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString topicToken;
        QString board;
        QString host;   // fleet::hostTag of this machine
        qint64 boot = 0;
        // The key commands are signed with: every state published is signed
        // with it (none: unsigned, and no reader takes it as the board's word).
        QByteArray key;
    };
    // Sets the will on the link: call before its first connection.
    StateReporter(QMQTT::Client &link, AgentMemory &memory, ScheduleStore &store,
                  const Setup &setup, QObject *parent = nullptr);

    QString stateTopic() const { return topic_; }
    // The window's "Yes"/"No" for the library and the EDID emulator.
    void setAvailability(bool orvel, bool edid);
    // The EDID emulator's port as tamsel.ini names it (empty: none); a
    // device path, kept short in the state whatever the file says.
    void setEdidPort(const QString &port) { state_.edidPort = port.left(kMaxPortName); }
    static constexpr int kMaxPortName = 64;
    // A slot as read from the controller (at start, or after a write).
    void setSlot(int slot, const fleet::SlotState &state);
    // What the board took of desired states and signed commands; in the
    // next state published.
    void setCounters(bool followsDesired, qint64 desiredVersion, qint64 signedSeq);
    // After the command handler ended a command; id: its fleet::commandId.
    void commandHandled(const HandledCommand &handled, const QString &id);
    // A message on stateTopic(). The board's own earlier state (verified,
    // this machine's) sets the floor of its counters where the state file
    // is behind it.
    void stateMessage(const QMQTT::Message &message);
    // At Quit, before the link disconnects (which suppresses the will).
    void goOffline();

    const fleet::BoardState &state() const { return state_; }

    // Where the agent keeps the board's clock and plans wall-clock slots:
    // the clock as last read comes from the keeper (not one reading of its
    // own), NEXT gives planned slots' moments as local times, and with
    // reportClock the state says the zone and the clock's skew.
    void setTimeKeeping(const ClockKeeper *keeper, SlotPlanner *planner, bool reportClock);
    // Something it reports changed (the clock was read, a slot was planned
    // again): the state goes out soon.
    void refresh() { publishSoon(); }

private slots:
    void onConnected();
    void setWill();
    void publishNow();

private:
    void publishSoon();
    QByteArray signedText(const QByteArray &text) const;
    QByteArray offlineState(bool lost) const;
    QString sleepingUntil() const;

    QMQTT::Client &link_;
    AgentMemory &memory_;
    ScheduleStore &store_;
    QString topic_;
    QByteArray key_;
    fleet::BoardState state_;
    const ClockKeeper *keeper_ = nullptr;
    SlotPlanner *planner_ = nullptr;
    bool reportClock_ = false;
    bool offline_ = false;
    qint64 lastPublished_ = 0;  // when the state (and its CLOCK) last went out
    QTimer *soon_ = nullptr;
};
