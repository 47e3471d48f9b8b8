/*
 * Reads the controller's clock through BoardClock, lets halden::BoardClockKeeper judge it against
 * the host clock, and writes a new time when the verdict asks for one. start takes a first
 * reading, then runs a coarse periodic reread and a 5 s check that compares the wall clock with
 * the monotonic clock. Every reading fills report_ and emits clockRead. A successful set stores
 * the keeper's memory as three AgentMemory notes, which the constructor restores on the next run.
 */
#include "clock_keeper.h"

#include "agent_memory.h"
#include "board_time.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

ClockKeeper::ClockKeeper(BoardClock &clock, AgentMemory *memory, Setup setup, QObject *parent)
    : QObject(parent), clock_(clock), memory_(memory), setup_(std::move(setup)), keeper_(setup_.options)
{
    if (memory_) {
        halden::BoardClockKeeper::Memory m;
        // An absent note converts to 0, so lastSet 0 means the clock was never set by this agent.
        m.lastSetUtc = memory_->note("CLOCK_SET").toLongLong();
        m.driftSkewS = memory_->note("CLOCK_DRIFT_SKEW").toDouble();
        m.driftSpanS = memory_->note("CLOCK_DRIFT_SPAN").toLongLong();
        keeper_.restore(m);
        report_.lastSet = m.lastSetUtc;
    }
    period_ = new QTimer(this);
    // Second-level accuracy is enough for the long reread period and lets the system batch
    // wake-ups.
    period_->setTimerType(Qt::VeryCoarseTimer);
    period_->setInterval(halden::BoardClockKeeper::kReadPeriodS * 1000);
    connect(period_, &QTimer::timeout, this, &ClockKeeper::readNow);
    stepCheck_ = new QTimer(this);
    stepCheck_->setInterval(kStepCheckMs);
    connect(stepCheck_, &QTimer::timeout, this, &ClockKeeper::checkHostStep);
}

const halden::ZoneRules &ClockKeeper::zone() const
{
    // Without a zone, the owned UtcRules member serves, so the returned reference lives as long as
    // this object.
    return setup_.zone ? *setup_.zone : static_cast<const halden::ZoneRules &>(utc_);
}

void ClockKeeper::start()
{
    readNow();
    period_->start();
    // The monotonic timer and wallAtCheck_ start together, so the first check compares equal
    // spans.
    monotonic_.start();
    wallAtCheck_ = QDateTime::currentMSecsSinceEpoch();
    stepCheck_->start();
}

void ClockKeeper::checkHostStep()
{
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    const qint64 mono = monotonic_.restart();
    // Wall time elapsed minus monotonic time elapsed. With 5000 ms monotonic and 12000 ms wall,
    // the jump is 7000 ms, beyond 2000, so the clock is reread.
    const qint64 jump = (wall - wallAtCheck_) - mono;
    wallAtCheck_ = wall;
    if (jump > kStepS * 1000 || jump < -kStepS * 1000) {
        qDebug().noquote() << "The host's clock stepped by" << jump / 1000 << "s; the board's clock is read again";
        readNow();
    }
}

void ClockKeeper::readNow()
{
    const qint64 now = setup_.nowUtc();
    RtcRecord rtc{};
    std::optional<int64_t> board;
    const bool read = clock_.readClock(rtc);
    if (read)
        board = halden::boardClockSeconds(rtc);
    if (!read) {
        // No library, or the controller did not answer: nothing to judge.
        report_.known = false;
        emit clockRead();
        return;
    }
    // Without a callback the answer is -1, and only 1 counts as synchronised.
    const int synced = setup_.hostSynchronised ? setup_.hostSynchronised() : -1;
    const halden::BoardClockKeeper::Verdict v =
        keeper_.read(now, board, synced == 1, zone(), setup_.firings ? setup_.firings() : std::vector<int64_t>());
    // A reset clock still reads as a date, and is shown as it reads.
    const std::optional<std::time_t> reads = halden::clockSeconds(rtc);
    report_.known = reads.has_value();
    report_.offset = reads ? qint64(*reads) - now : 0;
    report_.skew = v.skew;
    report_.reset = v.reset;
    report_.held = QString::fromStdString(v.held);
    // resetSaid_ and heldSaid_ make each condition log once when it appears, not on every reading.
    if (v.reset && !resetSaid_)
        qDebug().noquote() << "The board's clock reads" << QString::fromStdString(halden::formatClock(rtc))
                           << "(reset: before 2020 or no date)";
    resetSaid_ = v.reset;
    if (!report_.held.isEmpty() && report_.held != heldSaid_)
        qDebug().noquote() << "The board's clock is" << (v.reset ? QStringLiteral("reset") : QStringLiteral("%1 s off").arg(v.skew.value_or(0)))
                           << "and is not set:" << report_.held;
    heldSaid_ = report_.held;
    if (v.setNow) {
        // The time is taken again right before the write, so the target matches the moment the
        // bytes go in, not the start of the reading.
        const qint64 at = setup_.nowUtc();
        const RtcRecord target = halden::clockFromTime(std::time_t(keeper_.target(at, zone())));
        if (clock_.writeClock(target)) {
            keeper_.wasSet(at, zone());
            qDebug().noquote() << "The board's clock was set to" << QString::fromStdString(halden::formatClock(target))
                               << (v.reset ? "(it was reset)" : QString("(it was %1 s off)").arg(v.skew.value_or(0)));
            report_.known = true;
            // The offset is computed from the written target instead of reading the clock back.
            report_.offset = keeper_.target(at, zone()) - at;
            report_.skew = 0;
            report_.reset = false;
            report_.lastSet = at;
            remember();
        } else {
            qDebug().noquote() << "Setting the board's clock failed";
        }
    }
    emit clockRead();
}

// Each setNote saves on its own, and an unchanged value skips its write.
void ClockKeeper::remember()
{
    if (!memory_)
        return;
    const halden::BoardClockKeeper::Memory m = keeper_.memory();
    memory_->setNote("CLOCK_SET", QByteArray::number(qint64(m.lastSetUtc)));
    memory_->setNote("CLOCK_DRIFT_SKEW", QByteArray::number(m.driftSkewS, 'f', 1));
    memory_->setNote("CLOCK_DRIFT_SPAN", QByteArray::number(qint64(m.driftSpanS)));
}
