/*
 * Stands between the command targets and the controller's store, turning hours given in a zone
 * into registers compiled for the board's clock. chosen_ holds a zone for a slot's next write
 * only, and writeSchedule() consumes it. planned_ holds each planned slot's given hours, rules,
 * last compilation and last write; the given hours are also kept as notes in the agent memory.
 * restore() rebuilds planned_ from those notes at start. After that, replan() and nextReplan()
 * drive the recompiling, and readSchedule() maps the registers back to the given hours.
 */
#include "slot_planner.h"

#include "agent_memory.h"
#include "desired_exceptions.h"
#include "zone_rules_qt.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

#include <algorithm>

namespace {

namespace slot = halden::slot;

const QByteArray kExceptionsNote = "EXCEPTIONS";

// Slot 1's note is kept under "SLOT1_WALL".
QByteArray noteKey(int n)
{
    return "SLOT" + QByteArray::number(n) + "_WALL";
}

// "62,1,7,30,1,19,0 Europe/Berlin": the seven values in wire order, the zone.
QByteArray noteOf(const halden::SlotValues &v, const QString &zone)
{
    QByteArray text;
    for (const slot::Field f : slot::kFields)
        text += (text.isEmpty() ? "" : ",") + QByteArray::number(slot::value(v, f));
    return text + ' ' + zone.toUtf8();
}

bool readNote(const QByteArray &note, halden::SlotValues &v, QString &zone)
{
    const int space = note.indexOf(' ');
    // The note is refused when there is no space or when the space comes first, leaving no
    // numbers.
    if (space <= 0)
        return false;
    const QList<QByteArray> numbers = note.left(space).split(',');
    if (numbers.size() != int(std::size(slot::kFields)))
        return false;
    for (int i = 0; i < numbers.size(); ++i) {
        bool ok = false;
        const int n = numbers[i].toInt(&ok);
        // Each value must be a number from 0 to 65535; one bad value refuses the whole note, and
        // restore() then drops the partly filled values.
        if (!ok || n < 0 || n > 0xFFFF)
            return false;
        slot::set(v, slot::kFields[i], n);
    }
    zone = QString::fromUtf8(note.mid(space + 1));
    // A note with no zone after the space is refused.
    return !zone.isEmpty();
}

} // namespace

SlotPlanner::SlotPlanner(ScheduleStore &controller, AgentMemory *memory, std::function<qint64()> nowUtc)
    : controller_(controller), memory_(memory), nowUtc_(std::move(nowUtc))
{
}

std::shared_ptr<const halden::ZoneRules> SlotPlanner::rules(const QString &zone)
{
    return halden::sharedZoneRules(zone);
}

bool SlotPlanner::setBoardZone(const QString &zone)
{
    boardZone_.clear();
    // An empty name clears the zone and counts as success; an unknown name also leaves no zone in
    // force but returns false.
    if (zone.isEmpty() || !rules(zone))
        return zone.isEmpty();
    boardZone_ = zone;
    return true;
}

bool SlotPlanner::chooseZone(int slot, const std::string &name)
{
    const QString zone = QString::fromStdString(name);
    // An empty name is stored too; at the next write it means the board's zone, not "no zone".
    if (!zone.isEmpty() && !rules(zone))
        return false;
    chosen_[slot] = zone;
    return true;
}

int32_t SlotPlanner::writeSchedule(int n, const ScheduleRecord &record)
{
    QString zone = boardZone_;
    const auto choice = chosen_.find(n);
    if (choice != chosen_.end()) {
        if (!choice->second.isEmpty())
            zone = choice->second;
        // The choice is used up by this write whether or not it named a zone.
        chosen_.erase(choice);
    }
    if (zone.isEmpty()) {
        // Hours as given: the slot is no longer planned.
        if (planned_.erase(n) && memory_)
            memory_->setNote(noteKey(n), QByteArray());
        return controller_.writeSchedule(n, record);
    }
    Slot s;
    s.zone = zone;
    s.rules = rules(zone);
    s.intent = slot::values(record);
    // The new plan replaces the old one, including its last write, so it is always written (always
    // is true) rather than compared.
    Slot &kept = planned_[n] = s;
    // The hours are kept before the write, so a board whose write fails still plans them after a
    // restart.
    keep(n);
    return compileAndWrite(n, kept, true);
}

int32_t SlotPlanner::compileAndWrite(int n, Slot &s, bool always)
{
    const qint64 now = nowUtc_();
    // Before the board's clock is first read, its offset is taken as the
    // frame it should keep; the reading that follows plans again.
    const halden::wall::BoardClock board =
        clock_ ? *clock_ : halden::wall::BoardClock{s.rules->standardOffsetAt(now), 0};
    s.compiled = halden::wall::compileSlot(s.intent, *s.rules, now, board, exceptions_, n);
    // Only replan() passes always as false: it skips the controller when the compiled registers
    // equal what was last taken.
    if (!always && s.written && slot::same(*s.written, s.compiled.record))
        return ORVL_OK;
    const int32_t status = controller_.writeSchedule(n, s.compiled.record);
    if (status == ORVL_OK)
        s.written = s.compiled.record;
    else
        s.written.reset();
    return status;
}

void SlotPlanner::keep(int n)
{
    if (!memory_)
        return;
    const auto found = planned_.find(n);
    memory_->setNote(noteKey(n), found == planned_.end() ? QByteArray() : noteOf(found->second.intent, found->second.zone));
}

bool SlotPlanner::readSchedule(int n, ScheduleRecord &record)
{
    if (!controller_.readSchedule(n, record))
        return false;
    const auto found = planned_.find(n);
    // The hours given are shown only while the controller holds exactly the last write; registers
    // changed by anything else read as they are.
    if (found == planned_.end() || !found->second.written || !slot::same(*found->second.written, record))
        return true;
    // Hours in another zone than a pending write's are not what it asks for.
    const auto choice = chosen_.find(n);
    if (choice != chosen_.end() && (choice->second.isEmpty() ? boardZone_ : choice->second) != found->second.zone)
        return true;
    // A planned slot reads back as its given hours, not as the registers compiled for its next
    // firing.
    record = slot::record(found->second.intent);
    return true;
}

void SlotPlanner::chooseExceptions(const halden::calendar::Exceptions &list)
{
    if (memory_) {
        const QByteArray kept = list.empty() ? QByteArray()
                                             : QJsonDocument(fleet::exceptionsJson(list)).toJson(QJsonDocument::Compact);
        // An empty list is kept as an empty note, and the note is written only when it changes.
        if (memory_->note(kExceptionsNote) != kept)
            memory_->setNote(kExceptionsNote, kept);
    }
    exceptions_ = list;
}

void SlotPlanner::restore()
{
    if (!memory_)
        return;
    const QByteArray kept = memory_->note(kExceptionsNote);
    if (!kept.isEmpty()) {
        QString why;
        if (!fleet::readExceptions(QJsonDocument::fromJson(kept).array(), exceptions_, &why))
            qDebug().noquote() << "The exceptions kept in the state file cannot be followed (" + why
                                      + "); the weekly hours hold until the desired state comes again";
    }
    // Only slots 1 and 2 are restored.
    for (int n : {1, 2}) {
        Slot s;
        if (!readNote(memory_->note(noteKey(n)), s.intent, s.zone))
            continue;
        s.rules = rules(s.zone);
        if (!s.rules) {
            qDebug().noquote() << "Slot" << n << "was kept in the zone" << s.zone
                               << "which this machine does not know; its registers stay as they are";
            continue;
        }
        // What the controller holds now is what the last run wrote, or not.
        ScheduleRecord held{};
        // When the read fails, nothing counts as written, so the first replan() writes the slot.
        // When it succeeds, replan() writes only if the fresh compilation differs from what the
        // board holds.
        if (controller_.readSchedule(n, held))
            s.written = held;
        planned_[n] = s;
    }
}

std::vector<int> SlotPlanner::replan()
{
    std::vector<int> written;
    for (auto &[n, s] : planned_) {
        const std::optional<ScheduleRecord> before = s.written;
        // A slot is listed only when its write succeeded and changed the registers; a skipped
        // write leaves before equal to written.
        if (compileAndWrite(n, s, false) == ORVL_OK && (!before || !slot::same(*before, *s.written)))
            written.push_back(n);
        else if (!s.written)
            qDebug().noquote() << "Writing time slot" << n << "for its next firing failed; it is tried again";
    }
    return written;
}

qint64 SlotPlanner::nextReplan() const
{
    // 0 means nothing is planned; otherwise the earliest validUntil wins, so slots valid until 900
    // and 1000 give 900.
    qint64 next = 0;
    for (const auto &[n, s] : planned_)
        if (next == 0 || s.compiled.validUntil < next)
            next = s.compiled.validUntil;
    return next;
}

std::vector<int64_t> SlotPlanner::upcomingFirings() const
{
    std::vector<int64_t> firings;
    for (const auto &[n, s] : planned_) {
        if (s.compiled.nextOn)
            firings.push_back(*s.compiled.nextOn);
        if (s.compiled.nextOff)
            firings.push_back(*s.compiled.nextOff);
    }
    return firings;
}

SlotPlanner::Plan SlotPlanner::plan(int n) const
{
    Plan p;
    const auto found = planned_.find(n);
    if (found == planned_.end())
        return p;
    p.zone = found->second.zone;
    p.intent = slot::record(found->second.intent);
    p.registers = found->second.compiled.record;
    // True while the controller holds the last write; it becomes false after a failed write.
    p.written = found->second.written.has_value();
    p.compiled = found->second.compiled;
    return p;
}
