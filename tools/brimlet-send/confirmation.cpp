/*
 * Collects the state messages that boards publish on their state topics around one command, and
 * decides when that command has been answered. Each board is tracked under a key of its state
 * topic and its name. take() records every state that arrives before commandSent() as the board's
 * baseline. After commandSent(), a state is an answer only when it carries this command's id with
 * a sequence number above the baseline's. complete() tells when every awaited board has answered
 * or gone offline, and every expected board has been heard. rows() and allApplied() turn the
 * collected states into one result per board.
 */
#include "confirmation.h"

#include "command_result.h"
#include "state_topic.h"

namespace brimletsend {

namespace {

// A newline joins topic and board, so the same board name under two topics stays two entries.
QString keyOf(const QString &topic, const QString &board)
{
    return topic + QLatin1Char('\n') + board;
}

QString boardOfKey(const QString &key)
{
    // Everything after the first newline is taken, which is the board part of a key made by keyOf.
    return key.section(QLatin1Char('\n'), 1);
}

} // namespace

// The command id is taken from the payload once; answers are matched against it.
Confirmation::Confirmation(const QStringList &topics, const QStringList &expected, const QByteArray &payload)
    : topics_(topics), expected_(expected), id_(fleet::commandId(payload))
{
}

QStringList Confirmation::stateFilters() const
{
    QStringList filters;
    for (const QString &t : topics_)
        filters << fleet::stateFilter(t);
    return filters;
}

void Confirmation::take(const QString &topic, const QByteArray &payload)
{
    for (const QString &t : topics_) {
        // A state is used only when the topic yields a board name, the payload parses, and the
        // payload names that same board.
        const QString board = fleet::boardOfStateTopic(t, topic);
        fleet::BoardState s;
        if (board.isEmpty() || !fleet::readBoardState(payload, s) || s.board != board)
            continue;
        Board &b = boards_[keyOf(t, board)];
        b.topic = t;
        // Before the command goes out, each state overwrites the baseline, so the last one before
        // sending counts.
        if (!sent_) {
            b.seenBefore = true;
            b.before = s;
            continue;
        }
        // With no baseline command, -1 lets any sequence count; with a baseline seq of 7 only 8 or
        // more can be an answer.
        const qint64 seqBefore = b.seenBefore && b.before.hasLast ? b.before.last.seq : -1;
        // The first matching answer is kept; later states, even offline ones, no longer change an
        // answered board.
        if (s.online && s.hasLast && s.last.id == id_ && s.last.seq > seqBefore && !b.answered) {
            b.answered = true;
            b.answer = s;
        } else if (!s.online && !b.answered) {
            b.wentOffline = true;
            b.offline = s;
        }
    }
}

void Confirmation::commandSent()
{
    sent_ = true;
}

bool Confirmation::awaited(const QString &key, const Board &b) const
{
    // A board is waited for if it was online before the command or was named as expected, even if
    // it has not been heard.
    return (b.seenBefore && b.before.online) || expected_.contains(boardOfKey(key));
}

bool Confirmation::complete() const
{
    // Any awaited board still without an answer or an offline state keeps the confirmation open.
    for (auto it = boards_.begin(); it != boards_.end(); ++it)
        if (awaited(it.key(), it.value()) && !it->answered && !it->wentOffline)
            return false;
    // An expected board nobody has heard of yet may still come.
    for (const QString &name : expected_) {
        // An expected board counts as known if any topic's key carries its name.
        bool known = false;
        for (auto it = boards_.begin(); it != boards_.end() && !known; ++it)
            known = boardOfKey(it.key()) == name;
        if (!known)
            return false;
    }
    return true;
}

std::vector<Confirmation::Row> Confirmation::rows() const
{
    std::vector<Row> out;
    for (auto it = boards_.begin(); it != boards_.end(); ++it) {
        const Board &b = it.value();
        Row r;
        r.board = boardOfKey(it.key());
        r.topic = b.topic;
        // counts records whether the board's result should weigh in allApplied.
        r.counts = awaited(it.key(), b);
        // An answer takes precedence, then an offline state after sending, then one from before
        // it; otherwise the board simply stayed silent.
        if (b.answered) {
            r.text = b.answer.last.result;
            r.applied = fleet::isSuccess(r.text);
        } else if (b.wentOffline) {
            r.text = fleet::offlineDescription(b.offline);
        } else if (b.seenBefore && !b.before.online) {
            r.text = fleet::offlineDescription(b.before);
        } else {
            r.text = QStringLiteral("no answer");
        }
        out.push_back(r);
    }
    // Expected boards never heard from under any topic still get a row, with no topic and "no
    // answer".
    for (const QString &name : expected_) {
        bool known = false;
        for (const Row &r : out)
            known = known || r.board == name;
        if (!known)
            out.push_back({name, QString(), QStringLiteral("no answer"), false, true});
    }
    return out;
}

bool Confirmation::allApplied() const
{
    // The rows are rebuilt on each call; only rows that count can make the result false.
    for (const Row &r : rows())
        if (r.counts && !r.applied)
            return false;
    return true;
}

} // namespace brimletsend
