#pragma once
// Text shown a character at a time in which each run of blanks stands as one space: the space
// is written only when a character follows the run, so that no blank ends the text.
#include <QChar>
#include <QLatin1Char>
#include <QString>

namespace platform::text_detail {

// Appends `c` (a whole code point, as one or two UTF-16 units) to `out`, after the one space for
// the blanks met since the last character (`blank`, cleared here).
inline void appendAfterBlanks(QString& out, bool& blank, char32_t c) {
    if (blank) out += QLatin1Char(' ');
    blank = false;
    if (QChar::requiresSurrogates(c)) {
        out += QChar(QChar::highSurrogate(c));
        out += QChar(QChar::lowSurrogate(c));
    } else {
        out += QChar(char16_t(c));
    }
}

}  // namespace platform::text_detail
