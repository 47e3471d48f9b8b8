#pragma once
// The command texts that Brimlet publishes and Tamsel reads, and the password
// digest both sides compare.
#include "slot_fields.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// The largest SEQ or VERSION a sender makes and a board takes: every whole
// number up to it is a double exactly, and a JSON reader holds numbers as
// doubles (2^53 + 1 reads as 2^53, and could never be passed).
constexpr qint64 kMaxCounter = (qint64(1) << 53) - 1;

// A slot's values and names have their own home.
using halden::SlotValues;

// MD5 of the UTF-8 bytes, each byte rendered with "%x" (no zero padding), so
// the text is 16 to 32 characters long.
QString passwordDigest(const QString &password);

QString composeSlotCommand(const QString &command, const SlotValues &slot, const QString &password);
QString composeEdidCommand(const QString &password);
// The BODY of a signed command: the same texts with "SEQ": seq where the
// digest stands, and "TIME": when it was sent (the sender's clock, ms since
// 1970 UTC), so that a copy replayed later is refused. The signature proves
// the password; the digest, which opens a board that takes plain commands,
// stays off the wire.
QString composeSignedSlotBody(const QString &command, const SlotValues &slot, qint64 seq, qint64 sentMs);
QString composeSignedEdidBody(qint64 seq, qint64 sentMs);
// The bytes published for a composed text (Brimlet and brimlet-send alike).
QByteArray commandPayload(const QString &text);
// A composed text with its digest shown as "********", for a diagnostic line
// or a dry run: the digest opens the boards as the password does.
QString withDigestMasked(const QString &text);

// Reads a received command text by the fixed reading rules: a top level that
// is not an object reads as an empty object, text fields that are missing or
// not strings read as "", number fields read as 0 unless they are a whole
// number within 32 bits.
class CommandReader {
public:
    explicit CommandReader(const QByteArray &payload);
    // The same rules over an object already read (a slot of a desired state).
    explicit CommandReader(const QJsonObject &object);

    bool parsed() const { return parsed_; }
    // The top-level object as read (empty when the text was no object).
    const QJsonObject &object() const { return object_; }
    QString text(const QString &key) const;
    qint32 number(const QString &key) const;
    // SEQ, VERSION and TIME: a whole number from 1 up to kMaxCounter, else 0.
    qint64 counter(const QString &key) const;

private:
    bool parsed_ = false;
    QJsonObject object_;
};
