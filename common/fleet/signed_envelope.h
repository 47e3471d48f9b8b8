#pragma once
// The signed envelope that carries a desired state or a signed command:
//   {"V":1,"BODY":"<a JSON text, as a string>","SIG":"<hex HMAC-SHA256>"}
// The signature covers the topic, a newline and BODY's exact bytes, so no
// canonical JSON is needed and a message for one topic is worthless on
// another. The key is derived from the command password, which both sides
// already share, and the topic token as salt; it never leaves the process
// that derived it.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace fleet {

// PBKDF2-HMAC-SHA256 of the password, salted with a label and the topic
// token, kKeyIterations rounds: a captured message makes each offline guess
// of the password cost that many HMACs, not one. Slow on purpose: derive it
// once per run and topic, never per message.
QByteArray signingKey(const QString &password, const QString &topicToken);
constexpr int kKeyIterations = 20000;

// A signed command is taken only within this much of the time it says it
// was sent, by the board's host clock: a copy replayed later (to a board
// that was off) is refused, and so is one from a sender whose clock is far
// ahead. Sender and board clocks must agree to well within it.
constexpr qint64 kSignedWindowMs = 10 * 60 * 1000;

enum class SentTime { InWindow, Stale, Future };
SentTime checkSentTime(qint64 sentMs, qint64 nowMs);

// Equal bytes, in a time that does not depend on where they first differ.
bool sameBytes(const QByteArray &a, const QByteArray &b);

// The envelope text for `body` on `topic`.
QByteArray sealEnvelope(const QString &topic, const QByteArray &body, const QByteArray &key);

enum class EnvelopeCheck {
    NotAnEnvelope, // no object with V, BODY and SIG: a plain command, or nothing
    BadSignature,  // an envelope whose signature is not the key's for this topic and body
    Valid,
};

// Opens an envelope received on `topic`; `body` gets BODY's bytes when valid.
EnvelopeCheck openEnvelope(const QString &topic, const QByteArray &payload, const QByteArray &key, QByteArray &body);

// True when an object read from the wire is shaped as an envelope (V, BODY
// and SIG), signed or not: what a reader without the key can tell.
bool isEnvelopeObject(const QJsonObject &object);
// BODY's bytes of an envelope, its signature not checked: what a reader
// without the key may show as what the envelope claims. False when the
// payload is no envelope.
bool unverifiedBody(const QByteArray &payload, QByteArray &body);

} // namespace fleet
