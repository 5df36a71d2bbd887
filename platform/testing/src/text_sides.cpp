/*
 * Checks that bidirectional reordering leaves a part of a text between the words written before
 * and after it. The text is laid out left to right, and the drawn edges of its characters are
 * compared.
 */
#include "platform/text_sides.h"

#include <QFont>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace platform {

bool wordsKeepTheirSidesOf(const QString& text, const QString& part) {
    const int at = int(text.indexOf(part));
    if (at < 0) return false;
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the text doesn't wrap, so all positions share one line.
    line.setLineWidth(1e6);
    layout.endLayout();
    const auto left = [&](int i) { return std::min(line.cursorToX(i), line.cursorToX(i + 1)); };
    const auto right = [&](int i) { return std::max(line.cursorToX(i), line.cursorToX(i + 1)); };
    const int end = at + int(part.size());
    qreal partLeft = 1e9, partRight = -1e9;
    for (int i = at; i < end; ++i) {
        if (right(i) - left(i) < 0.5) continue;  // draws nothing
        partLeft = std::min(partLeft, left(i));
        partRight = std::max(partRight, right(i));
    }
    for (int i = 0; i < int(text.size()); ++i) {
        if ((i >= at && i < end) || right(i) - left(i) < 0.5) continue;
        // Half a pixel of overlap is tolerated: with the part starting at 40, an earlier character
        // may end at 40.5 but not at 41.
        if (i < at && right(i) > partLeft + 0.5) return false;
        if (i >= end && left(i) < partRight - 0.5) return false;
    }
    return true;
}

}  // namespace platform
