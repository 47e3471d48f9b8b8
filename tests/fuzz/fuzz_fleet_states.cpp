// What the operator's tools make of messages on the state topics, where
// anyone with access may publish anything. The input is cut at NUL bytes into
// (topic, payload) pairs, taken before and after a command was sent, by a
// confirmation and by brimlet-send's fleet view. Checked against rules
// written here, not against the code's own output:
//  - a row only ever names a board that is one topic level of a state topic
//    under a command topic (no '/', '+', '#', no control character) on
//    which something (not an empty message) was published;
//  - no key is given, so no state verifies and no board is ever "applied",
//    whatever its text claims;
//  - the table reaches a terminal: no control character but its line ends,
//    no bidirectional override;
//  - each JSON line of the view is a JSON object.
#include "board_state.h"
#include "confirmation.h"
#include "fleet_status.h"
#include "json_names.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void wrong(const char *what)
{
    std::fprintf(stderr, "fleet states: %s\n", what);
    std::abort();
}

const QStringList kTopics{QStringLiteral("site/a"), QStringLiteral("site")};
const QByteArray kCommand = "{  \"CMD\": \"EDID\",  \"PWD\": \"abc\" }";

bool referenceBoardName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u == '/' || u == '+' || u == '#' || u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return false;
    }
    return true;
}

// The board a topic names under one of the command topics, by the rules.
std::set<std::string> referenceBoards(const QString &topic)
{
    std::set<std::string> boards;
    for (const QString &t : kTopics) {
        const QString prefix = t + QStringLiteral("/state/");
        if (topic.startsWith(prefix) && referenceBoardName(topic.mid(prefix.size())))
            boards.insert(topic.mid(prefix.size()).toStdString());
    }
    return boards;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<QByteArray> parts;
    QByteArray part;
    for (size_t i = 0; i < size && parts.size() < 40; ++i) {
        if (data[i] == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += char(data[i]);
        }
    }
    parts.push_back(part);

    fleet::Confirmation confirmation(kTopics, {QStringLiteral("x")}, kCommand);
    brimletsend::FleetStatus status(kTopics);
    std::set<std::string> possible{"x"};
    bool sent = false;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        // A first part of "!" sends the command from here on.
        if (parts[i] == "!" && !sent) {
            confirmation.commandSent();
            sent = true;
        }
        const QString topic = QString::fromUtf8(parts[i]);
        confirmation.take(topic, parts[i + 1]);
        status.take(topic, parts[i + 1]);
        // Qt's parser leaks on a member named twice; the readers refuse such
        // a text before parsing it, and so does this reference.
        const QJsonObject o =
            hasDuplicateName(parts[i + 1]) ? QJsonObject() : QJsonDocument::fromJson(parts[i + 1]).object();
        for (const std::string &board : referenceBoards(topic)) {
            // Anything under a board's state topic is shown (an unreadable
            // or unverified state too), except an empty message, which clears.
            if (!parts[i + 1].isEmpty())
                possible.insert(board);
        }
    }
    if (!sent)
        confirmation.commandSent();

    for (const fleet::Confirmation::Row &r : confirmation.rows()) {
        const std::string board = r.board.toStdString();
        if (!possible.count(board))
            wrong("a row names a board no state topic and state named");
        // No key is given here: no state verifies, so none is an answer.
        if (r.applied)
            wrong("a board counts as applied on a state no key verified");
    }
    const QString table = status.table(QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC));
    for (const QChar c : table)
        if (c != QLatin1Char('\n')
            && (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c.unicode() == 0x202E
                || c.unicode() == 0x2028))
            wrong("the table holds a control character or an override");
    for (const QString &line : status.jsonLines().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        if (!QJsonDocument::fromJson(line.toUtf8(), &error).isObject())
            wrong("a line of --json is no JSON object");
    }
    return 0;
}
