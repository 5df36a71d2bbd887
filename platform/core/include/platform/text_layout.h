#pragma once
// Text wrapped in lines the way the app's wrapping labels draw it: broken at word boundaries,
// and inside a word (a long link, a base64 token) only where no boundary fits the line, so that
// no text from outside runs past the edge of the view that shows it. A row that measures its
// height for such a label measures it here, so the two agree.
//
// A text from outside may be as long as what brings it allows (a chat message of a quarter of a
// megabyte, a server's reply of megabytes), far more than any view shows: laying such a text
// out whole takes seconds (a word without a break point costs more than its length). So what is
// measured and drawn is only the part of a text a view can show (`laidOutText`), cut before a
// whole character with an ellipsis; the text itself stays whole with its owner. Every cost here
// is bounded by that part, whatever the text's length.
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <vector>

class QFontMetricsF;
class QPainter;

namespace platform {

// The most of one text a view lays out: more than a phone's window shows of it at the smallest
// type (some 170 narrow characters a line, 75 lines), so that nothing a view can show is cut.
inline constexpr int kMostLaidOutCharacters = 4096;
inline constexpr int kMostLaidOutLines = 200;
// The most UTF-16 units of one character (grapheme) a view lays out. The longest a writing
// system or an emoji uses is a few dozen (a family of four with skin tones, a subdivision flag);
// emoji joined by zero-width joiners without end make one character of any length, whose
// shaping costs far more than its length in letters: such a character is cut after this many.
inline constexpr int kMostLaidOutCharacterUnits = 64;

// The leading part of a text.
struct TextPart {
    QString text;
    // Something of the text follows the part.
    bool cut = false;
};

// Whether `c` ends a line where a text is drawn: a line feed, or the line separator (U+2028),
// which every text layout breaks at as it does at a line feed. A text counted by its lines counts
// both, or a peer writing one for the other draws thousands of lines where a few hundred may be.
inline bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QChar::LineSeparator;
}

// The leading part of `text` of at most `mostCharacters` UTF-16 units and `mostLines` lines
// (ended by a line break, `isLineBreak`; the break after the last line kept is not part of it),
// ending before a
// character (a grapheme: a letter with its marks, an emoji of several code points) that would
// not fit whole, and within a character longer than `kMostLaidOutCharacterUnits` (after
// that many, before a code point). Costs what the part is long, whatever the text's length.
TextPart leadingPart(const QString& text, int mostCharacters, int mostLines);

// What of `text` a view lays out: the text itself when it is within `kMostLaidOutCharacters`
// and `kMostLaidOutLines`, else its leading part within them followed by "…".
QString laidOutText(const QString& text);

// Whether `text` is longer than what a view lays out of it (or holds a character longer than
// `kMostLaidOutCharacterUnits`).
bool isLongerThanLaidOut(const QString& text);

// One line of `text` (no line breaks) in `width` of `metrics`, ending with "…" where it does not
// fit. Only the characters that could show are measured, however long the line.
QString elidedLine(const QFontMetricsF& metrics, const QString& text, qreal width);

// The widest line and the height of `text` in `font` wrapped to `width`; (0, 0) for no text.
// With `mostLines` above 0, at most that many lines, and with `mostHeight` above 0 no more than
// it holds (one line at least), the last ending with "…" where more follows.
QSizeF wrappedTextSize(const QFont& font, const QString& text, qreal width, int mostLines = 0,
                       qreal mostHeight = 0);

// The same, and whether the lines end with "…" in place of what follows (more lines than they
// may be, or a text longer than what a view lays out).
struct WrappedExtent {
    QSizeF size;
    bool cut = false;
};
WrappedExtent wrappedTextExtent(const QFont& font, const QString& text, qreal width,
                                int mostLines = 0, qreal mostHeight = 0);

// Draws `text` wrapped to `box`'s width, placed in `box` by `alignment`, with the painter's pen;
// with `mostLines` above 0 at most that many lines and no more than the box holds, as
// `wrappedTextSize` lays them out.
void drawWrappedText(QPainter& painter, const QRectF& box, Qt::Alignment alignment,
                     const QString& text, int mostLines = 0);

// Where the pages of `text` start when it is read a page at a time, each page at most
// `mostCharacters` UTF-16 units and `mostLines` lines (`isLineBreak`): a page ends after a line
// break where one
// lies in its last quarter, else before a whole character. The first start is 0; an empty text
// has one page.
std::vector<int> textPageStarts(const QString& text, int mostCharacters, int mostLines);

}  // namespace platform
