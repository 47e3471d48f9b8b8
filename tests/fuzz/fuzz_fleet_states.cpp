// What the operator's tools make of messages on the state topics, where
// anyone with access may publish anything. The input is cut at NUL bytes into
// (topic, payload) pairs, taken before and after a command was sent, by a
// confirmation and by brimlet-send's fleet view. Checked against rules
// written here, not against the code's own output:
//  - a row only ever names a board that is one topic level of a state topic
//    under a command topic (no '/', '+', '#', no control character), and
//    whose state said that same name;
//  - a board is "applied" only after a state, sent after the command, whose
//    LAST.ID is the command's hash (SHA-256, first 12 hex digits) and whose
//    RESULT is one of the two success texts;
//  - the table reaches a terminal: no control character but its line ends;
//  - each JSON line of the view is a JSON object.
#include "board_state.h"
#include "confirmation.h"
#include "fleet_status.h"
#include "json_names.h"

#include <QCryptographicHash>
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

    const QString commandId =
        QString::fromLatin1(QCryptographicHash::hash(kCommand, QCryptographicHash::Sha256).toHex().left(12));
    fleet::Confirmation confirmation(kTopics, {QStringLiteral("x")}, kCommand);
    brimletsend::FleetStatus status(kTopics);
    std::set<std::string> possible{"x"}, mayApply;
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
            if (o.value(QStringLiteral("BOARD")).toString().toStdString() != board)
                continue;
            possible.insert(board);
            const QJsonObject last = o.value(QStringLiteral("LAST")).toObject();
            const QString result = last.value(QStringLiteral("RESULT")).toString();
            if (sent && o.value(QStringLiteral("ONLINE")) == QJsonValue(true)
                && last.value(QStringLiteral("ID")).toString() == commandId
                && (result == QLatin1String("applied") || result == QLatin1String("sent to the EDID emulator")))
                mayApply.insert(board);
        }
    }
    if (!sent)
        confirmation.commandSent();

    for (const fleet::Confirmation::Row &r : confirmation.rows()) {
        const std::string board = r.board.toStdString();
        if (!possible.count(board))
            wrong("a row names a board no state topic and state named");
        if (r.applied && !mayApply.count(board))
            wrong("a board counts as applied without its answer to this command");
    }
    const QString table = status.table(QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC));
    for (const QChar c : table)
        if (c != QLatin1Char('\n') && (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)))
            wrong("the table holds a control character");
    for (const QString &line : status.jsonLines().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        if (!QJsonDocument::fromJson(line.toUtf8(), &error).isObject())
            wrong("a line of --json is no JSON object");
    }
    return 0;
}
