/*
 * Builds and takes apart the topics that board states (<token>/state/<board>) and desired states
 * (<token>/desired) live on, and matches MQTT wildcard patterns against them. boardNameProblem
 * decides which tails count as a board, and topicMatches decides which tokens a pattern names.
 * placeOf puts the two together to sort each message that arrives under readFilters'
 * subscriptions. The result is either a state with its token and board, a desired state with its
 * token, or neither.
 */
#include "state_topic.h"

#include "desired_state.h"

namespace fleet {

namespace {

const QString kStateLevel = QStringLiteral("/state/");

} // namespace

QString stateTopic(const QString &topicToken, const QString &board)
{
    // Nothing is checked here; a board name with '/' or a wildcard would make another topic or a
    // filter.
    return topicToken + kStateLevel + board;
}

QString stateFilter(const QString &topicToken)
{
    return topicToken + kStateLevel + QLatin1Char('+');
}

QString boardOfStateTopic(const QString &topicToken, const QString &topic)
{
    const QString prefix = topicToken + kStateLevel;
    if (!topic.startsWith(prefix))
        return QString();
    const QString board = topic.mid(prefix.size());
    // "t/state/a/b" gives "a/b", which has a '/', so it is no board and the result is empty.
    return boardNameProblem(board).isEmpty() ? board : QString();
}

QString boardNameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("is empty");
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#'))
            return QStringLiteral("contains '%1'").arg(c);
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("contains a control character");
    }
    return QString();
}

QString topicTokenProblem(const QString &token)
{
    // A '/' is allowed, since a token may span several levels, as "site/a" does.
    for (const QChar c : token)
        if (c == QLatin1Char('+') || c == QLatin1Char('#'))
            return QStringLiteral("contains '%1', a wildcard, under which no state can be published").arg(c);
    return QString();
}

QString topicPatternProblem(const QString &pattern)
{
    const QStringList levels = pattern.split(QLatin1Char('/'));
    for (int i = 0; i < levels.size(); ++i) {
        const QString &level = levels[i];
        // "a/#" passes, but "a/#/b" and "a/x#" do not.
        if (level.contains(QLatin1Char('#')) && (level.size() > 1 || i + 1 < levels.size()))
            return QStringLiteral("has '#' elsewhere than as its whole last level");
        if (level.contains(QLatin1Char('+')) && level.size() > 1)
            return QStringLiteral("has '+' inside a level (a wildcard stands for a whole level)");
    }
    return QString();
}

bool topicMatches(const QString &pattern, const QString &topic)
{
    const QStringList want = pattern.split(QLatin1Char('/'));
    const QStringList have = topic.split(QLatin1Char('/'));
    // Wildcards do not reach the broker's own topics.
    if (topic.startsWith(QLatin1Char('$')) && !want.isEmpty()
        && (want.front() == QLatin1String("+") || want.front() == QLatin1String("#")))
        return false;
    for (int i = 0; i < want.size(); ++i) {
        // Since '#' covers the rest, even no level at all, "a/#" matches "a" too.
        if (want[i] == QLatin1String("#"))
            return true;
        if (i >= have.size() || (want[i] != QLatin1String("+") && want[i] != have[i]))
            return false;
    }
    // Without a '#', the level counts must agree, so "a/+" does not match "a/b/c".
    return want.size() == have.size();
}

QStringList readFilters(const QString &pattern)
{
    // A filter ending in '#' already brings both the states and the desired states under it.
    if (pattern.endsWith(QLatin1Char('#')))
        return {pattern};
    return {stateFilter(pattern), desiredTopic(pattern)};
}

TopicPlace placeOf(const QString &pattern, const QString &topic)
{
    TopicPlace place;
    static const QString kDesired = QStringLiteral("/desired");
    if (topic.endsWith(kDesired)) {
        const QString token = topic.chopped(kDesired.size());
        if (topicMatches(pattern, token)) {
            place.kind = TopicPlace::Desired;
            place.token = token;
        }
        return place;
    }
    // The last "/state/" is used, so "a/state/b/state/c" gives the token "a/state/b" and the board
    // "c".
    const int at = topic.lastIndexOf(kStateLevel);
    if (at < 0)
        return place;
    const QString token = topic.left(at);
    const QString board = topic.mid(at + kStateLevel.size());
    if (boardNameProblem(board).isEmpty() && topicMatches(pattern, token)) {
        place.kind = TopicPlace::State;
        place.token = token;
        place.board = board;
    }
    return place;
}

} // namespace fleet
