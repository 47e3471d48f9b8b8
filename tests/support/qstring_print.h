#pragma once
// GoogleTest prints a QString as its text, not as an array of code units.
#include <QString>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
