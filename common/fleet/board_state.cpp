/*
 * Converts board states between BoardState and the retained JSON text, in both directions, with
 * matching key names. stateText writes an online state in full; for an offline state it hands over
 * to offlineText, which can nest the last online state under LAST_ONLINE. readBoardState rejects
 * oversized text and text with a duplicate name, then parses. stateFrom reads every field
 * leniently, so a malformed value becomes zero or empty, and it recurses once for LAST_ONLINE. The
 * file also makes the short SHA-256 tags used as command ids and host tags, and converts UTC text
 * to seconds and back.
 */
#include "board_state.h"

#include <memory>

#include "command_message.h"
#include "json_names.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace fleet {

namespace {

// A state is a few hundred bytes; anyone may publish on the topic.
const int kMaxStateSize = 16 * 1024;
// Twelve hex characters, which is the first 48 bits of the SHA-256 digest.
const int kShortHashLength = 12;

// The command texts' field names for a slot's record.
QJsonValue slotObject(const SlotState &slot)
{
    // An unread slot is written as null; slotFrom reads any non-object back as unknown, so an
    // unknown slot stays unknown through a round trip.
    if (!slot.known)
        return QJsonValue::Null;
    const SlotValues values = halden::slot::values(slot.record);
    QJsonObject o;
    // Each field is keyed by halden::slot::name, which are the same keys slotFrom looks up.
    for (const halden::slot::Field field : halden::slot::kFields)
        o.insert(QLatin1String(halden::slot::name(field)), halden::slot::value(values, field));
    return o;
}

// A byte of a record: a whole number 0..255, else 0.
uint8_t byteOf(const QJsonObject &o, const char *key)
{
    // A missing key or a non-number yields -1, and anything outside 0..255 then becomes 0: 300
    // gives 0 and -5 gives 0.
    const int v = o.value(QLatin1String(key)).toInt(-1);
    return v >= 0 && v <= 255 ? uint8_t(v) : 0;
}

SlotState slotFrom(const QJsonValue &value)
{
    SlotState slot;
    // A null, missing or non-object value leaves the slot unknown, with a zeroed record.
    if (!value.isObject())
        return slot;
    const QJsonObject o = value.toObject();
    slot.known = true;
    SlotValues values;
    for (const halden::slot::Field field : halden::slot::kFields)
        halden::slot::set(values, field, byteOf(o, halden::slot::name(field)));
    slot.record = halden::slot::record(values);
    // A reported day byte is kept whole, as the board holds it.
    slot.record.activeDays = byteOf(o, halden::slot::name(halden::slot::Field::ActiveDay));
    return slot;
}

// BOOT, SEQ and VERSION: whole numbers from 0 up to kMaxCounter, else 0
// (1e300 is no qint64, and 2^53 stands for every number the reader rounded
// to it).
qint64 counterOf(const QJsonValue &value)
{
    const double d = value.toDouble();
    return std::isfinite(d) && std::trunc(d) == d && d >= 0 && d <= double(kMaxCounter) ? qint64(d) : 0;
}

QJsonValue textOrNull(const QString &text)
{
    // Empty text becomes null; a reader's toString turns null back into "", so the two are
    // interchangeable.
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject nextObject(const SlotNext &next)
{
    QJsonObject o;
    o.insert(QStringLiteral("ON"), textOrNull(next.on));
    o.insert(QStringLiteral("OFF"), textOrNull(next.off));
    // The local-time fields, registers, problem and note are written only for a wall-clock slot.
    // nextFrom reads them regardless, and gets "" when they are absent.
    if (!next.zone.isEmpty()) {
        o.insert(QStringLiteral("ON_LOCAL"), textOrNull(next.onLocal));
        o.insert(QStringLiteral("OFF_LOCAL"), textOrNull(next.offLocal));
        o.insert(QStringLiteral("TZ"), next.zone);
        if (next.hasRegisters)
            o.insert(QStringLiteral("REGISTERS"), slotObject(SlotState{true, next.registers}));
        if (!next.problem.isEmpty())
            o.insert(QStringLiteral("PROBLEM"), next.problem);
        if (!next.note.isEmpty())
            o.insert(QStringLiteral("NOTE"), next.note);
    }
    return o;
}

SlotNext nextFrom(const QJsonValue &value)
{
    // A missing or non-object value gives an empty object, so every text stays empty and
    // hasRegisters stays false.
    const QJsonObject o = value.toObject();
    SlotNext next;
    next.on = o.value(QStringLiteral("ON")).toString();
    next.off = o.value(QStringLiteral("OFF")).toString();
    next.onLocal = o.value(QStringLiteral("ON_LOCAL")).toString();
    next.offLocal = o.value(QStringLiteral("OFF_LOCAL")).toString();
    next.zone = o.value(QStringLiteral("TZ")).toString();
    next.problem = o.value(QStringLiteral("PROBLEM")).toString();
    next.note = o.value(QStringLiteral("NOTE")).toString();
    const SlotState registers = slotFrom(o.value(QStringLiteral("REGISTERS")));
    next.hasRegisters = registers.known;
    next.registers = registers.record;
    return next;
}

QString shortHash(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(kShortHashLength));
}

QJsonObject identity(const QString &board, bool online, const QString &host, qint64 boot)
{
    QJsonObject o;
    o.insert(QStringLiteral("BOARD"), board);
    o.insert(QStringLiteral("ONLINE"), online);
    o.insert(QStringLiteral("HOST"), host);
    // BOOT is stored as a JSON number (a double); counterOf clamps it when read back.
    o.insert(QStringLiteral("BOOT"), double(boot));
    return o;
}

} // namespace

QByteArray stateText(const BoardState &s)
{
    // DESIRED_VERSION is passed as -1 when the board does not follow desired states, which tells
    // offlineText to leave it out. lastOnline may be null.
    if (!s.online)
        return offlineText(s.board, s.host, s.boot, s.at, s.lost, s.followsDesired ? s.desiredVersion : -1,
                           s.signedSeq, s.sleepingUntil, s.lastOnline.get());
    QJsonObject o = identity(s.board, true, s.host, s.boot);
    o.insert(QStringLiteral("AGENT"), s.agent);
    o.insert(QStringLiteral("SINCE"), s.since);
    o.insert(QStringLiteral("ORVL"), s.orvl);
    o.insert(QStringLiteral("EDID"), s.edid);
    // Only where a port is configured: "EDID":"No" alone cannot tell a
    // board without one from one whose emulator is missing.
    if (!s.edidPort.isEmpty())
        o.insert(QStringLiteral("EDID_PORT"), s.edidPort);
    o.insert(QStringLiteral("SLOT1"), slotObject(s.slot1));
    o.insert(QStringLiteral("SLOT2"), slotObject(s.slot2));
    o.insert(QStringLiteral("CLOCK"), textOrNull(s.clock));
    if (!s.at.isEmpty())
        o.insert(QStringLiteral("AT"), s.at);
    QJsonObject next;
    next.insert(QStringLiteral("SLOT1"), nextObject(s.next1));
    next.insert(QStringLiteral("SLOT2"), nextObject(s.next2));
    o.insert(QStringLiteral("NEXT"), next);
    if (!s.tz.isEmpty())
        o.insert(QStringLiteral("TZ"), s.tz);
    if (s.hasClockSkew)
        o.insert(QStringLiteral("CLOCK_SKEW_S"), double(s.clockSkew));
    // CLOCK_RESET is written only when true; a reader's toBool gives false for the missing key.
    if (s.clockReset)
        o.insert(QStringLiteral("CLOCK_RESET"), true);
    if (!s.clockSet.isEmpty())
        o.insert(QStringLiteral("CLOCK_SET"), s.clockSet);
    if (s.hasLast) {
        QJsonObject last;
        last.insert(QStringLiteral("CMD"), s.last.cmd);
        last.insert(QStringLiteral("ID"), s.last.id);
        last.insert(QStringLiteral("SEQ"), double(s.last.seq));
        last.insert(QStringLiteral("AT"), s.last.at);
        last.insert(QStringLiteral("RESULT"), s.last.result);
        // VERSION is left out when it is 0; counterOf reads the missing key back as 0.
        if (s.last.version > 0)
            last.insert(QStringLiteral("VERSION"), double(s.last.version));
        o.insert(QStringLiteral("LAST"), last);
    } else {
        // A null LAST makes hasLast false on reading, because the reader tests isObject.
        o.insert(QStringLiteral("LAST"), QJsonValue::Null);
    }
    // The key's presence alone marks followsDesired (the reader uses contains), so a version of 0
    // is still written.
    if (s.followsDesired)
        o.insert(QStringLiteral("DESIRED_VERSION"), double(s.desiredVersion));
    if (s.signedSeq > 0)
        o.insert(QStringLiteral("SIGNED_SEQ"), double(s.signedSeq));
    if (!s.sharedWith.isEmpty())
        o.insert(QStringLiteral("SHARED_WITH"), QJsonArray::fromStringList(s.sharedWith));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray offlineText(const QString &board, const QString &host, qint64 boot, const QString &at, bool lost,
                       qint64 desiredVersion, qint64 signedSeq, const QString &sleepingUntil,
                       const BoardState *lastOnline)
{
    QJsonObject o = identity(board, false, host, boot);
    o.insert(QStringLiteral("AT"), textOrNull(at));
    o.insert(QStringLiteral("LOST"), lost);
    // Any value of 0 or above is written, including 0; only a negative value omits the key.
    if (desiredVersion >= 0)
        o.insert(QStringLiteral("DESIRED_VERSION"), double(desiredVersion));
    if (signedSeq > 0)
        o.insert(QStringLiteral("SIGNED_SEQ"), double(signedSeq));
    if (!sleepingUntil.isEmpty())
        o.insert(QStringLiteral("SLEEPING_UNTIL"), sleepingUntil);
    // The nested state is produced by serialising with stateText and parsing that text back into
    // an object. An offline lastOnline is dropped.
    if (lastOnline && lastOnline->online)
        o.insert(QStringLiteral("LAST_ONLINE"), QJsonDocument::fromJson(stateText(*lastOnline)).object());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString offlineDescription(const BoardState &s)
{
    // A missing AT reads as "an unknown time" rather than as an empty string.
    const QString at = s.at.isEmpty() ? QStringLiteral("an unknown time") : s.at;
    // A will (lost) is never described as asleep, even if it carries SLEEPING_UNTIL.
    if (!s.lost && !s.sleepingUntil.isEmpty())
        return QStringLiteral("asleep since %1 until %2").arg(at, s.sleepingUntil);
    return s.lost ? QStringLiteral("offline: connection lost (up since %1)").arg(at)
                  : QStringLiteral("offline since %1").arg(at);
}

namespace {
// Declared ahead so that readBoardState can call it before its definition.
bool stateFrom(const QJsonObject &o, BoardState &state, bool outer);
} // namespace

bool readBoardState(const QByteArray &text, BoardState &state)
{
    // The size limit and the duplicate-name check both run before any parsing.
    if (text.size() > kMaxStateSize || hasDuplicateName(text))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    // outer is true here, so this level may read LAST_ONLINE.
    return stateFrom(doc.object(), state, true);
}

namespace {

bool stateFrom(const QJsonObject &o, BoardState &state, bool outer)
{
    // BOARD and ONLINE are the only keys required with their types; every other key falls back to
    // empty, zero or false.
    if (!o.value(QStringLiteral("BOARD")).isString() || !o.value(QStringLiteral("ONLINE")).isBool())
        return false;
    // Fields are built in a local and assigned only on success, so a rejected text leaves the
    // caller's state untouched.
    BoardState s;
    s.board = o.value(QStringLiteral("BOARD")).toString();
    s.online = o.value(QStringLiteral("ONLINE")).toBool();
    s.host = o.value(QStringLiteral("HOST")).toString();
    s.boot = counterOf(o.value(QStringLiteral("BOOT")));
    s.at = o.value(QStringLiteral("AT")).toString();
    s.lost = o.value(QStringLiteral("LOST")).toBool();
    s.sleepingUntil = o.value(QStringLiteral("SLEEPING_UNTIL")).toString();
    s.agent = o.value(QStringLiteral("AGENT")).toString();
    s.since = o.value(QStringLiteral("SINCE")).toString();
    s.orvl = o.value(QStringLiteral("ORVL")).toString();
    s.edid = o.value(QStringLiteral("EDID")).toString();
    s.edidPort = o.value(QStringLiteral("EDID_PORT")).toString();
    s.slot1 = slotFrom(o.value(QStringLiteral("SLOT1")));
    s.slot2 = slotFrom(o.value(QStringLiteral("SLOT2")));
    s.clock = o.value(QStringLiteral("CLOCK")).toString();
    const QJsonObject next = o.value(QStringLiteral("NEXT")).toObject();
    s.next1 = nextFrom(next.value(QStringLiteral("SLOT1")));
    s.next2 = nextFrom(next.value(QStringLiteral("SLOT2")));
    s.tz = o.value(QStringLiteral("TZ")).toString();
    // A board's word: a whole number of seconds within a few thousand years.
    const double skew = o.value(QStringLiteral("CLOCK_SKEW_S")).toDouble(std::nan(""));
    s.hasClockSkew = std::isfinite(skew) && std::fabs(skew) < 1e11;
    s.clockSkew = s.hasClockSkew ? qint64(skew) : 0;
    s.clockReset = o.value(QStringLiteral("CLOCK_RESET")).toBool();
    s.clockSet = o.value(QStringLiteral("CLOCK_SET")).toString();
    const QJsonValue last = o.value(QStringLiteral("LAST"));
    s.hasLast = last.isObject();
    if (s.hasLast) {
        const QJsonObject l = last.toObject();
        s.last.cmd = l.value(QStringLiteral("CMD")).toString();
        s.last.id = l.value(QStringLiteral("ID")).toString();
        s.last.seq = counterOf(l.value(QStringLiteral("SEQ")));
        s.last.at = l.value(QStringLiteral("AT")).toString();
        s.last.result = l.value(QStringLiteral("RESULT")).toString();
        s.last.version = counterOf(l.value(QStringLiteral("VERSION")));
    }
    // The flag comes from the key's presence, not its value. This matches the writers, which write
    // the key, even as 0, only for boards that follow desired states.
    s.followsDesired = o.contains(QStringLiteral("DESIRED_VERSION"));
    s.desiredVersion = counterOf(o.value(QStringLiteral("DESIRED_VERSION")));
    s.signedSeq = counterOf(o.value(QStringLiteral("SIGNED_SEQ")));
    for (const QJsonValue &host : o.value(QStringLiteral("SHARED_WITH")).toArray())
        if (host.isString())
            s.sharedWith << host.toString();
    // What an offline state says the board last reported online: its own
    // online state, one level deep.
    const QJsonValue lastOnline = o.value(QStringLiteral("LAST_ONLINE"));
    // Only the outer state of an offline text is checked, so LAST_ONLINE nested inside LAST_ONLINE
    // is ignored. The nested state must parse, be online and name the same board, or it is
    // discarded.
    if (outer && !s.online && lastOnline.isObject()) {
        auto known = std::make_shared<BoardState>();
        if (stateFrom(lastOnline.toObject(), *known, false) && known->online && known->board == s.board)
            s.lastOnline = known;
    }
    state = s;
    return true;
}

} // namespace

QString commandId(const QByteArray &payload)
{
    // Two byte-identical payloads get the same id.
    return shortHash(payload);
}

QString hostTag(const QByteArray &machineId)
{
    // Not the id's own hash, which other software may publish.
    return shortHash("halden host\n" + machineId);
}

QString utcText(qint64 secondsSince1970)
{
    // In UTC, Qt's ISO form ends in "Z".
    return QDateTime::fromSecsSinceEpoch(secondsSince1970, Qt::UTC).toString(Qt::ISODate);
}

std::optional<qint64> utcSeconds(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    // Text that does not parse as ISO 8601 gives nothing, not 0.
    return t.isValid() ? std::optional<qint64>(t.toSecsSinceEpoch()) : std::nullopt;
}

} // namespace fleet
