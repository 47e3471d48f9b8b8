/*
 * Keeps a fleet::FleetModel fed by take() and shows it five ways: a narrow or wide table, every
 * detail of the boards with one name, one JSON object per board, and monitoring lines for boards
 * in trouble. The constructor gives the model a key source, so a state is checked with a key set
 * by setKey() or, failing that, with one derived from the password. table() judges every board
 * once and groups the rows by topic. It builds them with wideRow() or narrowRow(), and aligned()
 * cleans and pads every cell. details() reuses wideRow()'s cells by position, so it and the wide
 * table always agree.
 */
#include "fleet_status.h"

#include "board_text.h"
#include "fleet_cells.h"
#include "board_time.h"
#include "signed_envelope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <vector>

namespace brimletsend {

namespace {

using fleet::FleetBoard;

// Anyone may publish on a state topic: what goes to the terminal carries no
// control character (an escape sequence would act on the terminal) and no
// cell is wider than a board's text may be.
QString cell(const QString &text)
{
    // Every cell of aligned() passes through here before it is cut or measured, so widths count
    // only the characters that are printed.
    return fleet::safeBoardText(text);
}

// A line under the table: a reason in full, but bounded.
constexpr int kLineMax = 400;

// A cell cut to `width` characters, "~" marking the cut.
QString fitted(const QString &text, int width)
{
    // Width 6 on "abcdefgh" gives "abcde~": still 6 characters. Text that already fits is returned
    // as it is. The caps passed in are all positive, so width - 1 is never negative.
    return text.size() <= width ? text : text.left(width - 1) + QLatin1Char('~');
}

// The EDID emulator: its port, whether the board reaches it, and what the
// last EDID command came to, if that was the last command.
QString edidCell(const fleet::BoardState &s)
{
    // An empty port reads "not configured" whatever the board says of the emulator's presence.
    if (s.edidPort.isEmpty())
        return QStringLiteral("not configured");
    // Only the exact value "Yes" reads as present; any other value, an empty one included, reads
    // as absent.
    QString text = s.edidPort + (s.edid == QLatin1String("Yes") ? QStringLiteral(", present") : QStringLiteral(", absent"));
    // The result is shown only when the last command was EDID, so a later slot command hides an
    // earlier EDID result.
    if (s.hasLast && s.last.cmd == QLatin1String("EDID"))
        text += QStringLiteral("; last: ") + s.last.result;
    return text;
}

// What the board says of its clock, where it keeps it: reset, or off by
// more than the 2 s it is kept within.
QString clockNote(const fleet::BoardState &s)
{
    // A reset clock is reported first, and then no skew is reported with it.
    if (s.clockReset)
        return QStringLiteral("; board clock reset");
    // The cutoff is inclusive: a skew of 2 or -2 is reported and a skew of 1 is not. A skew of -3
    // gives "; board clock -3 s off".
    if (s.hasClockSkew && (s.clockSkew >= 2 || s.clockSkew <= -2))
        return QStringLiteral("; board clock %1 s off").arg(s.clockSkew);
    return QString();
}

QString severityWord(int severity)
{
    // Any severity of 2 or more reads CRITICAL; 0 and negative values read OK.
    return severity >= 2 ? QStringLiteral("CRITICAL") : severity == 1 ? QStringLiteral("WARNING") : QStringLiteral("OK");
}

// Columns joined, each as wide as its widest cell (at most its cap).
QString aligned(std::vector<QStringList> rows, const std::vector<int> &caps)
{
    // Column widths are sized from the first row, the header. No later row may have more cells
    // than the header, and `rows` must not be empty.
    std::vector<int> width(rows.front().size(), 0);
    for (QStringList &row : rows)
        for (int c = 0; c < row.size(); ++c) {
            // Cleaning comes before fitting, so the cap applies to the text that is actually
            // printed.
            row[c] = cell(row[c]);
            // A cap of 0, or a column past the end of `caps`, leaves the column unbounded;
            // details() passes no caps at all.
            if (c < int(caps.size()) && caps[c] > 0)
                row[c] = fitted(row[c], caps[c]);
            width[c] = std::max(width[c], int(row[c].size()));
        }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        // Every cell but the last is padded to its column width plus 2, which puts two spaces
        // between columns. The last cell is never padded, so lines carry no trailing blanks.
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(width[c] + 2) : row[c];
        // A topic's heading row has empty cells: no padding after it.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

} // namespace

FleetStatus::FleetStatus(const QStringList &topics) : model_(topics)
{
    // The lambda captures `this`, so it reads keys_ and password_ as they are whenever the model
    // asks. A key from setKey() wins over the password; with neither, the key is empty.
    model_.setKeySource([this](const QString &topic) {
        if (keys_.contains(topic))
            return keys_.value(topic);
        return password_.isEmpty() ? QByteArray() : fleet::signingKey(password_, topic);
    });
}

QStringList FleetStatus::take(const QString &topic, const QByteArray &payload)
{
    // Stamps the message with the wall clock in UTC seconds.
    return take(topic, payload, QDateTime::currentSecsSinceEpoch());
}

QStringList FleetStatus::take(const QString &topic, const QByteArray &payload, qint64 now)
{
    return model_.take(topic, payload, now);
}

QStringList FleetStatus::jsonLinesOf(const QStringList &boardKeys, qint64 now) const
{
    QStringList lines;
    // A key the model no longer knows gives no line, so the result can be shorter than
    // `boardKeys`.
    for (const QString &key : boardKeys)
        if (const FleetBoard *b = model_.board(key))
            lines << jsonOf(*b, now);
    return lines;
}

QStringList FleetStatus::wideRow(const FleetBoard &b, const fleet::Judgement &j, qint64 now) const
{
    const fleet::BoardState &s = b.state;
    QString name = s.board;
    if (b.shared())
        name += QStringLiteral(" (name shared)");
    const QString sync = model_.syncOf(b);
    const QString syncCell = sync.isEmpty() ? QStringLiteral("-") : sync;
    // An unreadable board still gets ten cells, one per wide column, so aligned() and details()'
    // row[n] lookups stay in step; only its sync cell carries data.
    if (!b.readable)
        return {name, b.topic, QStringLiteral("unreadable state"), QStringLiteral("-"), QStringLiteral("-"),
                QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), syncCell, QStringLiteral("-")};
    // Where the condition says when it wakes, the offline part says only since when.
    const bool wakeSaid = j.condition == fleet::Condition::Asleep || j.condition == fleet::Condition::MissedWakeUp
        || j.condition == fleet::Condition::WentOffEarly;
    // An online board gets its start time plus any clock note. An offline board whose condition
    // already names its wake time gets only when it went off, unless it is lost. Every other
    // offline board gets the model's offline description.
    QString state = s.online ? QStringLiteral("online since ") + s.since + clockNote(s)
        : wakeSaid && !s.lost ? QStringLiteral("offline since ") + s.at
                              : fleet::offlineDescription(s);
    // Plain Online and Offline add nothing to the text; any other condition adds the judgement's
    // own words.
    if (j.condition != fleet::Condition::Online && j.condition != fleet::Condition::Offline)
        state += QStringLiteral("; ") + j.text;
    for (const QString &flag : j.flags)
        if (!flag.startsWith(QStringLiteral("clock")) || !s.online)
            if (!flag.startsWith(QStringLiteral("unverified")))
                state += QStringLiteral("; ") + flag;
    // The "unverified" prefix appears only when the model actually checked this topic's states.
    if (!b.unverified.isEmpty() && model_.checked(b.topic))
        state = QStringLiteral("unverified (%1): %2").arg(b.unverified, state);
    // An offline board shows what it last reported online, marked so.
    const fleet::BoardState *known = b.lastKnown();
    const QString mark = b.lastKnownOnly() ? QStringLiteral(" (last known)") : QString();
    // A "-" cell stays bare, so "(last known)" only ever follows real data.
    const auto marked = [&mark](const QString &text) { return text == QLatin1String("-") ? text : text + mark; };
    const QDateTime nowTime = QDateTime::fromSecsSinceEpoch(now, Qt::UTC);
    const fleet::NextTimes next = model_.nextTimes(b, now);
    // The cells follow the wide header's order; details() reads them back as row[2] to row[9], so
    // the two must change together.
    return {name,
            b.topic,
            state,
            known ? marked(fleet::slotText(known->slot1)) : QStringLiteral("-"),
            known ? marked(fleet::slotText(known->slot2)) : QStringLiteral("-"),
            fleet::momentCell(known, next.on, now, false),
            fleet::momentCell(known, next.off, now, false),
            known ? marked(fleet::lastCommandText(*known, nowTime)) : QStringLiteral("-"),
            syncCell,
            known ? marked(edidCell(*known)) : QStringLiteral("-")};
}

QStringList FleetStatus::narrowRow(const FleetBoard &b, const fleet::Judgement &j, qint64 now) const
{
    // A "*" after the name stands for the wide table's "(name shared)".
    const QString name = b.state.board + (b.shared() ? QStringLiteral("*") : QString());
    if (!b.readable)
        return {name, QStringLiteral("UNREADABLE"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                QStringLiteral("-")};
    QString condition = QString::fromLatin1(fleet::conditionInfo(j.condition).brief);
    // A checked but unverified state shows UNVERIFIED in place of the condition. Otherwise any
    // flag adds "!", so "Online!" means online with a flag raised.
    if (!b.unverified.isEmpty() && model_.checked(b.topic))
        condition = QStringLiteral("UNVERIFIED");
    else if (!j.flags.isEmpty())
        condition += QLatin1Char('!');
    const fleet::BoardState *known = b.lastKnown();
    const fleet::NextTimes next = model_.nextTimes(b, now);
    // Six cells, one per narrow column, capped by table() at 13, 15, 10, 10, 13 and 6 characters.
    return {name,
            condition,
            fleet::momentCell(known, next.on, now, true),
            fleet::momentCell(known, next.off, now, true),
            known ? fleet::briefLastCommand(*known) : QStringLiteral("-"),
            fleet::briefSync(model_.syncOf(b))};
}

QString FleetStatus::table(const QDateTime &now, Layout layout) const
{
    const qint64 t = now.toSecsSinceEpoch();
    const bool wide = layout == Layout::Wide;
    std::vector<QStringList> rows;
    if (wide)
        rows.push_back({QStringLiteral("BOARD"), QStringLiteral("TOPIC"), QStringLiteral("STATE"),
                        QStringLiteral("SLOT 1"), QStringLiteral("SLOT 2"), QStringLiteral("NEXT POWER-ON"),
                        QStringLiteral("NEXT POWER-OFF"), QStringLiteral("LAST COMMAND"), QStringLiteral("DESIRED"),
                        QStringLiteral("EDID")});
    else
        rows.push_back({QStringLiteral("BOARD"), QStringLiteral("CONDITION"), QStringLiteral("NEXT ON"),
                        QStringLiteral("NEXT OFF"), QStringLiteral("LAST COMMAND"), QStringLiteral("SYNC")});
    // Each board judged once; grouped by topic (a stable sort keeps trouble
    // first in each), the narrow table with a heading per topic where there
    // are several.
    const std::vector<fleet::JudgedBoard> judged = model_.judged(t);
    // A copy is sorted, so `judged` keeps the model's order when it is passed to troubleLines()
    // below.
    std::vector<fleet::JudgedBoard> byTopic = judged;
    // The stable sort groups boards by topic and keeps the model's order within each topic; the
    // comment above says that order puts trouble first.
    std::stable_sort(byTopic.begin(), byTopic.end(), [](const fleet::JudgedBoard &a, const fleet::JudgedBoard &b) {
        return a.board->topic < b.board->topic;
    });
    // After the sort, equal first and last topics mean there is only one topic, and then no
    // headings are shown; the wide table never has any.
    const bool headings = !wide && !byTopic.empty() && byTopic.front().board->topic != byTopic.back().board->topic;
    int online = 0, asleep = 0, trouble = 0;
    QString topic;
    for (const fleet::JudgedBoard &r : byTopic) {
        const FleetBoard &b = *r.board;
        // `topic` starts null, so the first board always gets a heading, and each change of topic
        // gets another.
        if (headings && (topic.isNull() || b.topic != topic))
            rows.push_back({QStringLiteral("[%1]").arg(b.topic), QString(), QString(), QString(), QString(), QString()});
        topic = b.topic;
        rows.push_back(wide ? wideRow(b, r.judgement, t) : narrowRow(b, r.judgement, t));
        // Online counts any board whose state says online. Asleep counts only readable boards.
        // Trouble counts any board with severity above 0, unreadable ones included.
        online += b.state.online ? 1 : 0;
        asleep += b.readable && r.judgement.condition == fleet::Condition::Asleep ? 1 : 0;
        trouble += r.judgement.severity > 0 ? 1 : 0;
    }
    // The total counts every board, readable or not, so online plus asleep plus trouble need not
    // add up to it.
    QString out = QStringLiteral("%1 boards at %2 UTC: %3 online, %4 asleep, %5 in trouble\n")
                      .arg(boardCount())
                      .arg(now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                      .arg(online)
                      .arg(asleep)
                      .arg(trouble);
    // Narrow: 13 + 15 + 10 + 10 + 13 + 6 and the gaps stay within 80 columns.
    out += aligned(rows, wide ? std::vector<int>{} : std::vector<int>{13, 15, 10, 10, 13, 6});
    // Only the narrow table lists the trouble lines; `worst` is filled in but not used here.
    if (!wide) {
        int worst = 0;
        for (const QString &line : troubleLines(judged, worst))
            out += fleet::safeBoardText(line, kLineMax) + QLatin1Char('\n');
    }
    // Topic notes follow both layouts, each bounded like a trouble line.
    for (const QString &note : topicNotes())
        out += fleet::safeBoardText(note, kLineMax) + QLatin1Char('\n');
    return out;
}

QString FleetStatus::details(const QString &name, const QDateTime &now) const
{
    const qint64 t = now.toSecsSinceEpoch();
    QString out;
    // Boards sharing a name under several topics each get a block, ended by a blank line. When no
    // board has the name the result is empty, which callers use to tell the name is unknown.
    for (const FleetBoard &b : model_.boards()) {
        if (b.state.board != name)
            continue;
        std::vector<QStringList> lines;
        auto add = [&lines](const char *label, const QString &value) {
            lines.push_back({QString::fromLatin1(label), value});
        };
        add("board:", b.state.board + (b.shared() ? QStringLiteral(" (name shared)") : QString()));
        add("topic:", b.topic);
        // An unreadable board gets only its name, topic and state, and no judgement.
        if (!b.readable) {
            add("state:", QStringLiteral("unreadable state"));
            out += aligned(lines, {}) + QLatin1Char('\n');
            continue;
        }
        const fleet::Judgement j = model_.judge(b, t);
        const QStringList row = wideRow(b, j, t);
        add("condition:", QStringLiteral("%1 (%2)").arg(j.text, severityWord(j.severity)));
        add("state:", row[2]);
        for (const QString &flag : j.flags)
            add("flag:", flag);
        const fleet::BoardState *known = b.lastKnown();
        // This dereferences `known`, so it relies on lastKnown() being non-null whenever
        // lastKnownOnly() is true.
        if (b.lastKnownOnly())
            add("last known:", QStringLiteral("as it reported online at %1")
                                   .arg(known->at.isEmpty() ? fleet::utcText(b.history.lastOnlineAt) : known->at));
        add("slot 1:", row[3]);
        add("slot 2:", row[4]);
        if (known && !known->tz.isEmpty())
            add("zone:", known->tz);
        add("next power-on:", row[5]);
        add("next power-off:", row[6]);
        if (known)
            for (const fleet::SlotNext *n : {&known->next1, &known->next2})
                if (!n->note.isEmpty())
                    add(n == &known->next1 ? "slot 1 plan:" : "slot 2 plan:", fleet::safeBoardText(n->note, 160));
        if (known && !known->clock.isEmpty())
            add("board clock:", known->clock + (known->hasClockSkew ? QStringLiteral(" (%1 s off)").arg(known->clockSkew)
                                                                    : QString()));
        // The command ID is added only when the board reported a last command.
        add("last command:", row[7] + (known && known->hasLast ? QStringLiteral(" (ID %1)").arg(known->last.id) : QString()));
        add("desired state:", row[8]);
        add("EDID:", row[9]);
        if (known)
            add("agent:", (known->agent.isEmpty() ? QString() : known->agent + QStringLiteral(", "))
                              + QStringLiteral("boot %1, host %2").arg(b.state.boot).arg(b.state.host));
        out += aligned(lines, {}) + QLatin1Char('\n');
    }
    return out;
}

QStringList FleetStatus::troubleLines(qint64 now, int &worst) const
{
    return troubleLines(model_.judged(now), worst);
}

QStringList FleetStatus::troubleLines(const std::vector<fleet::JudgedBoard> &judged, int &worst)
{
    QStringList lines;
    // `worst` is reset first, so when no board is in trouble it comes back as 0 with an empty
    // list.
    worst = 0;
    for (const fleet::JudgedBoard &r : judged) {
        const FleetBoard *b = r.board;
        const fleet::Judgement &j = r.judgement;
        // Unreadable boards never appear here, even though table() counts them in trouble when
        // their severity is above 0.
        if (!b->readable || j.severity == 0)
            continue;
        worst = std::max(worst, j.severity);
        // For example: "WARNING b7 (site/hall): " followed by the reason text.
        lines << QStringLiteral("%1 %2 (%3): %4")
                     .arg(severityWord(j.severity), b->state.board, b->topic, fleet::reasonText(j, b->state));
    }
    return lines;
}

QString FleetStatus::jsonOf(const FleetBoard &b, qint64 now) const
{
    // If the stored text is not a JSON object, the result is an empty object, and only the fields
    // added below remain.
    QJsonObject o = b.readable ? QJsonDocument::fromJson(b.text).object() : QJsonObject();
    if (!b.readable) {
        o.insert(QStringLiteral("BOARD"), b.state.board);
        o.insert(QStringLiteral("UNREADABLE"), true);
    }
    // insert() replaces any key of the same name the board itself published, so TOPIC, VERIFIED
    // and the computed fields are always this tool's values.
    o.insert(QStringLiteral("TOPIC"), b.topic);
    o.insert(QStringLiteral("VERIFIED"), b.unverified.isEmpty());
    if (!b.unverified.isEmpty())
        o.insert(QStringLiteral("UNVERIFIED"), b.unverified);
    if (b.shared())
        o.insert(QStringLiteral("NAME_SHARED"), true);
    const QString sync = model_.syncOf(b);
    if (!sync.isEmpty())
        o.insert(QStringLiteral("SYNC"), sync);
    // Condition, severity, next times and last known state are added only for a readable board.
    if (b.readable) {
        const fleet::Judgement j = model_.judge(b, now);
        o.insert(QStringLiteral("CONDITION"), QString::fromLatin1(fleet::conditionInfo(j.condition).name));
        o.insert(QStringLiteral("CONDITION_TEXT"), j.text);
        o.insert(QStringLiteral("SEVERITY"), j.severity);
        if (!j.flags.isEmpty())
            o.insert(QStringLiteral("FLAGS"), QJsonArray::fromStringList(j.flags));
        const fleet::NextTimes next = model_.nextTimes(b, now);
        if (next.on)
            o.insert(QStringLiteral("NEXT_ON"), fleet::utcText(*next.on));
        if (next.off)
            o.insert(QStringLiteral("NEXT_OFF"), fleet::utcText(*next.off));
        // This dereferences history.lastOnline, so it relies on that being set whenever
        // lastKnownOnly() is true.
        if (b.lastKnownOnly())
            o.insert(QStringLiteral("LAST_KNOWN"),
                     QJsonDocument::fromJson(fleet::stateText(*b.history.lastOnline)).object());
    }
    // Compact output keeps each object on one line; the bytes are made safe for a terminal before
    // they are turned into text.
    return QString::fromUtf8(fleet::terminalSafeJson(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

QString FleetStatus::jsonLines(qint64 now) const
{
    QString out;
    // Each line gets its own newline, so the whole text ends with one; with no boards the result
    // is empty.
    eachJsonLine(now, [&out](const QString &line) { out += line + QLatin1Char('\n'); });
    return out;
}

void FleetStatus::eachJsonLine(qint64 now, const std::function<void(const QString &)> &take) const
{
    // Boards come in the model's order, with no judging order or grouping by topic.
    for (const FleetBoard &b : model_.boards())
        take(jsonOf(b, now));
}

} // namespace brimletsend
