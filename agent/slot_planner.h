#pragma once
// Wall-clock slots. Where a zone is in force (TimeZone in tamsel.ini, or a
// desired state's TZ for the slots it sets), the hours a slot is given mean
// local time there, and the controller is given each register for its own
// next firing instead, compiled by the rules of time for the board's clock as
// it reads; the planner compiles again whenever the board's clock is read
// anew and by each plan's "valid until", writing only registers that change.
// Seen through it, a planned slot reads as the hours it was given while the
// controller holds what was compiled for them. Without a zone, hours go to
// the controller as given. The hours given are kept in the agent's state
// file, so a board that starts again plans on.
#include "command_targets.h"
#include "wall_clock.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AgentMemory;

class SlotPlanner : public ScheduleStore, public ZoneChoice {
public:
    SlotPlanner(ScheduleStore &controller, AgentMemory *memory, std::function<qint64()> nowUtc);

    // The TimeZone key; false (and nothing in force) for a name this machine
    // does not know.
    bool setBoardZone(const QString &zone);
    QString boardZone() const { return boardZone_; }
    bool chooseZone(int slot, const std::string &zone) override;
    void forgetChoice(int slot) override { chosen_.erase(slot); }
    // Kept in the state file, so that a board that starts before the broker
    // answers still writes its registers by them; they take effect at the
    // next write or replan().
    void chooseExceptions(const halden::calendar::Exceptions &list) override;
    const halden::calendar::Exceptions &exceptions() const { return exceptions_; }
    // The controller's clock against UTC, as last read (nothing: unknown).
    void setBoardClock(const std::optional<halden::wall::BoardClock> &clock) { clock_ = clock; }

    bool canWriteSchedule(int slot) const override { return controller_.canWriteSchedule(slot); }
    int32_t writeSchedule(int slot, const ScheduleRecord &record) override;
    bool readSchedule(int slot, ScheduleRecord &record) override;

    // The kept hours of the last run, planned again (call once at start).
    void restore();
    // Compiles every planned slot again and writes what changed; the slots
    // written.
    std::vector<int> replan();
    // When to compile again (UTC seconds); 0 when nothing is planned.
    qint64 nextReplan() const;
    // The firings (UTC) the registers serve, for the clock's keeper.
    std::vector<int64_t> upcomingFirings() const;

    struct Plan {
        QString zone;                       // "" when the slot is not planned
        ScheduleRecord intent{};            // the hours given
        ScheduleRecord registers{};         // as compiled
        bool written = false;               // the controller took them
        halden::wall::Compiled compiled;
    };
    Plan plan(int slot) const;
    // The rules of a zone name (looked up once a process), or null.
    static std::shared_ptr<const halden::ZoneRules> rules(const QString &zone);

private:
    struct Slot {
        QString zone;
        std::shared_ptr<const halden::ZoneRules> rules;
        halden::SlotValues intent;
        halden::wall::Compiled compiled;
        std::optional<ScheduleRecord> written;  // what the controller took last
    };
    int32_t compileAndWrite(int slot, Slot &s, bool always);
    void keep(int slot);

    ScheduleStore &controller_;
    AgentMemory *memory_;
    std::function<qint64()> nowUtc_;
    QString boardZone_;
    std::map<int, QString> chosen_;     // zone for a slot's next write
    std::map<int, Slot> planned_;
    std::optional<halden::wall::BoardClock> clock_;
    halden::calendar::Exceptions exceptions_;
};
