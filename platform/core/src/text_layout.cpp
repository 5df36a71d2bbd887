#include "platform/text_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

const QString kEllipsis = QStringLiteral("…");

// The start of the character (grapheme) at `position` of `text`, or `position` itself when a
// character starts there. Only the characters around it are looked at: a grapheme longer than
// that (dozens of marks on one letter) is cut, never a surrogate pair.
int characterStartAtOrBefore(const QString& text, int position) {
    if (position <= 0 || position >= text.size()) return std::clamp(position, 0, int(text.size()));
    constexpr int kAround = 32;
    const int from = std::max(0, position - kAround);
    const int to = std::min(int(text.size()), position + kAround);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + from, to - from);
    finder.setPosition(position - from);
    int start = position;
    if (!finder.isAtBoundary()) {
        const int previous = finder.toPreviousBoundary();
        start = previous > 0 ? from + previous : from;
    }
    if (start > 0 && start < text.size() && text.at(start).isLowSurrogate() &&
        text.at(start - 1).isHighSurrogate())
        --start;
    return start;
}

// Where the first character (grapheme) of `text[0, end)` longer than
// `kMostLaidOutCharacterUnits` is cut: after that many units, before a code point; or -1.
int overlongCharacterCut(const QString& text, int end) {
    if (end <= kMostLaidOutCharacterUnits) return -1;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), end);
    int start = 0;
    for (int next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        if (next - start > kMostLaidOutCharacterUnits) {
            int cut = start + kMostLaidOutCharacterUnits;
            if (text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate()) --cut;
            return cut;
        }
        start = next;
    }
    return -1;
}

// A laid-out text: its lines' extent, and its last line as it is drawn when more follows.
struct Lines {
    QSizeF size;
    int count = 0;
    bool cut = false;
    QString lastLine;  // the last line ending with "…", when cut
    qreal lastLineY = 0;
    qreal lastLineAscent = 0;
    qreal lastLineWidth = 0;
};

// Lays what a view shows of `text` out in lines of `width`, one below the other: at most
// `mostLines` of them when above 0, and no more than `mostHeight` holds (one at least) when
// above 0. Where more follows than the lines kept, the last ends with "…".
Lines layOut(QTextLayout& layout, const QString& text, const QFont& font, qreal width,
             Qt::Alignment alignment, int mostLines, qreal mostHeight) {
    // A line break in the text starts a new line, as a label's text does.
    QString lines = laidOutText(text);
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(lines);
    layout.setFont(font);
    const Qt::Alignment across = alignment & Qt::AlignHorizontal_Mask;
    QTextOption option(across ? across : Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Each line as tall as the text layout makes it, the font's leading between lines (none
    // when the font's is negative): the lines a label's plain text takes, and Qt's own measure.
    const QFontMetricsF metrics(font);
    const qreal leading = std::max<qreal>(0, metrics.leading());
    const qreal room = std::max<qreal>(width, 1);
    Lines out;
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        const qreal top = out.count > 0 ? y + leading : 0;
        line.setPosition(QPointF(0, top));
        // A line that would reach below the room is left out, unless it is the first.
        if (mostHeight > 0 && out.count > 0 && top + line.height() > mostHeight + 0.5) break;
        ++out.count;
        y = top + line.height();
        if (mostLines > 0 && out.count == mostLines) break;
    }
    layout.endLayout();
    qreal widest = 0;
    for (int i = 0; i < out.count; ++i) {
        const QTextLine line = layout.lineAt(i);
        const bool last = i == out.count - 1;
        const int end = line.textStart() + line.textLength();
        if (!last || end >= lines.size()) {
            widest = std::max(widest, line.naturalTextWidth());
            continue;
        }
        // More follows than the lines hold: the last one ends with an ellipsis.
        QString shown = lines.mid(line.textStart(), line.textLength());
        while (!shown.isEmpty() &&
               (shown.back() == QChar::LineSeparator || shown.back() == QLatin1Char(' ')))
            shown.chop(1);
        const qreal ellipsis = metrics.horizontalAdvance(kEllipsis);
        QString elided =
            metrics.elidedText(shown, Qt::ElideRight, std::max<qreal>(0, room - ellipsis));
        if (!elided.endsWith(kEllipsis)) elided += kEllipsis;
        out.cut = true;
        out.lastLine = elided;
        out.lastLineY = line.y();
        out.lastLineAscent = line.ascent();
        out.lastLineWidth = std::min(room, metrics.horizontalAdvance(elided));
        widest = std::max(widest, out.lastLineWidth);
    }
    out.size = {std::min(std::ceil(widest), std::ceil(room)), std::ceil(y)};
    return out;
}

}  // namespace

TextPart leadingPart(const QString& text, int mostCharacters, int mostLines) {
    const int size = int(text.size());
    int end = std::clamp(mostCharacters, 0, size);
    bool atLineEnd = false;
    if (mostLines > 0) {
        int lines = 1;
        for (int i = 0; i < end; ++i) {
            if (!isLineBreak(text.at(i))) continue;
            if (lines == mostLines) {
                end = i;
                atLineEnd = true;
                break;
            }
            ++lines;
        }
    }
    if (!atLineEnd && end < size) end = characterStartAtOrBefore(text, end);
    // A character of any length (emoji joined without end) shows its start only.
    const int overlong = overlongCharacterCut(text, end);
    if (overlong >= 0) end = overlong;
    return {text.left(end), end < size};
}

bool isLongerThanLaidOut(const QString& text) {
    if (text.size() > kMostLaidOutCharacters) return true;
    if (overlongCharacterCut(text, int(text.size())) >= 0) return true;
    int breaks = 0;
    for (const QChar c : text)
        if (isLineBreak(c) && ++breaks >= kMostLaidOutLines) return true;
    return false;
}

QString laidOutText(const QString& text) {
    if (!isLongerThanLaidOut(text)) return text;
    return leadingPart(text, kMostLaidOutCharacters, kMostLaidOutLines).text + kEllipsis;
}

QString elidedLine(const QFontMetricsF& metrics, const QString& text, qreal width) {
    // A character that shows is at least a pixel wide, so a line holds no more of them than its
    // width: twice that and a few more measure everything that could show.
    const int most = int(std::clamp<qreal>(width, 0, kMostLaidOutCharacters)) * 2 + 16;
    const TextPart part = leadingPart(text, most, 0);
    if (!part.cut) return metrics.elidedText(text, Qt::ElideRight, width);
    // More follows than could show: the line ends with an ellipsis however little it shows.
    const qreal ellipsis = metrics.horizontalAdvance(kEllipsis);
    QString elided =
        metrics.elidedText(part.text, Qt::ElideRight, std::max<qreal>(0, width - ellipsis));
    if (!elided.endsWith(kEllipsis)) elided += kEllipsis;
    return elided;
}

QSizeF wrappedTextSize(const QFont& font, const QString& text, qreal width, int mostLines,
                       qreal mostHeight) {
    return wrappedTextExtent(font, text, width, mostLines, mostHeight).size;
}

WrappedExtent wrappedTextExtent(const QFont& font, const QString& text, qreal width, int mostLines,
                                qreal mostHeight) {
    if (text.isEmpty()) return {};
    QTextLayout layout;
    const Lines lines = layOut(layout, text, font, width, Qt::AlignLeft, mostLines, mostHeight);
    return {lines.size, lines.cut || isLongerThanLaidOut(text)};
}

void drawWrappedText(QPainter& painter, const QRectF& box, Qt::Alignment alignment,
                     const QString& text, int mostLines) {
    if (text.isEmpty()) return;
    QTextLayout layout;
    // Lines held to a number are also held to the box.
    const Lines lines = layOut(layout, text, painter.font(), box.width(), alignment, mostLines,
                               mostLines > 0 ? box.height() : 0);
    qreal top = box.top();
    if (alignment & Qt::AlignVCenter)
        top += (box.height() - lines.size.height()) / 2;
    else if (alignment & Qt::AlignBottom)
        top += box.height() - lines.size.height();
    const QPointF origin(box.left(), std::max(box.top(), top));
    const int drawn = lines.cut ? lines.count - 1 : lines.count;
    for (int i = 0; i < drawn; ++i) layout.lineAt(i).draw(&painter, origin);
    if (!lines.cut) return;
    qreal x = 0;
    if (alignment & Qt::AlignHCenter)
        x = (box.width() - lines.lastLineWidth) / 2;
    else if (alignment & Qt::AlignRight)
        x = box.width() - lines.lastLineWidth;
    painter.drawText(
        origin + QPointF(std::max<qreal>(0, x), lines.lastLineY + lines.lastLineAscent),
        lines.lastLine);
}

std::vector<int> textPageStarts(const QString& text, int mostCharacters, int mostLines) {
    std::vector<int> starts{0};
    const int size = int(text.size());
    const int most = std::max(1, mostCharacters);
    for (int start = 0; start < size;) {
        const QString rest = text.mid(start, most + 1);
        TextPart page = leadingPart(rest, most, mostLines);
        int length = int(page.text.size());
        if (page.cut && length > 0 && !isLineBreak(rest.at(length))) {
            // Cut inside a line: after a line break in the page's last quarter, when one lies
            // there, so that a page ends where its lines do.
            int lastBreak = length - 1;
            while (lastBreak >= length - length / 4 && !isLineBreak(page.text.at(lastBreak)))
                --lastBreak;
            if (lastBreak >= length - length / 4) length = lastBreak;
        }
        // A page takes its line break with it; a page holds at least one character.
        if (page.cut && length < int(rest.size()) && isLineBreak(rest.at(length))) ++length;
        if (length <= 0) length = std::min(size - start, text.at(start).isHighSurrogate() ? 2 : 1);
        start += length;
        if (start < size) starts.push_back(start);
    }
    return starts;
}

}  // namespace platform
