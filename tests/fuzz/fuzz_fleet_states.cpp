// What the operator's tools make of messages on the state topics, where
// anyone with access may publish anything. The input is cut at NUL bytes into
// (topic, payload) pairs, taken before and after a command was sent, by a
// confirmation and by brimlet-send's fleet view. A payload that starts with
// "S" is signed here, as its board would sign it (HMAC-SHA256 from Qt, under
// the key the confirmation has), the "S" taken off; every other payload is
// as anyone could publish it. Checked against rules written here, not
// against the code's own output:
//  - a row only ever names a board that is one topic level of a state topic
//    under a command topic (no '/', '+', '#', no control character) on
//    which something (not an empty message) was published;
//  - a board is counted, with its RESULT, exactly when a state of its own
//    that was signed here answers the command: sent after it, readable (a
//    JSON object of at most 16 KiB naming no member twice, its BOARD the
//    topic's, ONLINE true), with LAST.ID the command's hash (SHA-256, first
//    12 hex digits) and LAST.SEQ above the SEQ of its last signed state
//    before the command (the first such answer); "applied" only with one of
//    the two success texts; an unsigned state never answers;
//  - the table reaches a terminal: no control character but its line ends,
//    no bidirectional override;
//  - each JSON line of the view is a JSON object, and as the table, reaches
//    a terminal safe;
//  - after the command, the confirmation is complete exactly when every
//    board it awaits (its last signed state before the command said online,
//    or it is expected) has answered, or since said it is offline (a signed
//    state), or was offline before; an expected board nobody published a
//    state for keeps it waiting.
#include "board_state.h"
#include "confirmation.h"
#include "fleet_metrics.h"
#include "fleet_status.h"
#include "json_names.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <cmath>
#include <map>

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
const QByteArray kKey = "the fuzz target's key";
const size_t kMaxState = 16 * 1024;

// As a board signs its state: the text less its closing brace, then the
// SIG member, an HMAC of a label, the topic and the text.
QByteArray signedByTheBoard(const QString &topic, const QByteArray &text)
{
    const QByteArray sig = QMessageAuthenticationCode::hash("halden state\n" + topic.toUtf8() + '\n' + text, kKey,
                                                            QCryptographicHash::Sha256)
                               .toHex();
    return text.left(text.size() - 1) + ",\"SIG\":\"" + sig + "\"}";
}

// True when some object of a JSON text names a member twice (names compared
// after their escapes are read). Text that is no JSON gives false: the parser
// refuses it. A scanner of its own: the product's guard is what is checked.
bool namesAMemberTwice(const QByteArray &text)
{
    struct Level {
        bool object;
        std::set<std::u16string> names;
        bool expectName;
    };
    std::vector<Level> levels;
    size_t i = 0;
    auto readString = [&](std::u16string &out) {
        // At the opening quote.
        for (++i; i < size_t(text.size()); ++i) {
            const char c = text[int(i)];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += char16_t(static_cast<unsigned char>(c));
                continue;
            }
            if (++i >= size_t(text.size()))
                return false;
            const char e = text[int(i)];
            if (e == 'u') {
                if (i + 4 >= size_t(text.size()))
                    return false;
                bool ok = false;
                out += char16_t(text.mid(int(i) + 1, 4).toUInt(&ok, 16));
                if (!ok)
                    return false;
                i += 4;
            } else {
                out += char16_t(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e);
            }
        }
        return false;
    };
    for (; i < size_t(text.size()); ++i) {
        const char c = text[int(i)];
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', {}, c == '{'});
        } else if (c == '}' || c == ']') {
            if (levels.empty())
                return false;
            levels.pop_back();
        } else if (c == ',') {
            if (!levels.empty() && levels.back().object)
                levels.back().expectName = true;
        } else if (c == '"') {
            std::u16string s;
            if (!readString(s))
                return false;
            if (!levels.empty() && levels.back().object && levels.back().expectName) {
                if (!levels.back().names.insert(s).second)
                    return true;
                levels.back().expectName = false;
            }
        }
    }
    return false;
}

// SEQ as a state carries it: a whole number from 0 to 2^53 - 1, else 0.
qint64 referenceCounter(const QJsonValue &v)
{
    const double d = v.toDouble();
    return std::isfinite(d) && std::trunc(d) == d && d >= 0 && d <= 9007199254740991.0 ? qint64(d) : 0;
}

// What the reference knows of one board.
struct Heard {
    bool beforeSigned = false; // a signed, readable state of its own before the command
    qint64 seqBefore = -1;
    bool answered = false;
    QString result;
    bool lastBeforeOnline = false; // what its last signed state before the command said
    bool wentOffline = false;      // a signed offline state of its own after the command
};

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
    for (const QString &t : kTopics) {
        confirmation.setKey(t, kKey);
        status.setKey(t, kKey);
    }
    const QString commandId =
        QString::fromLatin1(QCryptographicHash::hash(kCommand, QCryptographicHash::Sha256).toHex().left(12));
    std::set<std::string> possible{"x"};
    std::map<std::string, Heard> heard; // key: topic + '\n' + board
    std::set<std::string> named;        // the same keys, for any state published at all
    const auto referenceComplete = [&] {
        bool expectedNamed = false;
        for (const std::string &key : named) {
            const std::string board = key.substr(key.find('\n') + 1);
            expectedNamed = expectedNamed || board == "x";
            const auto it = heard.find(key);
            const Heard h = it == heard.end() ? Heard() : it->second;
            const bool awaited = (h.beforeSigned && h.lastBeforeOnline) || board == "x";
            const bool done = h.answered || h.wentOffline || (h.beforeSigned && !h.lastBeforeOnline);
            if (awaited && !done)
                return false;
        }
        return expectedNamed;
    };
    bool sent = false;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        // A first part of "!" sends the command from here on.
        if (parts[i] == "!" && !sent) {
            confirmation.commandSent();
            sent = true;
            if (confirmation.complete() != referenceComplete())
                wrong("the confirmation's completeness disagrees with its boards' states when the command went out");
        }
        const QString topic = QString::fromUtf8(parts[i]);
        const bool signedHere = parts[i + 1].startsWith('S') && parts[i + 1].endsWith('}');
        const QByteArray payload = signedHere ? signedByTheBoard(topic, parts[i + 1].mid(1)) : parts[i + 1];
        confirmation.take(topic, payload);
        status.take(topic, payload);
        for (const QString &t : kTopics) {
            const QString prefix = t + QStringLiteral("/state/");
            const QString name = topic.mid(prefix.size());
            if (!topic.startsWith(prefix) || !referenceBoardName(name) || payload.isEmpty())
                continue;
            // Anything under a board's state topic is shown (an unreadable
            // or unverified state too), except an empty message, which clears.
            possible.insert(name.toStdString());
            named.insert((t + QLatin1Char('\n') + name).toStdString());
            if (!signedHere || size_t(payload.size()) > kMaxState || namesAMemberTwice(payload))
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson(payload);
            const QJsonObject o = doc.object();
            if (!doc.isObject() || o.value("BOARD") != QJsonValue(name) || !o.value("ONLINE").isBool())
                continue;
            Heard &h = heard[(t + QLatin1Char('\n') + name).toStdString()];
            const QJsonValue last = o.value("LAST");
            if (!sent) {
                h.beforeSigned = true;
                h.seqBefore = last.isObject() ? referenceCounter(last.toObject().value("SEQ")) : -1;
                h.lastBeforeOnline = o.value("ONLINE").toBool();
            } else if (!h.answered && o.value("ONLINE") == QJsonValue(true) && last.isObject()
                       && last.toObject().value("ID") == QJsonValue(commandId)
                       && referenceCounter(last.toObject().value("SEQ")) > h.seqBefore) {
                h.answered = true;
                h.result = last.toObject().value("RESULT").toString();
            } else if (!h.answered && o.value("ONLINE") == QJsonValue(false)) {
                h.wentOffline = true;
            }
        }
        if (sent && confirmation.complete() != referenceComplete())
            wrong("the confirmation's completeness disagrees with its boards' states");
    }
    if (!sent)
        confirmation.commandSent();

    std::set<std::string> rowsSeen;
    for (const fleet::Confirmation::Row &r : confirmation.rows()) {
        const std::string board = r.board.toStdString();
        if (!possible.count(board))
            wrong("a row names a board no state topic and state named");
        const auto h = heard.find((r.topic + QLatin1Char('\n') + r.board).toStdString());
        const bool answered = h != heard.end() && h->second.answered;
        if (r.applied && !answered)
            wrong("a board counts as applied without a signed answer to this command");
        if (answered) {
            rowsSeen.insert(h->first);
            if (!r.counts)
                wrong("a board that answered the command is not counted");
            if (r.text != h->second.result)
                wrong("a board's row is not the RESULT it answered with");
            const bool success = h->second.result == QLatin1String("applied")
                || h->second.result == QLatin1String("sent to the EDID emulator");
            if (r.applied != success)
                wrong("a board's answer is taken as applied when it is not, or the other way round");
        }
    }
    for (const auto &[key, h] : heard)
        if (h.answered && !rowsSeen.count(key))
            wrong("a board that answered the command has no row");
    // Every view that reaches a terminal: the narrow and the wide table,
    // each board in full, the metrics.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC);
    QString shown = status.table(at) + status.table(at, brimletsend::Layout::Wide)
        + brimletsend::prometheusText(status.model(), at.toSecsSinceEpoch());
    for (const std::string &board : possible)
        shown += status.details(QString::fromStdString(board), at);
    for (const QChar c : shown)
        if (c != QLatin1Char('\n')
            && (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c.unicode() == 0x202E
                || c.unicode() == 0x2028))
            wrong("a view holds a control character or an override");
    for (const QString &line : status.jsonLines().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        if (!QJsonDocument::fromJson(line.toUtf8(), &error).isObject())
            wrong("a line of --json is no JSON object");
        for (const QChar c : line)
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c.unicode() == 0x202E
                || c.unicode() == 0x2028)
                wrong("a line of --json holds a control character or an override");
    }
    return 0;
}
