/*
 * Adds a board's signature to its state text as a last "SIG" member and checks it again. signState
 * drops the closing brace and appends the member, while checkState finds that member by its fixed
 * length, rebuilds the unsigned text and recomputes the HMAC. Both hash a label, the state topic,
 * a newline and the unsigned text, and the two hashes are compared with sameBytes.
 */
#include "signed_state.h"

#include "signed_envelope.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace fleet {

namespace {

// Kept apart from a command's signature over the same topic and bytes.
const QByteArray kLabel = "halden state\n";
const QByteArray kSigStart = ",\"SIG\":\"";
const QByteArray kSigEnd = "\"}";
const int kSigHexLength = 64;

QByteArray signatureOf(const QString &stateTopic, const QByteArray &text, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(kLabel + stateTopic.toUtf8() + '\n' + text, key,
                                            QCryptographicHash::Sha256);
}

} // namespace

QByteArray signState(const QString &stateTopic, const QByteArray &text, const QByteArray &key)
{
    // Without a key, or with text that is no object long enough to hold a member, the text goes
    // out as it is; "{}" is refused since it would become "{,".
    if (key.isEmpty() || !text.endsWith('}') || text.size() < 3)
        return text;
    return text.left(text.size() - 1) + kSigStart + signatureOf(stateTopic, text, key).toHex() + kSigEnd;
}

StateCheck checkState(const QString &stateTopic, const QByteArray &payload, const QByteArray &key)
{
    // 8 bytes of start, 64 hex digits and 2 of end: the signed member is always 74 bytes long.
    const int suffix = kSigStart.size() + kSigHexLength + kSigEnd.size();
    // Unsigned is decided before the key is looked at, so a reader without a password still tells
    // a signed state from an unsigned one.
    if (payload.size() <= suffix || !payload.endsWith(kSigEnd)
        || payload.mid(payload.size() - suffix, kSigStart.size()) != kSigStart)
        return StateCheck::Unsigned;
    if (key.isEmpty())
        return StateCheck::NoKey;
    const QByteArray hex = payload.mid(payload.size() - kSigEnd.size() - kSigHexLength, kSigHexLength);
    // For {"a":1,"SIG":"<64 hex>"} this gives back {"a":1}, the bytes signState hashed.
    const QByteArray text = payload.left(payload.size() - suffix) + '}';
    return sameBytes(QByteArray::fromHex(hex), signatureOf(stateTopic, text, key)) ? StateCheck::Valid
                                                                                   : StateCheck::BadSignature;
}

QString stateCheckText(StateCheck check)
{
    switch (check) {
    case StateCheck::Valid: return QString();
    case StateCheck::NoKey: return QStringLiteral("no password given");
    case StateCheck::Unsigned: return QStringLiteral("not signed");
    case StateCheck::BadSignature: return QStringLiteral("bad signature");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

} // namespace fleet
