/*
 * Emulates the Orvel controller's 256-byte register file, with a clock computed on demand rather
 * than stored. busRead and busWrite filter by the readable and writable sets and then delegate to
 * peek and poke, which Board also calls directly. The clock is host time plus clockOffset_ plus
 * drift since driftSince_. Writing one clock byte rebuilds all six and turns them back into a new
 * offset. Setting the hold bit snapshots the clock, and releasing it applies the snapshot only if
 * it was written meanwhile. loadState restores the ROM bytes after the saved registers.
 */
#include "orvel_controller.h"

#include <cmath>
#include <cstdio>

#include <cstdlib>
#include <cstring>

namespace kmui {

namespace {

bool inRange(uint8_t reg, uint8_t first, uint8_t last) { return reg >= first && reg <= last; }

// Accepts the six bytes 0x?0-0x?5 of the blocks at 0x30, 0x40, 0x50 and 0x60: 0x45 passes, while
// 0x46 and 0x75 fail.
bool isScheduleReg(uint8_t reg)
{
    uint8_t base = reg & 0xF0;
    return (base == 0x30 || base == 0x40 || base == 0x50 || base == 0x60) && (reg & 0x0F) <= 5;
}

bool isClockReg(uint8_t reg) { return inRange(reg, 0x20, 0x25); }

} // namespace

OrvelController::OrvelController(std::function<std::time_t()> now)
    : now_(std::move(now))
{
    if (!now_)
        now_ = [] { return std::time(nullptr); };
    loadRom();
    // Factory schedules in the two blocks the library cannot write, so that
    // reading them shows something: weekdays on 07:00, off 19:00, disabled.
    const uint8_t factory[6] = {0x00, 0x3E, 7, 0, 19, 0};
    for (int i = 0; i < 6; ++i) {
        regs_[0x30 + i] = factory[i];
        regs_[0x40 + i] = factory[i];
    }
}

void OrvelController::loadRom()
{
    // Clearing all 16 bytes first means the 13-character text is followed by zeros, not by old
    // register contents.
    std::memset(regs_.data(), 0, 16);
    std::memcpy(regs_.data(), kVersionText, std::strlen(kVersionText));
    regs_[kRegFeatures] = kFeatureBitmap;
}

bool OrvelController::isReadable(uint8_t reg)
{
    return inRange(reg, 0x00, 0x0F) || reg == kRegFeatures || reg == kRegControl || isClockReg(reg)
        || isScheduleReg(reg) || reg == kRegMisc;
}

bool OrvelController::isWritable(uint8_t reg)
{
    return reg == kRegControl || isClockReg(reg) || isScheduleReg(reg) || reg == kRegMisc || reg == kRegTick;
}

uint8_t OrvelController::busRead(uint8_t reg)
{
    return isReadable(reg) ? peek(reg) : 0x00;
}

void OrvelController::busWrite(uint8_t reg, uint8_t value)
{
    // 0x81 is writable but not readable. A tick write is stored in regs_, busRead returns 0x00 for
    // it, and peek still shows it.
    if (isWritable(reg))
        poke(reg, value);
}

uint8_t OrvelController::peek(uint8_t reg) const
{
    if (isClockReg(reg)) {
        // While the hold bit is set, every clock byte comes from one snapshot, so the six reads
        // agree even as host seconds pass.
        if (regs_[kRegControl] & kControlClockHold)
            return heldClock_[reg - kRegClock];
        return runningClock()[reg - kRegClock];
    }
    return regs_[reg];
}

void OrvelController::poke(uint8_t reg, uint8_t value)
{
    if (reg == kRegControl) {
        writeControl(value);
    } else if (isClockReg(reg)) {
        // Under hold, a write changes only the snapshot. Otherwise one byte of the current reading
        // is replaced and the whole clock is reset from it: writing 30 to 0x21 at 10:15:42 gives
        // 10:30:42.
        if (regs_[kRegControl] & kControlClockHold) {
            heldClock_[reg - kRegClock] = value;
            heldClockWritten_ = true;
        } else {
            ClockBytes bytes = runningClock();
            bytes[reg - kRegClock] = value;
            setClock(bytes);
        }
    } else {
        regs_[reg] = value;
    }
}

void OrvelController::writeControl(uint8_t value)
{
    const bool wasHeld = regs_[kRegControl] & kControlClockHold;
    const bool held = value & kControlClockHold;
    // Only the rising edge takes a snapshot. Rewriting control with hold still set keeps values
    // already written under it.
    if (!wasHeld && held) {
        heldClock_ = runningClock();
        heldClockWritten_ = false;
    }
    regs_[kRegControl] = value;
    // Releasing the hold starts the clock from what was written under it;
    // without writes the clock simply kept running underneath.
    if (wasHeld && !held && heldClockWritten_) {
        setClock(heldClock_);
        heldClockWritten_ = false;
    }
}

void OrvelController::setClockDrift(double ppm)
{
    // Whatever it gained so far stays in the offset.
    const long long now = static_cast<long long>(now_());
    clockOffset_ += driftSeconds(now);
    driftSince_ = now;
    driftPpm_ = ppm > -1e5 && ppm < 1e5 ? ppm : 0;
}

long long OrvelController::driftSeconds(long long now) const
{
    if (driftPpm_ == 0)
        return 0;
    // floor rounds toward negative infinity, so a losing clock drops a whole second at once: -10
    // ppm over 1000 s is -0.01, which floors to -1.
    return static_cast<long long>(std::floor(static_cast<double>(now - driftSince_) * driftPpm_ * 1e-6));
}

OrvelController::ClockBytes OrvelController::runningClock() const
{
    const long long now = static_cast<long long>(now_());
    std::time_t t = static_cast<std::time_t>(now + clockOffset_ + driftSeconds(now));
    std::tm tm{};
    ClockBytes bytes{};
    if (!gmtime_r(&t, &tm))
        return bytes;
    int year = tm.tm_year + 1900 - 2000;
    bytes[0] = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    bytes[1] = static_cast<uint8_t>(tm.tm_min);
    bytes[2] = static_cast<uint8_t>(tm.tm_hour);
    bytes[3] = static_cast<uint8_t>(tm.tm_mday);
    bytes[4] = static_cast<uint8_t>(tm.tm_mon + 1);
    // The year byte counts from 2000 and is clamped, so 1999 reads 0 and 2300 reads 255.
    bytes[5] = static_cast<uint8_t>(year < 0 ? 0 : (year > 255 ? 255 : year));
    return bytes;
}

void OrvelController::setClock(const ClockBytes &bytes)
{
    // Out-of-range fields (month 13, second 75) roll over as timegm does.
    std::tm tm{};
    tm.tm_sec = bytes[0];
    tm.tm_min = bytes[1];
    tm.tm_hour = bytes[2];
    tm.tm_mday = bytes[3];
    tm.tm_mon = bytes[4] - 1;
    tm.tm_year = bytes[5] + 100;
    std::time_t t = timegm(&tm);
    if (t == static_cast<std::time_t>(-1))
        return;
    // The new offset makes the clock read the written time exactly now. Resetting driftSince_
    // discards earlier drift, so drift counts only from this write.
    clockOffset_ = static_cast<long long>(t) - static_cast<long long>(now_());
    driftSince_ = static_cast<long long>(now_());
}

void OrvelController::saveState(StateMap &out) const
{
    out["orvel-ae-registers"] = bytesToHex(regs_.data(), regs_.size());
    out["orvel-ae-clock-offset"] = std::to_string(clockOffset_);
    if (driftPpm_ != 0) {
        char ppm[32];
        std::snprintf(ppm, sizeof ppm, "%.3f", driftPpm_);
        out["orvel-ae-clock-drift-ppm"] = ppm;
        out["orvel-ae-clock-drift-since"] = std::to_string(driftSince_);
    }
    out["orvel-ae-held-clock"] = bytesToHex(heldClock_.data(), heldClock_.size());
    out["orvel-ae-held-clock-written"] = heldClockWritten_ ? "1" : "0";
}

void OrvelController::loadState(const StateMap &in)
{
    auto get = [&in](const char *key) -> const std::string * {
        auto it = in.find(key);
        return it == in.end() ? nullptr : &it->second;
    };
    if (auto v = get("orvel-ae-registers"))
        hexToBytes(*v, regs_.data(), regs_.size());
    if (auto v = get("orvel-ae-clock-offset")) {
        char *end = nullptr;
        long long offset = std::strtoll(v->c_str(), &end, 10);
        // A wild offset would overflow the clock arithmetic; keep the old one.
        const long long kCentury = 100LL * 366 * 24 * 3600;
        // The offset must parse completely and stay within 100 × 366 days (3,162,240,000 s) of the
        // host clock, or the current offset stays.
        if (end && *end == '\0' && !v->empty() && offset > -kCentury && offset < kCentury)
            clockOffset_ = offset;
    }
    if (auto v = get("orvel-ae-clock-drift-ppm")) {
        char *end = nullptr;
        const double ppm = std::strtod(v->c_str(), &end);
        if (end && *end == '\0' && !v->empty() && ppm > -1e5 && ppm < 1e5)
            driftPpm_ = ppm;
    }
    if (auto v = get("orvel-ae-clock-drift-since")) {
        char *end = nullptr;
        const long long since = std::strtoll(v->c_str(), &end, 10);
        if (end && *end == '\0' && !v->empty())
            driftSince_ = since;
    }
    // A drift saved without its start counts from load time. A start of 0 would add the drift of
    // every second since 1970 at once.
    if (driftPpm_ != 0 && driftSince_ == 0)
        driftSince_ = static_cast<long long>(now_());
    if (auto v = get("orvel-ae-held-clock"))
        hexToBytes(*v, heldClock_.data(), heldClock_.size());
    if (auto v = get("orvel-ae-held-clock-written"))
        heldClockWritten_ = *v == "1";
    // Version text and feature bitmap are the controller's ROM, not state.
    loadRom();
}

} // namespace kmui
