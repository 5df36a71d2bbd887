#pragma once
// Whether a text from outside (a name) shown inside words the app writes around it leaves those
// words where they belong: a direction mark left open in the name would carry the words after it
// to its other side, or reverse them.
#include <QString>

namespace platform {

// Whether, laid out in one left-to-right line as a label lays it out, every character of `text`
// outside the first `part` in it keeps its side of it: those before to its left, those after to
// its right. False when `part` is not in `text`.
bool wordsKeepTheirSidesOf(const QString& text, const QString& part);

}  // namespace platform
