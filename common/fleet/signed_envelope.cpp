#include "signed_envelope.h"

#include "json_names.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>

namespace fleet {

namespace {

const QByteArray kKeySalt = "halden signing key v2\n";
const int kVersion = 1;
// An envelope holds one command or one desired state: a few hundred bytes.
const int kMaxEnvelopeSize = 16 * 1024;

QByteArray signatureOf(const QString &topic, const QByteArray &body, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(topic.toUtf8() + '\n' + body, key, QCryptographicHash::Sha256);
}

bool envelopeObject(const QByteArray &payload, QJsonObject &object)
{
    if (payload.size() > kMaxEnvelopeSize || hasDuplicateName(payload))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    object = doc.object();
    return isEnvelopeObject(object);
}

} // namespace

bool isEnvelopeObject(const QJsonObject &object)
{
    return object.contains(QStringLiteral("V")) && object.value(QStringLiteral("BODY")).isString()
        && object.value(QStringLiteral("SIG")).isString();
}

// Takes as long whatever the first differing byte: a signature compared
// byte by byte, stopping early, would tell a forger how much was right.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

SentTime checkSentTime(qint64 sentMs, qint64 nowMs)
{
    // No TIME (0) cannot be dated: as old as a replay.
    if (sentMs <= 0 || sentMs < nowMs - kSignedWindowMs)
        return SentTime::Stale;
    return sentMs > nowMs + kSignedWindowMs ? SentTime::Future : SentTime::InWindow;
}

QByteArray signingKey(const QString &password, const QString &topicToken)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                              kKeySalt + topicToken.toUtf8(), kKeyIterations, 32);
}

QByteArray sealEnvelope(const QString &topic, const QByteArray &body, const QByteArray &key)
{
    QJsonObject o;
    o.insert(QStringLiteral("V"), kVersion);
    o.insert(QStringLiteral("BODY"), QString::fromUtf8(body));
    o.insert(QStringLiteral("SIG"), QString::fromLatin1(signatureOf(topic, body, key).toHex()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool unverifiedBody(const QByteArray &payload, QByteArray &body)
{
    QJsonObject o;
    if (!envelopeObject(payload, o))
        return false;
    body = o.value(QStringLiteral("BODY")).toString().toUtf8();
    return true;
}

EnvelopeCheck openEnvelope(const QString &topic, const QByteArray &payload, const QByteArray &key, QByteArray &body)
{
    QJsonObject o;
    if (!envelopeObject(payload, o))
        return EnvelopeCheck::NotAnEnvelope;
    const QString bodyText = o.value(QStringLiteral("BODY")).toString();
    const QByteArray bytes = bodyText.toUtf8();
    // Text that does not come back as the same UTF-8 (half a surrogate pair
    // from an escape) was not what anyone signed.
    if (QString::fromUtf8(bytes) != bodyText || o.value(QStringLiteral("V")).toInt(-1) != kVersion)
        return EnvelopeCheck::BadSignature;
    const QByteArray signature = QByteArray::fromHex(o.value(QStringLiteral("SIG")).toString().toLatin1());
    if (!sameBytes(signature, signatureOf(topic, bytes, key)))
        return EnvelopeCheck::BadSignature;
    body = bytes;
    return EnvelopeCheck::Valid;
}

} // namespace fleet
