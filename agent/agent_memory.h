#pragma once
// What the agent remembers across its runs on this board, in a small file
// beside tamsel.ini ("tamsel.state"): how often it started (BOOT) and how far
// its command counter (SEQ) may have gone; the last signed command's SEQ it
// took (SIGNED) and the last desired state's VERSION it applied (DESIRED).
// All only grow. Saved atomically; the counter is saved once per block of
// numbers reserved ahead, not once per command, so a flood of commands is not
// a flood of disk writes. A run that ends early leaves the rest of its block
// unused. SIGNED and DESIRED are saved as they change.
#include "command_targets.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

class AgentMemory : public TakenCounters {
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

    int64_t lastSignedSeq() const override { return signedSeq_; }
    void setLastSignedSeq(int64_t seq) override;
    int64_t appliedDesiredVersion() const override { return desiredVersion_; }
    void setAppliedDesired(int64_t version, const std::string &sum) override;
    std::string appliedDesiredSum() const override { return desiredSum_; }

    // The board's own last reported state (verified, this machine's) is
    // ahead of the file: the file was lost or put back. Its counters are the
    // floor from now on; true when anything was raised.
    bool raiseFloor(qint64 lastSeq, qint64 signedSeq, qint64 desiredVersion);

    // Short notes kept for other parts of the agent (a slot's wall-clock
    // hours, what it knows of the board's clock), one line each, saved as
    // they change: "" when absent. Keys are upper-case words.
    QByteArray note(const QByteArray &key) const;
    void setNote(const QByteArray &key, const QByteArray &value);
    static constexpr int kMaxNoteSize = 200;

private:
    bool save();
    qint64 signedSeq_ = 0;
    qint64 desiredVersion_ = 0;
    std::string desiredSum_;
    std::vector<std::pair<QByteArray, QByteArray>> notes_;

    QString path_;
    qint64 boot_ = 0;
    qint64 seq_ = 0;       // the last number handed out
    qint64 reserved_ = 0;  // numbers up to this are on disk as possibly used
};
