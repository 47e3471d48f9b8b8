#pragma once
// Where board states live: <TopicToken>/state/<BoardName>, and which names
// and tokens can make such a topic.
#include <QString>
#include <QStringList>

namespace fleet {

QString stateTopic(const QString &topicToken, const QString &board);
// Every board's state under one command topic: <TopicToken>/state/+
QString stateFilter(const QString &topicToken);
// The board name of a state topic under `topicToken`, or empty.
QString boardOfStateTopic(const QString &topicToken, const QString &topic);

// Why a board name cannot name a state topic ("contains '/'"), or empty:
// it must be one topic level, no wildcard, no control character.
QString boardNameProblem(const QString &name);
// Why a topic token cannot carry states (a wildcard in it), or empty.
QString topicTokenProblem(const QString &token);

// Readers may name many topics at once with MQTT's wildcards ("site/+",
// "site/#"): why a pattern is not one ('#' not the last level, a wildcard
// inside a level), or empty.
QString topicPatternProblem(const QString &pattern);
// Whether `topic` (no wildcard) is one of those `pattern` names, by MQTT's
// rules ('+' one level, '#' the rest, the parent level included).
bool topicMatches(const QString &pattern, const QString &topic);
// The filters that bring every state and desired state under a pattern.
QStringList readFilters(const QString &pattern);
// What a message under a pattern's filters is: a board's state (its topic
// token and board name), a topic's desired state (its token), or neither.
struct TopicPlace {
    enum Kind { None, State, Desired } kind = None;
    QString token, board;
};
TopicPlace placeOf(const QString &pattern, const QString &topic);

} // namespace fleet
