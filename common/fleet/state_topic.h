#pragma once
// Where board states live: <TopicToken>/state/<BoardName>, and which names
// and tokens can make such a topic.
#include <QString>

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

} // namespace fleet
