#include "state_topic.h"

namespace fleet {

namespace {

const QString kStateLevel = QStringLiteral("/state/");

} // namespace

QString stateTopic(const QString &topicToken, const QString &board)
{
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
    for (const QChar c : token)
        if (c == QLatin1Char('+') || c == QLatin1Char('#'))
            return QStringLiteral("contains '%1', a wildcard, under which no state can be published").arg(c);
    return QString();
}

} // namespace fleet
