#pragma once
// What the agent remembers across its runs on this board, in a small file
// beside tamsel.ini ("tamsel.state"): how often it started (BOOT) and how far
// its command counter (SEQ) may have gone. Both only grow. Saved atomically;
// the counter is saved once per block of numbers reserved ahead, not once
// per command, so a flood of commands is not a flood of disk writes. A run
// that ends early leaves the rest of its block unused.
#include <QString>
#include <QtGlobal>

class AgentMemory {
public:
    explicit AgentMemory(QString path);

    // Reads the file (a missing one is a first start) and raises BOOT, saved
    // at once. False when the file could not be read or saved (then said in
    // the diagnostic output; the counters still go on in memory).
    bool start();
    qint64 boot() const { return boot_; }
    // The next command number, above every one handed out before.
    qint64 nextSeq();

    // How many numbers a save reserves ahead.
    static constexpr qint64 kSeqBlock = 64;

private:
    bool save();

    QString path_;
    qint64 boot_ = 0;
    qint64 seq_ = 0;       // the last number handed out
    qint64 reserved_ = 0;  // numbers up to this are on disk as possibly used
};
