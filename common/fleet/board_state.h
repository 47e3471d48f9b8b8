#pragma once
// What a board reports about itself, retained on <TopicToken>/state/<Board>:
// the state text the agent publishes, its will, and their reading for the
// tools and Brimlet. One JSON object, upper-case keys as the command texts
// use. Never in it: the password, a command's digest, any setting other than
// the board's name and topic.
#include "orvel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace fleet {

// A time slot as read back from the controller; unknown when it could not
// be read (or there is no library).
struct SlotState {
    bool known = false;
    ScheduleRecord record{};
};

// When a slot powers the board on and off next, on the board's clock
// ("2026-12-14 08:30"); empty when it will not.
struct SlotNext {
    QString on, off;
    // Where the slot's hours are wall-clock time in a zone: the same moments
    // as local times with their offset, "2027-03-29T07:30+02:00", the zone,
    // the registers as compiled for them, and why the board cannot keep the
    // slot right ("" when it can).
    QString onLocal, offLocal, zone, problem;
    // What the registers do beyond the weekly hours (a wake in a long closure).
    QString note;
    bool hasRegisters = false;
    ScheduleRecord registers{};
};

// The last command the agent handled.
struct LastCommand {
    QString cmd;     // the command's CMD, as sent ("" when it had none)
    QString id;      // commandId() of the received payload
    qint64 seq = 0;  // grows over the agent's life on this board
    QString at;      // when it was handled, UTC, "2026-12-11T19:30:15Z"
    QString result;  // one of the texts in command_result.h
    qint64 version = 0; // a desired state's VERSION (CMD "DESIRED"), else 0
};

struct BoardState {
    QString board;
    bool online = false;
    QString host;     // hostTag() of the machine
    qint64 boot = 0;  // raised at each start of the agent on this board
    // From here on, only in an online state.
    QString agent;    // "Tamsel 1.0"
    QString since;    // when this run started, UTC
    QString orvl, edid; // "Yes" / "No", as the window shows them
    QString edidPort;   // the EDID emulator's port as configured; empty: none
    SlotState slot1, slot2;
    QString clock;    // the board's clock, "2026-12-11 19:30:15"; empty when not read
    SlotNext next1, next2;
    // Where the board keeps wall-clock slots or its clock (TimeZone,
    // SyncBoardClock, BoardClock): the zone in force, the clock's skew
    // against the frame it keeps (seconds), whether it read as reset, and
    // when the agent last set it (UTC); none of these otherwise.
    QString tz;
    bool hasClockSkew = false;
    qint64 clockSkew = 0;
    bool clockReset = false;
    QString clockSet;
    bool hasLast = false;
    LastCommand last;
    // The last desired state's VERSION applied (DESIRED_VERSION), where the
    // board follows desired states; the last signed command's SEQ taken.
    bool followsDesired = false;
    qint64 desiredVersion = 0;
    qint64 signedSeq = 0;
    // Other machines (their HOST) seen reporting under this board's name:
    // the name is shared, and the states under it mix two boards.
    QStringList sharedWith;
    // In an online state: when it was published (CLOCK is the board's clock
    // at that moment). In an offline state: when the agent went (at Quit),
    // or, in a will (lost is true), about when the connection it belonged to
    // came up: the board was online then, and may have been for long after.
    QString at;
    bool lost = false;
    // Only in an offline state: the agent quit near a scheduled power-off,
    // and says when the board wakes next (UTC); empty otherwise.
    QString sleepingUntil;
    // Only in an offline state at Quit: the last online state it published
    // (LAST_ONLINE), so that a reader who never saw it knows the board's
    // slots, zone, clock and last command. A will carries none: it is fixed
    // when the connection is made, and a schedule applied later would make
    // it lie.
    std::shared_ptr<const BoardState> lastOnline;
};

// The compact JSON text of an online or offline state.
QByteArray stateText(const BoardState &state);
// The state at Quit, or (lost) the will: BOARD, ONLINE false, HOST, BOOT,
// AT, LOST.
// With desiredVersion 0 or above (a board that follows desired states) also
// DESIRED_VERSION: what it had applied, so a reader can tell whether it will
// have to catch up. With signedSeq above 0 also SIGNED_SEQ: the board's
// floor for signed commands outlives its run in the retained state.
// With sleepingUntil (UTC text) also SLEEPING_UNTIL: the agent quit near a
// scheduled power-off, and the board wakes then.
// With lastOnline (an online state) also LAST_ONLINE: that state.
QByteArray offlineText(const QString &board, const QString &host, qint64 boot, const QString &at, bool lost,
                       qint64 desiredVersion = -1, qint64 signedSeq = 0, const QString &sleepingUntil = QString(),
                       const BoardState *lastOnline = nullptr);
// How a reader says an offline state: "offline since <AT>", or for a will
// "offline: connection lost (up since <AT>)".
QString offlineDescription(const BoardState &state);
// False when the text is no board state (not JSON, no BOARD or ONLINE).
bool readBoardState(const QByteArray &text, BoardState &state);

// A short hash of a received payload, by which a sender recognises its own
// command in a board's LAST.
QString commandId(const QByteArray &payload);
// A short hash of a machine's id: two boards given one name are told apart
// by it, and nobody learns the id.
QString hostTag(const QByteArray &machineId);

// UTC, "2026-12-11T19:30:15Z".
QString utcText(qint64 secondsSince1970);
// Its reading (any ISO 8601 date and time): UTC seconds, or none.
std::optional<qint64> utcSeconds(const QString &text);

} // namespace fleet
