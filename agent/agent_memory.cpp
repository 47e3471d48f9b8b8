/*
 * Keeps the agent's counters and short notes in a small key=value text file. start reads the file
 * once, skipping lines it does not know or cannot parse, then raises BOOT and saves. save rebuilds
 * the whole text from memory on every change. nextSeq hands out numbers from memory and saves only
 * when a number passes the reserved ceiling. raiseFloor, setNote, setLastSignedSeq and
 * setAppliedDesired save at once; a failed save is only logged, and the values live on in memory
 * for the run.
 */
#include "agent_memory.h"

#include "platform/atomic_file.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// A state file is a few short lines; anything longer is not one.
const qint64 kMaxFileSize = 4096;

// Sets value only for a line that is exactly this key, '=' and a non-negative integer; otherwise
// value stays as it was and false comes back. For example, "SEQ=128" gives 128, while "SEQ=-1" or
// "SEQ=x" leaves the earlier value.
bool readCounter(const QByteArray &line, const char *key, qint64 &value)
{
    // The '=' in the prefix keeps key "DESIRED" from matching a "DESIRED_SUM=" line.
    const QByteArray prefix = QByteArray(key) + '=';
    if (!line.startsWith(prefix))
        return false;
    bool ok = false;
    const qint64 v = line.mid(prefix.size()).trimmed().toLongLong(&ok);
    if (!ok || v < 0)
        return false;
    value = v;
    return true;
}

// isNoteLine refuses these keys, so a note can never shadow or overwrite a counter.
const char *const kCounterKeys[] = {"BOOT", "SEQ", "SIGNED", "DESIRED", "DESIRED_SUM"};

// A note: an upper-case key that is none of the counters, a short value.
bool isNoteLine(const QByteArray &line)
{
    const int eq = line.indexOf('=');
    // An eq of -1 (no '=') or 0 (empty key) is refused, as is a value longer than kMaxNoteSize
    // bytes.
    if (eq <= 0 || line.size() - eq - 1 > AgentMemory::kMaxNoteSize)
        return false;
    const QByteArray key = line.left(eq);
    for (const char *counter : kCounterKeys)
        if (key == counter)
            return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

} // namespace

// Linear search over the few notes; an empty array when the key is absent.
QByteArray AgentMemory::note(const QByteArray &key) const
{
    for (const auto &[k, v] : notes_)
        if (k == key)
            return v;
    return {};
}

void AgentMemory::setNote(const QByteArray &key, const QByteArray &value)
{
    // The value is cut before the check, so an overlong value is shortened, not refused. A newline
    // is refused because it would split the saved line. An unchanged value skips the disk write.
    const QByteArray line = key + '=' + value.left(kMaxNoteSize);
    if (!isNoteLine(line) || value.contains('\n') || note(key) == value)
        return;
    bool found = false;
    // Every entry with this key is updated, because a file that repeats a key loads it more than
    // once.
    for (auto &[k, v] : notes_)
        if (k == key) {
            v = value.left(kMaxNoteSize);
            found = true;
        }
    if (!found)
        notes_.push_back({key, value.left(kMaxNoteSize)});
    if (!save())
        qDebug().noquote() << path_ << "cannot be saved:" << key << "is kept for this run only";
}

AgentMemory::AgentMemory(QString path) : path_(std::move(path)) {}

bool AgentMemory::start()
{
    bool ok = true;
    QFile file(path_);
    if (QFileInfo(path_).exists()) {
        const bool opened = file.open(QIODevice::ReadOnly);
        // One byte past the limit is read, so an oversized file shows as size > kMaxFileSize
        // instead of looking complete.
        const QByteArray text = opened ? file.read(kMaxFileSize + 1) : QByteArray();
        bool haveBoot = false, haveSeq = false;
        for (const QByteArray &line : text.split('\n')) {
            // readCounter stands before || so it runs on every line; the last valid line for a key
            // wins.
            haveBoot = readCounter(line, "BOOT", boot_) || haveBoot;
            haveSeq = readCounter(line, "SEQ", reserved_) || haveSeq;
            // Absent in a file of an agent that never took either: 0.
            readCounter(line, "SIGNED", signedSeq_);
            readCounter(line, "DESIRED", desiredVersion_);
            // 12 is the length of "DESIRED_SUM="; the sum is stored trimmed and cut to 64 bytes.
            if (line.startsWith("DESIRED_SUM="))
                desiredSum_ = line.mid(12).trimmed().left(64).toStdString();
            else if (isNoteLine(line))
                notes_.push_back({line.left(line.indexOf('=')), line.mid(line.indexOf('=') + 1).trimmed()});
        }
        // The counters read so far are kept even when the start is reported as failed.
        if (!opened || text.size() > kMaxFileSize || !haveBoot || !haveSeq) {
            // Counting from 0 again could repeat a number a reader has seen.
            qDebug().noquote() << path_
                               << "cannot be read; the counters begin again from the board's last reported state";
            ok = false;
        }
    } else {
        // A first start, or a file deleted: a command or desired state taken
        // before could be taken again, unless the board's last reported
        // state says how far it had gone.
        qDebug().noquote() << path_ << "is missing; the counters begin again from the board's last reported state";
    }
    // Counting resumes from the saved ceiling. With SEQ=128 on disk, the first nextSeq gives 129,
    // above any number the previous run could have handed out.
    seq_ = reserved_;
    ++boot_;
    if (!save()) {
        qDebug().noquote() << path_ << "cannot be saved; the board's counters are kept for this run only";
        ok = false;
    }
    return ok;
}

qint64 AgentMemory::nextSeq()
{
    ++seq_;
    // With reserved_ 128, number 129 reserves up to 129+63=192 and saves; numbers 130..192 then
    // need no write.
    if (seq_ > reserved_) {
        const qint64 before = reserved_;
        reserved_ = seq_ + kSeqBlock - 1;
        if (!save()) {
            // Said once per block; the number is handed out anyway.
            qDebug().noquote() << path_ << "cannot be saved after command number" << before;
        }
    }
    return seq_;
}

void AgentMemory::setLastSignedSeq(int64_t seq)
{
    signedSeq_ = seq;
    if (!save())
        qDebug().noquote() << path_ << "cannot be saved: the signed command" << seq
                           << "could be taken again after a restart";
}

bool AgentMemory::raiseFloor(qint64 lastSeq, qint64 signedSeq, qint64 desiredVersion)
{
    // Nothing is changed or saved unless at least one counter would grow; each counter only moves
    // up here.
    const bool raised = lastSeq > seq_ || signedSeq > signedSeq_ || desiredVersion > desiredVersion_;
    if (!raised)
        return false;
    if (lastSeq > seq_) {
        seq_ = lastSeq;
        // The ceiling never stays below the raised seq_, so the next nextSeq passes it and saves a
        // fresh block.
        reserved_ = std::max(reserved_, seq_);
    }
    signedSeq_ = std::max(signedSeq_, signedSeq);
    if (desiredVersion > desiredVersion_) {
        desiredVersion_ = desiredVersion;
        desiredSum_.clear(); // not known: the state under it is taken as it comes
    }
    if (!save())
        qDebug().noquote() << path_ << "cannot be saved: the counters taken from the board's state are kept for this run only";
    return true;
}

void AgentMemory::setAppliedDesired(int64_t version, const std::string &sum)
{
    desiredVersion_ = version;
    desiredSum_ = sum;
    if (!save())
        qDebug().noquote() << path_ << "cannot be saved: desired state" << version
                           << "will be applied again after a restart";
}

bool AgentMemory::save()
{
    // SEQ on disk is the reserved ceiling, not seq_. A zero counter or an empty sum is left out,
    // and start reads its absence as 0.
    std::string text = "BOOT=" + std::to_string(boot_) + "\nSEQ=" + std::to_string(reserved_) + "\n";
    if (signedSeq_ > 0)
        text += "SIGNED=" + std::to_string(signedSeq_) + "\n";
    if (desiredVersion_ > 0)
        text += "DESIRED=" + std::to_string(desiredVersion_) + "\n";
    if (!desiredSum_.empty())
        text += "DESIRED_SUM=" + desiredSum_ + "\n";
    // Empty notes are dropped, so setting a note to "" removes it from the file.
    for (const auto &[key, value] : notes_)
        if (!value.isEmpty())
            text += key.toStdString() + "=" + value.toStdString() + "\n";
    // encodeName converts the path to the local file system's encoding.
    return saveAtomically(QFile::encodeName(path_).constData(), text);
}
