#pragma once
// Failed expectations print QStrings as text rather than as arrays of UTF-16 units.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
