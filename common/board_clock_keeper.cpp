#include "board_clock_keeper.h"

#include "board_time.h"
#include "civil_time.h"

#include <cmath>
#include <cstdlib>

namespace halden {

std::optional<int64_t> boardClockSeconds(const RtcRecord &clock)
{
    const std::optional<std::time_t> seconds = clockSeconds(clock);
    if (!seconds || civil::split(int64_t(*seconds)).date.year < BoardClockKeeper::kEarliestYear)
        return std::nullopt;
    return int64_t(*seconds);
}

int64_t BoardClockKeeper::target(int64_t utc, const ZoneRules &zone) const
{
    return utc + wall::frameOffset(options_.frame, zone, utc);
}

BoardClockKeeper::Verdict BoardClockKeeper::read(int64_t utc, std::optional<int64_t> boardSeconds, bool hostSynced,
                                                 const ZoneRules &zone, const std::vector<int64_t> &firings)
{
    Verdict v;
    if (!boardSeconds) {
        v.reset = true;
        boardClock_.reset();
    } else {
        const int64_t skew = *boardSeconds - target(utc, zone);
        v.skew = skew;
        // The drift from every span since we first set it, this open one too.
        if (memory_.lastSetUtc > 0) {
            const double skewS = memory_.driftSkewS + double(skew);
            const int64_t spanS = memory_.driftSpanS + (utc - memory_.lastSetUtc);
            if (spanS >= kMinDriftSpanS)
                driftPpm_ = skewS / double(spanS) * 1e6;
        }
        boardClock_ = wall::BoardClock{*boardSeconds - utc, driftPpm_};
        lastSkew_ = skew;
    }
    const bool needed = v.reset || std::llabs(*v.skew) >= kSetThresholdS;
    if (!needed || !options_.sync)
        return v;
    if (!hostSynced && !options_.hostTrusted) {
        v.held = "the host's clock is not synchronised";
        return v;
    }
    // Only a firing still to come can be skipped or doubled by a step: one
    // the clock may reach again after a step back has already done its work.
    const int64_t reach = kQuietAroundFiringS + std::llabs(v.skew.value_or(0));
    for (int64_t f : firings)
        if (f >= utc && f - utc < reach) {
            v.held = "a register fires within a minute";
            return v;
        }
    v.setNow = true;
    return v;
}

void BoardClockKeeper::wasSet(int64_t utc, const ZoneRules &zone)
{
    // The span that ends here is closed with the skew last read in it.
    if (memory_.lastSetUtc > 0 && lastSkew_) {
        // A reading is whole seconds: the first one at the threshold comes
        // half a second, on average, after the clock got there.
        memory_.driftSkewS += double(*lastSkew_) - (*lastSkew_ > 0 ? 0.5 : *lastSkew_ < 0 ? -0.5 : 0.0);
        memory_.driftSpanS += utc - memory_.lastSetUtc;
        if (memory_.driftSpanS > kDriftMemoryS) {
            memory_.driftSkewS /= 2;
            memory_.driftSpanS /= 2;
        }
    }
    memory_.lastSetUtc = utc;
    boardClock_ = wall::BoardClock{target(utc, zone) - utc, driftPpm_};
    lastSkew_ = 0;
}

} // namespace halden
