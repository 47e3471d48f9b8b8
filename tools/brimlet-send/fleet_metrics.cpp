/*
 * Writes the fleet as Prometheus text exposition at a given time. Each board is first judged once
 * into a Facts record, with its next power times and sync text, so that every metric reads the
 * same judgement. A table of metrics pairs each name, type and help text with a function that
 * yields the board's value, or none to leave that board out, and may add labels of its own. For
 * each metric the HELP and TYPE lines are written, then one series per board that has a value. Two
 * fleet-wide gauges follow: the board count and the read time.
 */
#include "fleet_metrics.h"

#include "board_text.h"
#include "command_result.h"

#include <QDateTime>

#include <functional>
#include <optional>
#include <vector>

namespace brimletsend {

namespace {

// A label value: what a board supplies carries no control character, and
// the format's three escapes.
QString labelValue(const QString &text)
{
    // Escaping follows the safeBoardText filtering so that no control characters remain besides
    // those handled here.
    QString v = fleet::safeBoardText(text);
    // Backslashes are doubled first; doing it later would double the backslashes added for quotes
    // and newlines.
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    v.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return v;
}

QString labels(const fleet::FleetBoard &b, const QString &more = QString())
{
    // The extra labels are appended inside the braces after board and topic, so they must begin
    // with a comma.
    return QStringLiteral("{board=\"%1\",topic=\"%2\"%3}").arg(labelValue(b.state.board), labelValue(b.topic), more);
}

// What the metrics say of one board, judged once.
struct Facts {
    // A reference into the model's board map: the model must outlive the Facts built from it.
    const fleet::FleetBoard &board;
    fleet::Judgement judgement; // an unreadable board: severity 1
    fleet::NextTimes next;
    // Empty when the board's topic has no desired state; the in-sync metric then writes no series.
    QString sync;
};

// One row of the metric table, whose order is the output order.
struct Metric {
    const char *name;
    const char *type;
    QString help;
    // The board's value, or none for no series.
    std::function<std::optional<double>(const Facts &, QString &extraLabels)> value;
};

} // namespace

QString prometheusText(const fleet::FleetModel &model, qint64 now)
{
    QStringList conditions;
    int count = 0;
    // The help text of the condition metric lists every code from the condition table with its
    // name.
    const fleet::ConditionInfo *table = fleet::conditionTable(count);
    for (int i = 0; i < count; ++i)
        conditions << QStringLiteral("%1 %2").arg(table[i].metric).arg(QString::fromLatin1(table[i].name));

    using Value = std::optional<double>;
    const Metric metrics[] = {
        {"halden_board_online", "gauge", QStringLiteral("1 when the board's newest state says it is online"),
         [](const Facts &f, QString &) -> Value {
             if (!f.board.readable)
                 return std::nullopt;
             // Unreadable boards write no online series rather than a 0.
             return f.board.state.online ? 1 : 0;
         }},
        {"halden_board_condition", "gauge",
         QStringLiteral("the board's condition by its schedule: ") + conditions.join(QStringLiteral(", ")),
         [](const Facts &f, QString &) -> Value {
             if (!f.board.readable)
                 return std::nullopt;
             // The condition is written as its numeric metric code from the condition table.
             return fleet::conditionInfo(f.judgement.condition).metric;
         }},
        {"halden_board_severity", "gauge",
         QStringLiteral("0 OK, 1 warning, 2 critical: the worse of the condition's and the flags' "
                        "(clock skew or reset, schedule not kept, not in sync, unverified state)"),
         [](const Facts &f, QString &) -> Value { return f.judgement.severity; }},
        {"halden_board_in_sync", "gauge",
         QStringLiteral("1 when the board holds its topic's desired state (only where there is one)"),
         [](const Facts &f, QString &) -> Value {
             if (f.sync.isEmpty())
                 return std::nullopt;
             // Anything that starts with "in sync" counts as 1; any other non-empty sync text is
             // 0.
             return f.sync.startsWith(QStringLiteral("in sync")) ? 1 : 0;
         }},
        {"halden_board_clock_skew_seconds", "gauge",
         QStringLiteral("the board clock's offset from the time it is kept to, as it last reported it"),
         [](const Facts &f, QString &) -> Value {
             // lastKnown may be null; the skew is written only when a state reported one.
             const fleet::BoardState *known = f.board.lastKnown();
             if (!known || !known->hasClockSkew)
                 return std::nullopt;
             return double(known->clockSkew);
         }},
        {"halden_board_next_power_on_timestamp_seconds", "gauge",
         QStringLiteral("when the board's schedule powers it on next (UTC seconds), from its last reported slots"),
         [](const Facts &f, QString &) -> Value { return f.next.on ? Value(double(*f.next.on)) : std::nullopt; }},
        {"halden_board_next_power_off_timestamp_seconds", "gauge",
         QStringLiteral("when the board's schedule powers it off next (UTC seconds), from its last reported slots"),
         [](const Facts &f, QString &) -> Value { return f.next.off ? Value(double(*f.next.off)) : std::nullopt; }},
        {"halden_board_last_command_applied", "gauge",
         QStringLiteral("1 when the board did what its last command asked (applied, or sent to the EDID "
                        "emulator), with the command and the first word of its result"),
         [](const Facts &f, QString &extra) -> Value {
             const fleet::BoardState *known = f.board.lastKnown();
             if (!known || !known->hasLast)
                 return std::nullopt;
             // The command and the part of the result before its first colon become labels, so a
             // series's labels change when the command or result does.
             extra = QStringLiteral(",command=\"%1\",result=\"%2\"")
                         .arg(labelValue(known->last.cmd),
                              labelValue(known->last.result.section(QLatin1Char(':'), 0, 0)));
             return fleet::isSuccess(known->last.result) ? 1 : 0;
         }},
        {"halden_board_boots_total", "counter", QStringLiteral("the agent's starts on the board"),
         [](const Facts &f, QString &) -> Value {
             if (!f.board.readable)
                 return std::nullopt;
             // The boot count comes from the newest state as a counter; unreadable boards are left
             // out.
             return double(f.board.state.boot);
         }},
    };

    std::vector<Facts> facts;
    facts.reserve(size_t(model.boards().size()));
    for (const fleet::FleetBoard &b : model.boards()) {
        // The sync text is taken for every board; judgement and next times only for readable ones.
        Facts f{b, {}, {}, model.syncOf(b)};
        if (b.readable) {
            f.judgement = model.judge(b, now);
            f.next = model.nextTimes(b, now);
        } else {
            // Unreadable boards are not judged, so they keep a default judgement with severity 1.
            f.judgement.severity = 1;
        }
        facts.push_back(std::move(f));
    }
    QString out;
    for (const Metric &m : metrics) {
        QString series;
        for (const Facts &f : facts) {
            QString extra;
            // The value function may fill extra; it starts empty for each board.
            const Value v = m.value(f, extra);
            if (v)
                series += QStringLiteral("%1%2 %3\n").arg(QLatin1String(m.name), labels(f.board, extra)).arg(*v, 0, 'f', 0);
        }
        // HELP and TYPE are written even when no board produced a series.
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(QLatin1String(m.name), m.help, QLatin1String(m.type));
        out += series;
    }
    // The board count includes unreadable boards, which some metrics above omit.
    out += QStringLiteral("# HELP halden_fleet_boards boards that report a state under the topics read\n"
                          "# TYPE halden_fleet_boards gauge\nhalden_fleet_boards %1\n")
               .arg(model.boards().size());
    // The read time is the same now that every board was judged at.
    out += QStringLiteral("# HELP halden_fleet_read_timestamp_seconds when the states were read (UTC seconds)\n"
                          "# TYPE halden_fleet_read_timestamp_seconds gauge\nhalden_fleet_read_timestamp_seconds %1\n")
               .arg(now);
    return out;
}

} // namespace brimletsend
