/*
 * Keeps the fleet's picture from retained messages. take routes each message through the patterns,
 * either to takeState, one entry per board keyed by topic and name, or to takeDesired, one entry
 * per topic token. Both check signatures with a key that keyOf asks the key source for once per
 * topic and caches in keys_; recheck empties that cache and checks everything held again.
 * Judgements, next times, sync texts and notes are worked out from boards_, desired_ and keys_
 * when asked and are never stored.
 */
#include "fleet_model.h"

#include "sender_view.h"
#include "signed_envelope.h"
#include "signed_state.h"
#include "state_topic.h"

#include <algorithm>

namespace fleet {

const BoardState *FleetBoard::lastKnown() const
{
    if (state.online)
        return &state;
    return history.lastOnline ? &*history.lastOnline : nullptr;
}

FleetModel::FleetModel(const QStringList &patterns) : patterns_(patterns) {}

// A newline joins the two, so the QMap's order puts boards by topic token first and then by name.
QString FleetModel::boardKey(const QString &topic, const QString &board)
{
    return topic + QLatin1Char('\n') + board;
}

// The union of every pattern's filters, in the order first met, with duplicates dropped.
QStringList FleetModel::filters() const
{
    QStringList filters;
    for (const QString &p : patterns_)
        for (const QString &f : readFilters(p))
            if (!filters.contains(f))
                filters << f;
    return filters;
}

const FleetBoard *FleetModel::board(const QString &key) const
{
    const auto it = boards_.constFind(key);
    return it == boards_.cend() ? nullptr : &*it;
}

// Without a key source an empty key is cached, and checked() reads that as unchecked. The source
// is asked again only after recheck empties keys_.
const QByteArray &FleetModel::keyOf(const QString &topic)
{
    auto it = keys_.find(topic);
    if (it == keys_.end())
        it = keys_.insert(topic, keySource_ ? keySource_(topic) : QByteArray());
    return *it;
}

// A pattern counts as heard when any board held matches it, so each pattern is compared with every
// board.
QStringList FleetModel::silentPatterns() const
{
    QStringList silent;
    for (const QString &p : patterns_) {
        bool heard = false;
        for (const FleetBoard &b : boards_)
            heard = heard || topicMatches(p, b.topic);
        if (!heard)
            silent << p;
    }
    return silent;
}

// An empty payload is a cleared retained message and drops the topic's desired state. Otherwise
// the payload is kept as it came. It counts as verified only when the envelope opens under the
// desired topic with the topic's key and its body reads; failing that, only the VERSION the
// payload claims is kept, which is 0 when even that does not read.
void FleetModel::takeDesired(const QString &topic, const QByteArray &payload)
{
    if (payload.isEmpty()) {
        desired_.remove(topic);
        return;
    }
    Desired d;
    d.payload = payload;
    QByteArray body;
    if (openEnvelope(desiredTopic(topic), payload, keyOf(topic), body) == EnvelopeCheck::Valid
        && readDesiredBody(body, d.state))
        d.verified = true;
    else
        d.state.version = claimedDesiredVersion(payload);
    desired_.insert(topic, d);
}

QStringList FleetModel::takeState(const QString &topic, const QString &board, const QString &stateTopic,
                                  const QByteArray &payload, qint64 now)
{
    const QString key = boardKey(topic, board);
    // An empty retained message clears the board's state: it is gone.
    if (payload.isEmpty()) {
        boards_.remove(key);
        return {key};
    }
    // The cap holds back only new names. A board already held is still updated, and a removal
    // (empty payload) was handled above. Each state left out only raises leftOut_ and changes no
    // row.
    if (!boards_.contains(key) && boards_.size() >= maxBoards_) {
        ++leftOut_;
        return {};
    }
    FleetBoard &b = boards_[key];
    b.topic = topic;
    b.text = payload;
    BoardState s;
    // A state that parses but names another board than its topic counts as unreadable too.
    b.readable = readBoardState(payload, s) && s.board == board;
    if (!b.readable) {
        // Shown, not dropped: something stands where the board's state should.
        b.state = BoardState();
        b.state.board = board;
        b.unverified = QStringLiteral("unreadable state");
        return {key};
    }
    b.unverified = stateCheckText(checkState(stateTopic, payload, keyOf(topic)));
    b.state = s;
    // Its schedule stays known from the last online state while it is
    // offline; only a state that verified (or that nobody could check)
    // says what the board holds.
    const bool trusted = b.unverified.isEmpty() || !checked(topic);
    // A state that fails its check under a topic that has a key leaves the remembered online state
    // as it was, so the slots kept for an offline board come only from states that verified or
    // that nothing could check.
    if (s.online && trusted) {
        b.history.lastOnline = s;
        b.history.lastOnlineAt = now;
    } else if (s.lastOnline && trusted) {
        // An offline state that says what the board last reported online:
        // taken where it is newer than what was seen.
        const qint64 at = utcSeconds(s.lastOnline->at).value_or(now);
        if (!b.history.lastOnline || at >= b.history.lastOnlineAt) {
            b.history.lastOnline = *s.lastOnline;
            b.history.lastOnlineAt = at;
        }
    }
    // An online state after an offline one: the board was off from then on.
    if (s.online && !b.history.current.online && b.history.currentAt > 0) {
        // The previous offline state's own time, or when it came in if that does not read.
        // currentAt > 0 skips a board's first state, since nothing came before it.
        b.history.offlineBefore = utcSeconds(b.history.current.at).value_or(b.history.currentAt);
    }
    b.history.current = s;
    b.history.currentAt = now;
    // Called after b.state is set, because noteVerified reads the new state.
    noteVerified(b);
    return {key};
}

// Only a verified state says what the board applied and which machine it is.
void FleetModel::noteVerified(FleetBoard &b)
{
    if (!b.unverified.isEmpty())
        return;
    // appliedSeen keeps the last verified online DESIRED_VERSION, and syncOf uses it once the
    // board is offline. The HOST names gathered here feed shared().
    if (b.state.online && b.state.followsDesired)
        b.appliedSeen = b.state.desiredVersion;
    if (!b.state.host.isEmpty())
        b.hosts.insert(b.state.host);
}

// The first pattern that places the topic as a state or a desired topic decides. A desired change
// returns every board under that token, because each one's sync text may change; a topic no
// pattern places changes nothing.
QStringList FleetModel::take(const QString &topic, const QByteArray &payload, qint64 now)
{
    for (const QString &p : patterns_) {
        const TopicPlace place = placeOf(p, topic);
        if (place.kind == TopicPlace::State)
            return takeState(place.token, place.board, topic, payload, now);
        if (place.kind == TopicPlace::Desired) {
            takeDesired(place.token, payload);
            QStringList changed;
            for (auto it = boards_.cbegin(); it != boards_.cend(); ++it)
                if (it->topic == place.token)
                    changed << it.key();
            return changed;
        }
    }
    return {};
}

void FleetModel::recheck()
{
    keys_.clear();
    // A copy, because takeDesired inserts into desired_ while this loop runs. Unreadable boards
    // are skipped below and stay "unreadable state". The remembered online history is not rebuilt,
    // so choices made under the old key stay.
    const QMap<QString, Desired> desired = desired_;
    for (auto it = desired.cbegin(); it != desired.cend(); ++it)
        takeDesired(it.key(), it->payload);
    for (FleetBoard &b : boards_) {
        if (!b.readable)
            continue;
        b.unverified = stateCheckText(checkState(stateTopic(b.topic, b.state.board), b.text, keyOf(b.topic)));
        noteVerified(b);
    }
}

Judgement FleetModel::judge(const FleetBoard &board, qint64 now) const
{
    // A copy per call, so this topic's exceptions (only from a desired state that verified) go in
    // without touching rules_.
    ConditionRules rules = rules_;
    rules.exceptions = exceptionsOf(board.topic);
    Judgement j = judgeBoard(board.history, now, rules);
    // What the schedule cannot tell: the board's word and the fleet's.
    if (!board.unverified.isEmpty() && checked(board.topic)) {
        j.flags << QStringLiteral("unverified state (%1)").arg(board.unverified);
        j.flagNames << QStringLiteral("unverified");
    } else if (board.state.online) {
        const QString sync = syncOf(board);
        if (sync.startsWith(QStringLiteral("behind")) || sync.startsWith(QStringLiteral("differs"))) {
            j.flags << QStringLiteral("not in sync: ") + sync;
            j.flagNames << QStringLiteral("not-in-sync");
        }
    }
    // Any flag, whether an unverified state or an online board behind or differing, raises the
    // severity to at least 1.
    if (!j.flags.isEmpty())
        j.severity = std::max(j.severity, 1);
    return j;
}

const halden::calendar::Exceptions *FleetModel::exceptionsOf(const QString &topic) const
{
    const auto desired = desired_.find(topic);
    // Points into desired_, so it stays valid only until the next desired message or recheck.
    return desired != desired_.end() && desired->verified ? &desired->state.exceptions : nullptr;
}

NextTimes FleetModel::nextTimes(const FleetBoard &board, qint64 now) const
{
    NextTimes t;
    const BoardState *known = board.lastKnown();
    if (!known)
        return t;
    // When the known state came in: the newest state's arrival while online, else the time held
    // for the last online one.
    const qint64 at = board.state.online ? board.history.currentAt : board.history.lastOnlineAt;
    t.on = nextScheduled(*known, at, true, now, exceptionsOf(board.topic));
    t.off = nextScheduled(*known, at, false, now, exceptionsOf(board.topic));
    return t;
}

QString FleetModel::syncOf(const FleetBoard &b) const
{
    // In order: no desired state, an unreadable state, or an online board that does not follow the
    // desired state all give an empty text. After that an unverified state and then an
    // unverifiable desired state are reported before any VERSION is compared.
    if (!desired_.contains(b.topic) || !b.readable || (b.state.online && !b.state.followsDesired))
        return QString();
    if (!b.unverified.isEmpty())
        return !checked(b.topic) ? QStringLiteral("unchecked") : QStringLiteral("unverified (%1)").arg(b.unverified);
    const Desired &d = desired_[b.topic];
    if (!d.verified)
        return QStringLiteral("desired state does not verify");
    // An offline state says what the board had applied when it went (a
    // will: when its connection came up); a later online state seen counts too.
    const qint64 desired = d.state.version;
    // An offline board counts the higher of what its offline state says and the last verified
    // online state seen, so a will saying 5 after an online 7 counts as 7.
    const qint64 applied = b.state.online ? b.state.desiredVersion : std::max(b.state.desiredVersion, b.appliedSeen);
    if (applied > desired)
        return QStringLiteral("desired state older (desired %1, applied %2)").arg(desired).arg(applied);
    if (applied == desired) {
        if (!b.state.online)
            return QStringLiteral("in sync, offline");
        // The same VERSION is not enough: what the board holds must be what
        // the desired state asks for.
        QStringList differ;
        for (int slot : {1, 2}) {
            const std::optional<SlotValues> &want = slot == 1 ? d.state.slot1 : d.state.slot2;
            const SlotState &held = slot == 1 ? b.state.slot1 : b.state.slot2;
            // A slot the desired state leaves out is not compared. A slot it asks for that the
            // board has not reported counts as differing.
            if (want && (!held.known || !sameRecord(held.record, requestedSchedule(*want))))
                differ << QStringLiteral("slot %1").arg(slot);
        }
        return differ.isEmpty() ? QStringLiteral("in sync")
                                : QStringLiteral("differs (%1)").arg(differ.join(QStringLiteral(", ")));
    }
    // Here applied < desired.
    if (!b.state.online)
        return QStringLiteral("offline, will catch up");
    return QStringLiteral("behind (desired %1, applied %2)").arg(desired).arg(applied);
}

QStringList FleetModel::topicNotes() const
{
    QStringList notes;
    // The note is shown when there are patterns but no key source, or when any topic met got an
    // empty key. With no patterns, a missing source alone adds no note.
    bool unchecked = patterns_.isEmpty() ? false : !keySource_;
    for (auto it = keys_.cbegin(); it != keys_.cend() && !unchecked; ++it)
        unchecked = it->isEmpty();
    if (unchecked)
        notes << QStringLiteral("states are not checked without the password: what they say is unverified "
                                "(give --password-file or --password-stdin)");
    for (auto it = desired_.cbegin(); it != desired_.cend(); ++it) {
        const QString &t = it.key();
        const Desired &d = *it;
        const QString where = desiredTopic(t);
        if (!d.verified) {
            if (checked(t))
                notes << QStringLiteral("%1: the desired state does not verify with this password; "
                                        "'--desired --replace-unverified' replaces it")
                             .arg(where);
            continue;
        }
        qint64 applied = 0;
        QString by;
        // The highest VERSION that any readable, verified board under the topic applied, with that
        // board's name. The strict > keeps the first board in key order on ties.
        for (const FleetBoard &b : boards_)
            if (b.topic == t && b.readable && b.unverified.isEmpty()
                && std::max(b.state.desiredVersion, b.appliedSeen) > applied) {
                applied = std::max(b.state.desiredVersion, b.appliedSeen);
                by = b.state.board;
            }
        if (applied > d.state.version)
            notes << QStringLiteral("%1: the desired state (VERSION %2) is older than VERSION %3 that %4 applied; "
                                    "publish the latest desired state again")
                         .arg(where)
                         .arg(d.state.version)
                         .arg(applied)
                         .arg(by);
    }
    return notes;
}

std::vector<JudgedBoard> FleetModel::judged(qint64 now) const
{
    std::vector<JudgedBoard> rows;
    rows.reserve(size_t(boards_.size()));
    for (const FleetBoard &b : boards_) {
        JudgedBoard r{&b, {}};
        // An unreadable row is not judged at all; it only gets severity 1.
        if (b.readable)
            r.judgement = judge(b, now);
        else
            r.judgement.severity = 1; // something that is no state stands there
        rows.push_back(std::move(r));
    }
    // boards_ is in topic and name order already; a stable sort keeps it.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const JudgedBoard &a, const JudgedBoard &b) { return a.judgement.severity > b.judgement.severity; });
    return rows;
}

} // namespace fleet
