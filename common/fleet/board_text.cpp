#include "board_text.h"

#include <algorithm>

namespace fleet {

namespace {

bool unsafe(QChar c)
{
    // ASCII without asking Unicode's tables: a state is almost all ASCII.
    if (c.unicode() < 0x80)
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Each character of the first `keep` of `text`, an unsafe one as `replace`
// gives it; a whole surrogate pair is one character, a half is not text.
template <typename Replace> QString mapUnsafe(const QString &text, int keep, Replace replace)
{
    QString out;
    out.reserve(keep + 1);
    for (int i = 0; i < keep; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < keep && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (unsafe(c))
            out += replace(c);
        else
            out += c;
    }
    return out;
}

} // namespace

QString safeBoardText(const QString &text, int maxChars)
{
    const int keep = text.size() > maxChars ? std::max(0, maxChars - 1) : text.size();
    QString out = mapUnsafe(text, keep, [](QChar) { return QStringLiteral("?"); });
    if (keep < text.size())
        out += QChar(0x2026);
    return out;
}

QByteArray terminalSafeJson(const QByteArray &json)
{
    // Printable ASCII is safe as it stands (a fleet's lines, by the ten thousand).
    if (std::all_of(json.cbegin(), json.cend(), [](char b) { return b >= 0x20 && b < 0x7f; }))
        return json;
    const QString text = QString::fromUtf8(json);
    // Outside strings JSON has only ASCII punctuation, digits and letters:
    // any such character is inside a string.
    return mapUnsafe(text, text.size(), [](QChar c) {
               return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
           })
        .toUtf8();
}

} // namespace fleet
