#include "json_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QString>

#include <vector>

namespace {

// A name as the parser reads it, escapes decoded, so "A" and "\u0041" match.
QString decodedName(const QByteArray &quoted)
{
    // With its length: Qt 5's QByteArray overload stops at a NUL, which made
    // "A\0x" and "A" one name and refused a command that names neither twice.
    if (!quoted.contains('\\'))
        return QString::fromUtf8(quoted.constData() + 1, quoted.size() - 2);
    const QJsonDocument doc = QJsonDocument::fromJson("[" + quoted + "]");
    return doc.array().at(0).toString();
}

} // namespace

bool hasDuplicateName(const QByteArray &text)
{
    struct Level {
        bool object;
        bool expectName;
        QSet<QString> names;
    };
    std::vector<Level> levels;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
        } else if (c == ',') {
            if (!levels.empty() && levels.back().object)
                levels.back().expectName = true;
        } else if (c == '"') {
            const int start = i;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (i >= text.size())
                return false;
            if (!levels.empty() && levels.back().object && levels.back().expectName) {
                levels.back().expectName = false;
                const QString name = decodedName(text.mid(start, i - start + 1));
                if (levels.back().names.contains(name))
                    return true;
                levels.back().names.insert(name);
            }
        }
    }
    return false;
}

