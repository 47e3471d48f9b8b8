#include "json_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// A name with escapes, decoded as the parser reads it, as UTF-8 bytes: so
// "A" and "\u0041" are one name. (A name without escapes is its own bytes;
// one that is not UTF-8 the parser refuses anyway.)
std::string decodedName(const char *quoted, int size)
{
    // With its length: Qt 5's QByteArray overload stops at a NUL, which made
    // "A\0x" and "A" one name and refused a command that names neither twice.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + QByteArray(quoted, size) + "]");
    return doc.array().at(0).toString().toUtf8().toStdString();
}

} // namespace

bool hasDuplicateName(const QByteArray &text)
{
    // Every message a flood brings passes here: the names are looked at in
    // place, as bytes, and only an escaped one is decoded.
    struct Level {
        bool object;
        bool expectName;
        // A command's dozen names are looked through in a row; a text with
        // many more gets a hash set, so that no text costs quadratic time.
        std::vector<std::string_view> few;
        std::unordered_set<std::string_view> many;
        bool insert(std::string_view name)
        {
            if (many.empty()) {
                if (std::find(few.begin(), few.end(), name) != few.end())
                    return false;
                few.push_back(name);
                if (few.size() > 16)
                    many.insert(few.begin(), few.end());
                return true;
            }
            return many.insert(name).second;
        }
    };
    std::vector<Level> levels;
    std::deque<std::string> decoded; // where the decoded names' bytes live
    const char *data = text.constData();
    for (int i = 0; i < text.size(); ++i) {
        const char c = data[i];
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}, {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
        } else if (c == ',') {
            if (!levels.empty() && levels.back().object)
                levels.back().expectName = true;
        } else if (c == '"') {
            const int start = i;
            bool escaped = false;
            for (++i; i < text.size() && data[i] != '"'; ++i)
                if (data[i] == '\\') {
                    escaped = true;
                    ++i;
                }
            if (i >= text.size())
                return false;
            if (!levels.empty() && levels.back().object && levels.back().expectName) {
                levels.back().expectName = false;
                std::string_view name(data + start + 1, size_t(i - start - 1));
                if (escaped) {
                    decoded.push_back(decodedName(data + start, i - start + 1));
                    name = decoded.back();
                }
                if (!levels.back().insert(name))
                    return true;
            }
        }
    }
    return false;
}
