#pragma once
// The controller's clock, measured against the host's and kept right: its
// skew from the frame it should keep (UTC, or the zone's standard time), a
// clock that was reset (a flat battery puts it back to 2000), when to set it
// and how fast it drifts, so that registers written for days ahead allow
// for it. Plain C++: the agent and the simulated year use the same rules.
#include "wall_clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halden {

class BoardClockKeeper {
public:
    // A minute is what a register resolves; 2 s keeps every firing well
    // inside its minute between readings ten minutes apart, and is far above
    // what reading a clock of whole seconds over a bus can tell.
    static constexpr int kSetThresholdS = 2;
    // Never set this close before a register's firing (plus the skew): a
    // step across HH:MM:00 would skip the firing.
    static constexpr int kQuietAroundFiringS = 60;
    // How often the agent reads the controller's clock.
    static constexpr int kReadPeriodS = 600;
    // A clock before this reads as reset, not as skewed.
    static constexpr int kEarliestYear = 2020;
    // A drift estimate needs a span this long behind it (one second of
    // reading error in an hour is 280 ppm).
    static constexpr int64_t kMinDriftSpanS = 3600;

    struct Options {
        bool sync = false;        // SyncBoardClock=1
        bool hostTrusted = false; // HostClockTrusted=1: where the host cannot tell
        wall::BoardFrame frame = wall::BoardFrame::Standard;
    };

    // What a reading says and what to do about it.
    struct Verdict {
        bool reset = false;              // before kEarliestYear or no date
        std::optional<int64_t> skew;     // board - (UTC + frame), seconds
        bool setNow = false;             // write the frame's time now
        std::string held;                // why a needed set waits, or ""
    };

    // What the keeper remembers between runs (the agent's state file).
    // The drift is the skew gathered over the spans between our sets,
    // divided by their length: whole-second readings average out.
    struct Memory {
        int64_t lastSetUtc = 0;    // 0: never set by us
        double driftSkewS = 0;     // skew gathered over the closed spans
        int64_t driftSpanS = 0;    // their length
    };
    // Older spans count for less: past this, both halve.
    static constexpr int64_t kDriftMemoryS = 30 * 24 * 3600;

    BoardClockKeeper() = default;
    explicit BoardClockKeeper(Options options) : options_(options) {}
    const Options &options() const { return options_; }
    void setOptions(const Options &options) { options_ = options; }
    Memory memory() const { return memory_; }
    void restore(const Memory &memory) { memory_ = memory; }

    // A reading of the controller's clock (seconds, as its calendar counts
    // them; nothing when it does not parse) at host time `utc`, and the
    // register firings (UTC) coming up.
    Verdict read(int64_t utc, std::optional<int64_t> boardSeconds, bool hostSynced, const ZoneRules &zone,
                 const std::vector<int64_t> &firings);
    // The clock was written with the frame's time at `utc`.
    void wasSet(int64_t utc, const ZoneRules &zone);
    // Parts per million the controller's clock gains (negative: loses).
    double driftPpm() const { return driftPpm_; }

    // The board's clock as the compiler needs it: offset from UTC now and
    // its drift (nothing known before a first reading).
    std::optional<wall::BoardClock> boardClock() const { return boardClock_; }
    // The clock the controller should be set to at `utc`, as seconds.
    int64_t target(int64_t utc, const ZoneRules &zone) const;

private:
    Options options_;
    Memory memory_;
    std::optional<wall::BoardClock> boardClock_;
    std::optional<int64_t> lastSkew_;
    double driftPpm_ = 0;
};

// "2026-12-09 21:30:15" as the controller keeps it -> seconds; nothing when
// it is no date or before the keeper's earliest year.
std::optional<int64_t> boardClockSeconds(const RtcRecord &clock);

} // namespace halden
