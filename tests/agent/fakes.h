#pragma once
// Stand-ins for the controller library, the window and the EDID port, each
// recording what the command handler asked of it.
#include "command_targets.h"

#include <map>
#include <vector>

struct ScheduleWrite {
    int slot;
    ScheduleRecord record;
};

class FakeScheduleStore : public ScheduleStore {
public:
    bool available = true;
    bool canWriteSchedule(int) const override { return available; }
    bool writeWorks = true;
    ScheduleRecord held{};  // what readSchedule gives, for a slot not in heldBySlot
    std::map<int, ScheduleRecord> heldBySlot; // a slot's record, once set or written
    bool readWorks = true;
    int32_t writeStatusOnFailure = ORVL_ERR_TIMEOUT;
    int32_t writeSchedule(int slot, const ScheduleRecord &record) override
    {
        writes.push_back({slot, record});
        if (writeWorks)
            heldBySlot[slot] = record;
        return writeWorks ? ORVL_OK : writeStatusOnFailure;
    }
    bool readSchedule(int slot, ScheduleRecord &record) override
    {
        const auto it = heldBySlot.find(slot);
        record = it != heldBySlot.end() ? it->second : held;
        ++reads;
        return readWorks;
    }
    int reads = 0;
    std::vector<ScheduleWrite> writes;
};

class FakeScheduleDisplay : public ScheduleDisplay {
public:
    void showSchedule(int slot, ScheduleRecord record) override { shown.push_back({slot, record}); }
    void showUnknown(int slot) override { unknown.push_back(slot); }
    std::vector<ScheduleWrite> shown;
    std::vector<int> unknown;
};

class FakeEdidSender : public EdidSender {
public:
    bool open = true;
    bool edidPortOpen() const override { return open; }
    void sendEdidReenumeration() override { ++sequences; }
    int sequences = 0;
};

inline bool operator==(const ScheduleRecord &a, const ScheduleRecord &b)
{
    return a.onHour == b.onHour && a.onMinute == b.onMinute && a.offHour == b.offHour &&
           a.offMinute == b.offMinute && a.enableFlags == b.enableFlags && a.activeDays == b.activeDays;
}
