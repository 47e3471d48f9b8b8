#pragma once
// The controller's clock, read at start, every ten minutes, after the agent
// writes to the controller and after the host's clock steps (NTP after a
// boot; Qt's timers do not notice one, so the wall clock is compared with
// the monotonic one every few seconds); its skew against the frame it should
// keep, a reset, and (SyncBoardClock=1) a set where the rules allow one.
#include "board_clock_keeper.h"
#include "command_targets.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AgentMemory;
class QTimer;

class ClockKeeper : public QObject {
    Q_OBJECT
public:
    struct Setup {
        halden::BoardClockKeeper::Options options;
        // The zone whose standard time is the frame (null: UTC).
        std::shared_ptr<const halden::ZoneRules> zone;
        std::function<qint64()> nowUtc;        // the host's clock, seconds
        std::function<int()> hostSynchronised; // 1, 0, -1 (cannot tell)
        std::function<std::vector<int64_t>()> firings; // coming register firings, UTC
    };
    ClockKeeper(BoardClock &clock, AgentMemory *memory, Setup setup, QObject *parent = nullptr);

    // The first reading, then the timers.
    void start();
    // Reads the clock now (and sets it where the rules say).
    void readNow();

    std::optional<halden::wall::BoardClock> boardClock() const { return keeper_.boardClock(); }
    struct Report {
        bool known = false;          // a clock was read
        qint64 offset = 0;           // board - host, seconds
        std::optional<qint64> skew;  // against the frame
        bool reset = false;
        qint64 lastSet = 0;          // UTC seconds; 0: never by this agent
        QString held;                // why a needed set waits
    };
    Report report() const { return report_; }

    static constexpr int kStepCheckMs = 5000;
    // A jump of the host's clock beyond this between two checks is a step.
    static constexpr int kStepS = 2;

signals:
    // After every reading (and set).
    void clockRead();

private slots:
    void checkHostStep();

private:
    void remember();
    const halden::ZoneRules &zone() const;

    BoardClock &clock_;
    AgentMemory *memory_;
    Setup setup_;
    halden::BoardClockKeeper keeper_;
    halden::UtcRules utc_;
    Report report_;
    QTimer *period_ = nullptr;
    QTimer *stepCheck_ = nullptr;
    QElapsedTimer monotonic_;
    qint64 wallAtCheck_ = 0;
    bool resetSaid_ = false;
    QString heldSaid_;
};
