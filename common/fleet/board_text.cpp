#include "board_text.h"

namespace fleet {

namespace {

bool unsafe(QChar c)
{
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

} // namespace

QString safeBoardText(const QString &text, int maxChars)
{
    QString out;
    const int keep = text.size() > maxChars ? std::max(0, maxChars - 1) : text.size();
    out.reserve(keep + 1);
    for (int i = 0; i < keep; ++i) {
        const QChar c = text.at(i);
        // A whole pair is one character; a half is not text.
        if (c.isHighSurrogate() && i + 1 < keep && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        out += unsafe(c) ? QLatin1Char('?') : c;
    }
    if (keep < text.size())
        out += QChar(0x2026);
    return out;
}

QByteArray terminalSafeJson(const QByteArray &json)
{
    const QString text = QString::fromUtf8(json);
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        // Outside strings JSON has only ASCII punctuation, digits and
        // letters: any such character is inside a string.
        if (unsafe(c))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toUtf8();
}

} // namespace fleet
