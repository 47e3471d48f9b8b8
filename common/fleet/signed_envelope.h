#pragma once
// The signed envelope that carries a desired state or a signed command:
//   {"V":1,"BODY":"<a JSON text, as a string>","SIG":"<hex HMAC-SHA256>"}
// The signature covers the topic, a newline and BODY's exact bytes, so no
// canonical JSON is needed and a message for one topic is worthless on
// another. The key is derived from the command password, which both sides
// already share; it never leaves the process that derived it.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace fleet {

// HMAC-SHA256 of a fixed label under the password.
QByteArray signingKey(const QString &password);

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
