#include "command_message.h"

#include "json_names.h"

#include <QRegularExpression>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

QString passwordDigest(const QString &password)
{
    const QByteArray md5 = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5);
    QString text;
    for (const char byte : md5)
        text += QString::number(static_cast<quint8>(byte), 16);
    return text;
}

namespace {

// The slot's seven fields as both command texts write them, each followed
// by ",  ".
QByteArray slotFieldsText(const SlotValues &slot)
{
    QByteArray text;
    for (const halden::slot::Field field : halden::slot::kFields)
        text += QByteArray("\"") + halden::slot::name(field) + "\": "
            + QByteArray::number(halden::slot::value(slot, field)) + ",  ";
    return text;
}

} // namespace

QString composeSlotCommand(const QString &command, const SlotValues &slot, const QString &password)
{
    return QString::asprintf("{  \"CMD\": \"%s\",  %s\"PWD\": \"%s\" }", command.toLocal8Bit().constData(),
                             slotFieldsText(slot).constData(), passwordDigest(password).toLatin1().constData());
}

QString composeEdidCommand(const QString &password)
{
    return QString::asprintf("{  \"CMD\": \"%s\",  \"PWD\": \"%s\" }", "EDID",
                             passwordDigest(password).toLatin1().constData());
}

QString composeSignedSlotBody(const QString &command, const SlotValues &slot, qint64 seq, qint64 sentMs)
{
    return QString::asprintf("{  \"CMD\": \"%s\",  %s\"SEQ\": %lld,  \"TIME\": %lld }",
                             command.toLocal8Bit().constData(), slotFieldsText(slot).constData(),
                             static_cast<long long>(seq), static_cast<long long>(sentMs));
}

QString composeSignedEdidBody(qint64 seq, qint64 sentMs)
{
    return QString::asprintf("{  \"CMD\": \"%s\",  \"SEQ\": %lld,  \"TIME\": %lld }", "EDID",
                             static_cast<long long>(seq), static_cast<long long>(sentMs));
}

namespace {

// The four hex digits of a \u escape at text[at], or -1.
int hexUnit(const QByteArray &text, int at)
{
    if (at + 4 > text.size())
        return -1;
    int unit = 0;
    for (int k = at; k < at + 4; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (!std::isxdigit(c))
            return -1;
        unit = unit * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return unit;
}

// True when a backslash starts no escape of JSON's, or a \u escape names no
// character (half a surrogate pair). Qt 5's parser takes both, and makes text
// of them that is not Unicode (an escaped byte of 0x80 or above, a lone
// surrogate); no command has such a thing.
bool hasForeignEscape(const QByteArray &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != '\\')
            continue;
        if (++i >= text.size() || text[i] == '\0' || !std::strchr("\"\\/bfnrtu", text[i]))
            return true;
        if (text[i] != 'u')
            continue;
        const int unit = hexUnit(text, i + 1);
        if (unit < 0)
            return true;
        i += 4;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return true;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u' ? hexUnit(text, i + 3) : -1;
            if (low < 0xDC00 || low > 0xDFFF)
                return true;
            i += 6;
        }
    }
    return false;
}

} // namespace

CommandReader::CommandReader(const QByteArray &payload)
{
    // A payload naming a member twice reads as not parsed (see above); it is
    // checked first, because parsing it is what leaks.
    if (hasDuplicateName(payload) || hasForeignEscape(payload))
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    parsed_ = error.error == QJsonParseError::NoError;
    if (parsed_ && doc.isObject())
        object_ = doc.object();
}

CommandReader::CommandReader(const QJsonObject &object) : parsed_(true), object_(object) {}

QString CommandReader::text(const QString &key) const
{
    const QJsonValue value = object_.value(key);
    return value.isString() ? value.toString() : QString();
}

qint32 CommandReader::number(const QString &key) const
{
    const QJsonValue value = object_.value(key);
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d)
        return 0;
    if (d < double(std::numeric_limits<qint32>::min()) || d > double(std::numeric_limits<qint32>::max()))
        return 0;
    return static_cast<qint32>(d);
}

qint64 CommandReader::counter(const QString &key) const
{
    const QJsonValue value = object_.value(key);
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < 1 || d > double(kMaxCounter))
        return 0;
    return static_cast<qint64>(d);
}

QByteArray commandPayload(const QString &text)
{
    return text.toLocal8Bit();
}

QString withDigestMasked(const QString &text)
{
    static const QRegularExpression digest(QStringLiteral("(\"PWD\": \")[0-9a-f]*(\")"));
    QString masked = text;
    return masked.replace(digest, QStringLiteral("\\1********\\2"));
}
