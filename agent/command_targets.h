#pragma once
// What an accepted command acts on, as three small interfaces so that the
// command logic can be exercised without the library, the window or a port.
#include "orvel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halden::calendar {
struct Exception;
}

// The controller's schedules 3 and 4, which hold remote time slots 1 and 2.
class ScheduleStore {
public:
    virtual ~ScheduleStore() = default;
    // False when the library is unusable or lacks the setter for this slot.
    virtual bool canWriteSchedule(int slot) const = 0;
    // The library's status: ORVL_OK when the controller took the record.
    virtual int32_t writeSchedule(int slot, const ScheduleRecord &record) = 0;
    // What the controller holds now; false when it could not be read (the
    // record then holds what came back, all zero before the first byte).
    virtual bool readSchedule(int slot, ScheduleRecord &record) = 0;
};

// The status window's widgets of one slot.
class ScheduleDisplay {
public:
    virtual ~ScheduleDisplay() = default;
    virtual void showSchedule(int slot, ScheduleRecord record) = 0;
    // The slot's record is not known (the controller could not be read):
    // no values are shown for it until the next showSchedule.
    virtual void showUnknown(int slot) = 0;
};

// The controller's clock.
class BoardClock {
public:
    virtual ~BoardClock() = default;
    // False when it could not be read.
    virtual bool readClock(RtcRecord &clock) = 0;
    // Sets it (the library holds the clock while the bytes go in); false
    // when the controller did not take it.
    virtual bool writeClock(const RtcRecord &clock) = 0;
};

// Where a slot's hours are wall-clock time: the zone the next write of a
// slot means (a desired state's TZ), an IANA name; "" for the board's own.
// False for a name this machine does not know.
class ZoneChoice {
public:
    virtual ~ZoneChoice() = default;
    virtual bool chooseZone(int slot, const std::string &zone) = 0;
    // No write followed the choice (the slot held it already).
    virtual void forgetChoice(int slot) = 0;
    // The holidays, closures and special hours of a desired state, for every
    // slot whose hours are wall-clock time (none: the weekly hours alone).
    virtual void chooseExceptions(const std::vector<halden::calendar::Exception> &) {}
};

// The EDID emulator's serial port.
class EdidSender {
public:
    virtual ~EdidSender() = default;
    virtual bool edidPortOpen() const = 0;
    virtual void sendEdidReenumeration() = 0;
};

// What the agent remembers of the signed messages it took, so that none is
// taken twice: the last signed command's SEQ (kept before it acts, so a
// crash cannot let it run twice) and the last desired state's VERSION
// applied (kept after the write, so a crash applies it again, which changes
// nothing). Across runs only where the agent keeps its state file.
class TakenCounters {
public:
    virtual ~TakenCounters() = default;
    virtual int64_t lastSignedSeq() const = 0;
    virtual void setLastSignedSeq(int64_t seq) = 0;
    virtual int64_t appliedDesiredVersion() const = 0;
    // With the applied state's fingerprint (fleet::desiredSum): the same
    // VERSION with other content is told apart from the state taken.
    virtual void setAppliedDesired(int64_t version, const std::string &sum) = 0;
    virtual std::string appliedDesiredSum() const = 0;
};

// The same for an agent that keeps no state file: for this run only.
class CountersOfThisRun : public TakenCounters {
public:
    int64_t lastSignedSeq() const override { return seq_; }
    void setLastSignedSeq(int64_t seq) override { seq_ = seq; }
    int64_t appliedDesiredVersion() const override { return version_; }
    void setAppliedDesired(int64_t version, const std::string &sum) override
    {
        version_ = version;
        sum_ = sum;
    }
    std::string appliedDesiredSum() const override { return sum_; }

private:
    int64_t seq_ = 0, version_ = 0;
    std::string sum_;
};
