/*
 * Emulates many alike boards with one real command handler and one shared schedule store. The
 * constructor names the boards and seeds common_, the state fields all boards share. take() hands
 * a command payload to the handler once and, when it is answered, records the result in common_
 * and bumps every board's SEQ. statePayload() then builds each board's state from common_, the
 * stored schedules and the given time, signing it when a key was derived.
 */
#include "emulated_fleet.h"

#include "board_time.h"
#include "command_handler.h"
#include "command_result.h"
#include "command_targets.h"
#include "signed_envelope.h"
#include "signed_state.h"
#include "slot_fields.h"
#include "state_topic.h"

#include <QDateTime>

namespace halden::bench {

// The controller, window and port of every board: one, as they are alike.
class EmulatedFleet::Targets : public ScheduleStore, public ScheduleDisplay, public EdidSender {
public:
    // Slot 1 starts with a fixed on-and-off schedule and slot 2 empty; slots are numbered 1 and 2,
    // hence the index slot - 1.
    ScheduleRecord records[2] = {halden::slot::record(halden::slot::bothOn(0x3E, 7, 30, 18, 0)), ScheduleRecord{}};

    bool canWriteSchedule(int) const override { return true; }
    // Every write is accepted and kept, so a later readSchedule and every state report show it.
    int32_t writeSchedule(int slot, const ScheduleRecord &record) override
    {
        records[slot - 1] = record;
        return ORVL_OK;
    }
    bool readSchedule(int slot, ScheduleRecord &record) override
    {
        record = records[slot - 1];
        return true;
    }
    void showSchedule(int, ScheduleRecord) override {}
    void showUnknown(int) override {}
    // No EDID port and no display, so those commands change nothing here.
    bool edidPortOpen() const override { return false; }
    void sendEdidReenumeration() override {}
};

namespace {

QString momentText(const std::optional<std::time_t> &t)
{
    if (!t)
        return QString();
    // Empty when there is no moment; otherwise the formatted clock cut to its first 16 characters.
    return QString::fromStdString(halden::formatClock(halden::clockFromTime(*t))).left(16);
}

} // namespace

EmulatedFleet::EmulatedFleet(const Options &options)
    : options_(options), targets_(std::make_unique<Targets>())
{
    // key_ is derived only for signing states; the handler below always gets the key to check
    // signed commands.
    if (options_.sign)
        key_ = fleet::signingKey(options_.password, options_.topic);
    SignedCommands signedCommands;
    signedCommands.key = fleet::signingKey(options_.password, options_.topic);
    signedCommands.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    handler_ = std::make_unique<CommandHandler>(options_.password, *targets_, *targets_, *targets_, signedCommands);
    // Names are zero-padded to the width of the count: 1000 boards give digits 4, so b0001 to
    // b1000 with the default prefix.
    const int digits = QString::number(options_.boards).size();
    for (int i = 1; i <= options_.boards; ++i)
        boards_.push_back({options_.prefix + QStringLiteral("%1").arg(i, digits, 10, QLatin1Char('0')), 0});
    common_.online = true;
    common_.boot = 1;
    common_.agent = QStringLiteral("Tamsel 1.0");
    common_.since = fleet::utcText(QDateTime::currentSecsSinceEpoch());
    common_.orvl = QStringLiteral("Yes");
    common_.edid = QStringLiteral("No");
    // As an agent does by default (FollowDesired=1), having applied none yet.
    common_.followsDesired = true;
}

EmulatedFleet::~EmulatedFleet() = default;

QString EmulatedFleet::stateTopic(int board) const
{
    return fleet::stateTopic(options_.topic, boards_[size_t(board)].name);
}

QByteArray EmulatedFleet::statePayload(int board, qint64 nowS) const
{
    const Board &b = boards_[size_t(board)];
    fleet::BoardState s = common_;
    s.board = b.name;
    s.host = fleet::hostTag(b.name.toUtf8());
    s.at = fleet::utcText(nowS);
    s.clock = QString::fromStdString(halden::formatClock(halden::clockFromTime(std::time_t(nowS))));
    for (int slot : {1, 2}) {
        fleet::SlotState &held = slot == 1 ? s.slot1 : s.slot2;
        held.known = true;
        held.record = targets_->records[slot - 1];
        const halden::NextEvents events = halden::nextEvents(held.record, std::time_t(nowS));
        fleet::SlotNext &next = slot == 1 ? s.next1 : s.next2;
        next.off = momentText(events.off);
        // On while it reports: the power-on that wakes it is the one after its power-off.
        std::optional<std::time_t> on = events.on;
        // Example: reported at 06:00 on an active day with on 07:30 and off 18:00, the next on
        // (07:30) comes before the next off, so it is replaced by the first firing after 18:00.
        if (on && events.off && *on < *events.off)
            on = halden::nextFiring(*events.off + 1, held.record.activeDays, held.record.onHour, held.record.onMinute);
        next.on = momentText(on);
    }
    // SEQ appears only after the first answered command.
    if (b.seq > 0)
        s.last.seq = b.seq;
    const QByteArray text = fleet::stateText(s);
    return key_.isEmpty() ? text : fleet::signState(stateTopic(board), text, key_);
}

bool EmulatedFleet::take(const QByteArray &payload, bool retained, qint64 nowS)
{
    const std::optional<HandledCommand> handled = handler_->receive(payload, options_.topic, retained);
    if (!handled)
        return false;
    // The result is stored once in common_, so every board reports the same last command; only SEQ
    // is kept per board.
    common_.hasLast = true;
    common_.last.cmd = handled->cmd;
    common_.last.id = fleet::commandId(payload);
    common_.last.at = fleet::utcText(nowS);
    common_.last.result = fleet::resultText(handled->result);
    common_.last.version = handled->version;
    for (Board &b : boards_)
        ++b.seq;
    return true;
}

} // namespace halden::bench
