#pragma once
// Qt 5's JSON parser (5.15) leaks the earlier value of a member that an object
// names twice, whatever its type; anyone who can publish on a topic could so
// grow a program that parses what arrives there without bound. Every text
// from the wire is looked at here first, and one that names a member twice
// is refused without being parsed: no command or state has such a thing.
#include <QByteArray>

// True when some object in the text names a member twice ("A" and "\u0041"
// are one name). Text that is not JSON is left for the parser to refuse.
bool hasDuplicateName(const QByteArray &text);
