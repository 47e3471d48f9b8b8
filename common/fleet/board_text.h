#pragma once
// Text that a board, or anyone who can publish on its topics, supplied: made
// safe before it reaches a terminal or a status bar. Control characters of
// every class (C0, DEL, C1), format characters (bidirectional overrides and
// isolates, zero-width marks), line and paragraph separators and lone
// surrogates each show as "?"; text longer than the cap is cut with "…".
#include <QByteArray>
#include <QString>

namespace fleet {

constexpr int kBoardTextMax = 80;

QString safeBoardText(const QString &text, int maxChars = kBoardTextMax);

// A JSON text with every such character inside its strings written as a
// \uXXXX escape: a JSON reader gets the text as it was, a terminal that shows
// the line gets no control from it.
QByteArray terminalSafeJson(const QByteArray &json);

} // namespace fleet
