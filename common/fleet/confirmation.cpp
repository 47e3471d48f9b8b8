#include "confirmation.h"

#include "board_text.h"
#include "command_result.h"
#include "signed_state.h"
#include "state_topic.h"

namespace fleet {

namespace {

QString keyOf(const QString &topic, const QString &board)
{
    return topic + QLatin1Char('\n') + board;
}

// A status bar line, whatever the boards said.
const int kSummaryMax = 200;

QString boardOfKey(const QString &key)
{
    return key.section(QLatin1Char('\n'), 1);
}

} // namespace

Confirmation::Confirmation(const QStringList &topics, const QStringList &expected, const QByteArray &payload)
    : topics_(topics), expected_(expected), expectedSet_(expected.begin(), expected.end()), id_(commandId(payload))
{
}

void Confirmation::setPayload(const QString &topic, const QByteArray &payload)
{
    idByTopic_.insert(topic, commandId(payload));
}

QStringList Confirmation::stateFilters() const
{
    QStringList filters;
    for (const QString &t : topics_)
        filters << stateFilter(t);
    return filters;
}

void Confirmation::take(const QString &topic, const QByteArray &payload)
{
    for (const QString &t : topics_) {
        const QString board = boardOfStateTopic(t, topic);
        if (board.isEmpty() || payload.isEmpty())
            continue;
        Board &b = boards_[keyOf(t, board)];
        b.topic = t;
        BoardState s;
        if (!readBoardState(payload, s) || s.board != board) {
            b.problem = QStringLiteral("unreadable state");
            recount(keyOf(t, board), b);
            continue;
        }
        const StateCheck check = checkState(topic, payload, keys_.value(t));
        if (check != StateCheck::Valid) {
            b.problem = QStringLiteral("unverified state: ") + stateCheckText(check);
            recount(keyOf(t, board), b);
            continue;
        }
        b.problem.clear();
        if (!sent_) {
            b.seenBefore = true;
            b.before = s;
            continue;
        }
        const qint64 seqBefore = b.seenBefore && b.before.hasLast ? b.before.last.seq : -1;
        if (s.online && s.hasLast && s.last.id == idFor(t) && s.last.seq > seqBefore && !b.answered) {
            b.answered = true;
            b.answer = s;
        } else if (!s.online && !b.answered) {
            b.wentOffline = true;
            b.offline = s;
        }
        recount(keyOf(t, board), b);
    }
}

void Confirmation::commandSent()
{
    sent_ = true;
    startCounting();
}

bool Confirmation::awaited(const QString &key, const Board &b) const
{
    return (b.seenBefore && b.before.online) || (!expectedSet_.isEmpty() && expectedSet_.contains(boardOfKey(key)));
}

bool Confirmation::outstanding(const QString &key, const Board &b) const
{
    // A board that was offline when the command went out cannot answer: a
    // command is not kept for it.
    return awaited(key, b) && !b.answered && !b.wentOffline && !(b.seenBefore && !b.before.online);
}

void Confirmation::startCounting()
{
    outstanding_.clear();
    expectedUnseen_ = expectedSet_;
    for (auto it = boards_.cbegin(); it != boards_.cend(); ++it)
        recount(it.key(), it.value());
}

void Confirmation::recount(const QString &key, const Board &b)
{
    if (!sent_)
        return;
    if (!expectedUnseen_.isEmpty())
        expectedUnseen_.remove(boardOfKey(key));
    if (outstanding(key, b))
        outstanding_.insert(key);
    else
        outstanding_.remove(key);
}

bool Confirmation::complete() const
{
    if (sent_)
        return outstanding_.isEmpty() && expectedUnseen_.isEmpty();
    QSet<QString> known;
    for (auto it = boards_.begin(); it != boards_.end(); ++it) {
        if (outstanding(it.key(), it.value()))
            return false;
        known.insert(boardOfKey(it.key()));
    }
    // An expected board nobody has heard of yet may still come.
    for (const QString &name : expected_)
        if (!known.contains(name))
            return false;
    return true;
}

int Confirmation::boardsSeenBefore() const
{
    int n = 0;
    for (const Board &b : boards_)
        n += b.seenBefore ? 1 : 0;
    return n;
}

std::vector<Confirmation::Row> Confirmation::rows() const
{
    std::vector<Row> out;
    for (auto it = boards_.begin(); it != boards_.end(); ++it) {
        const Board &b = it.value();
        Row r;
        r.board = boardOfKey(it.key());
        r.topic = b.topic;
        // A board that answered this command counts, whatever was said of it
        // before; so does one whose state cannot be taken as its word (another
        // password, a forgery, no state at all): it confirmed nothing.
        const bool isAwaited = awaited(it.key(), b);
        r.counts = b.answered || isAwaited || !b.problem.isEmpty();
        if (b.answered) {
            r.text = b.answer.last.result;
            r.applied = isSuccess(r.text);
            // Where the board keeps wall-clock hours: when it wakes next, as
            // the operator meant it.
            // The sooner of the two ("YYYY-MM-DD HH:MM" on the board's clock
            // sorts as the moments).
            const SlotNext *soonest = nullptr;
            for (const SlotNext *next : {&b.answer.next1, &b.answer.next2})
                if (!next->zone.isEmpty() && !next->onLocal.isEmpty() && (!soonest || next->on < soonest->on))
                    soonest = next;
            if (r.applied && soonest)
                r.nextPowerOn = soonest->onLocal + QLatin1Char(' ') + soonest->zone;
            if (!r.nextPowerOn.isEmpty())
                r.text += QStringLiteral("; next power-on ") + r.nextPowerOn;
        } else if (b.wentOffline || (b.seenBefore && !b.before.online)) {
            const QString offline = offlineDescription(b.wentOffline ? b.offline : b.before);
            if (catchUp_) {
                r.text = offline + QStringLiteral("; will catch up");
            } else {
                // A command is not kept for a board that is away: it will
                // never have it, and the sender must hear that.
                r.text = QStringLiteral("will not get it (offline; a desired state would be caught up); ") + offline;
                r.counts = true;
            }
        } else if (!b.problem.isEmpty()) {
            r.text = b.problem;
            r.pending = isAwaited;
        } else {
            r.text = QStringLiteral("no answer");
            r.pending = r.counts;
        }
        out.push_back(r);
    }
    QSet<QString> known;
    if (!expected_.isEmpty())
        for (const Row &r : out)
            known.insert(r.board);
    for (const QString &name : expected_)
        if (!known.contains(name))
            out.push_back({name, QString(), QStringLiteral("no answer"), false, true, true, QString()});
    return out;
}

bool Confirmation::allApplied() const
{
    // No board to hear from confirms nothing: not a success.
    int counted = 0;
    for (const Row &r : rows()) {
        if (r.counts && !r.applied)
            return false;
        counted += r.counts ? 1 : 0;
    }
    return counted > 0;
}

QString Confirmation::summary(const QString &cmd) const
{
    int counted = 0, applied = 0;
    QStringList others;
    for (const Row &r : rows()) {
        if (!r.counts)
            continue;
        ++counted;
        if (r.applied)
            ++applied;
        else
            others << safeBoardText(r.board, 32) + QStringLiteral(": ") + safeBoardText(r.text, 48);
    }
    if (counted == 0)
        return QStringLiteral("%1 sent; no board on this topic reports its state").arg(cmd);
    QString text = QStringLiteral("%1 of %2 %3 applied %4")
                       .arg(applied)
                       .arg(counted)
                       .arg(counted == 1 ? QStringLiteral("board") : QStringLiteral("boards"))
                       .arg(cmd);
    // A status bar line: the first few boards that did not apply it.
    const int kShown = 3;
    if (others.size() > kShown) {
        const int more = others.size() - kShown;
        others = others.mid(0, kShown);
        others << QStringLiteral("%1 more").arg(more);
    }
    if (!others.isEmpty())
        text += QStringLiteral("; ") + others.join(QStringLiteral("; "));
    // As the operator meant it, where the boards keep wall-clock hours.
    for (const Row &r : rows())
        if (r.applied && !r.nextPowerOn.isEmpty()) {
            text += QStringLiteral("; next power-on ") + safeBoardText(r.nextPowerOn, 64);
            break;
        }
    return safeBoardText(text, kSummaryMax);
}

} // namespace fleet
