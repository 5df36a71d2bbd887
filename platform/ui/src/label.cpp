#include "platform/label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/shown_text.h"
#include "platform/text_layout.h"

namespace platform {

namespace {

// Where the first line of `text` ends (a line feed or a line separator), or -1.
int lineBreakIn(QStringView text) {
    for (int i = 0; i < int(text.size()); ++i)
        if (isLineBreak(text.at(i))) return i;
    return -1;
}

}  // namespace

Label::Label(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

Label::Label(const QString& text, QWidget* parent) : QLabel(parent) {
    // Plain before the text arrives: a text set first would be looked at as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void Label::setElides(bool elides) {
    if (elides == elides_) return;
    elides_ = elides;
    updateGeometry();
    update();
}

void Label::setKeptEnd(const QString& end) {
    if (end == keptEnd_) return;
    keptEnd_ = end;
    updateGeometry();
    update();
}

QString Label::shownText() const {
    const QString truncated = truncatedText();
    return truncated.isNull() ? text() : truncated;
}

QString Label::truncatedText() const {
    const QString shown = text();
    if (!elides_ || shown.isEmpty() || wordWrap() || textFormat() == Qt::RichText ||
        (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)))
        return {};
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    const QFontMetricsF exact(font());
    // The lines the box holds (one at least); a text of more lines ends with an ellipsis on
    // the last line that shows, as a one-line row shows a message of several lines.
    const int held = std::max(1, (box.height() + metrics.leading()) / metrics.lineSpacing());
    const int room = std::max(0, box.width());
    // Of each line only what could show is taken, and one character more to tell that it goes
    // on: a line of any length costs what the box shows of it.
    const int most = std::min(room, kMostLaidOutCharacters) * 2 + 16;
    const QString ellipsis = QStringLiteral("…");
    if (!keptEnd_.isEmpty() && shown.size() > keptEnd_.size() && shown.endsWith(keptEnd_)) {
        // One line: what comes before the kept end, cut to leave it room.
        const QStringView before = QStringView(shown).left(shown.size() - keptEnd_.size());
        const int end = lineBreakIn(before.left(most + 1));
        const bool cut = end >= 0 || before.size() > most;
        const QString head = before.left(end >= 0 ? end : most + 1).toString();
        if (!cut && metrics.horizontalAdvance(shown) <= room) return {};
        QString fitted =
            elidedLine(exact, head, std::max<qreal>(0, room - exact.horizontalAdvance(keptEnd_)));
        if (cut && !fitted.endsWith(ellipsis)) fitted += ellipsis;
        // The cut may have taken the close of an isolate the text held: the end stays outside.
        return isolatedText(fitted) + keptEnd_;
    }
    const int size = int(shown.size());
    QStringList kept;
    // Lines longer than what could show: each ends with an ellipsis, however little of it
    // shows (characters of no width, as zero-width spaces, take no room).
    std::vector<bool> longer;
    int from = 0;
    while (int(kept.size()) < held && from <= size) {
        const QStringView rest = QStringView(shown).mid(from);
        const int end = lineBreakIn(rest.left(most + 1));
        if (end >= 0) {
            kept << rest.left(end).toString();
            longer.push_back(end > most);
            from += end + 1;
            continue;
        }
        kept << rest.left(most + 1).toString();
        longer.push_back(rest.size() > most);
        // The text's last line, or the last line that shows: one longer than what could show
        // ends with an ellipsis of its own.
        if (rest.size() <= most || int(kept.size()) == held) {
            from = size + 1;
            break;
        }
        // A line longer than the box shows, with lines below it that do show.
        const int next = lineBreakIn(rest);
        from = next < 0 ? size + 1 : from + next + 1;
    }
    const bool cutBelow = from <= size;
    bool changed = cutBelow;
    for (int i = 0; i < kept.size(); ++i) {
        QString fitted;
        if (cutBelow && i == kept.size() - 1) {
            fitted = kept[i] + ellipsis;
            if (metrics.horizontalAdvance(fitted) > room) {
                fitted = elidedLine(exact, kept[i],
                                    std::max<qreal>(0, room - exact.horizontalAdvance(ellipsis)));
                if (!fitted.endsWith(ellipsis)) fitted += ellipsis;
            }
        } else {
            fitted = !longer[std::size_t(i)] && metrics.horizontalAdvance(kept[i]) <= room
                         ? kept[i]
                         : elidedLine(exact, kept[i], room);
        }
        if (fitted != kept[i]) changed = true;
        kept[i] = fitted;
    }
    if (!changed) return {};
    return kept.join(QLatin1Char('\n'));
}

bool Label::isTruncated() const {
    if (laysOutItself()) {
        const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        return wrappedTextExtent(font(), text(), std::max(1, box.width()), mostLines_,
                                 mostLines_ > 0 ? box.height() : 0)
            .cut;
    }
    return !truncatedText().isNull() || longOnOneLine();
}

void Label::setWrapsAnywhere(bool anywhere) {
    if (anywhere == wrapsAnywhere_) return;
    wrapsAnywhere_ = anywhere;
    if (anywhere) setWordWrap(true);
    updateGeometry();
    update();
}

void Label::setMostLines(int lines) {
    lines = std::max(0, lines);
    if (lines == mostLines_) return;
    mostLines_ = lines;
    if (lines > 0) setWrapsAnywhere(true);
    updateGeometry();
    update();
}

bool Label::laysOutItself() const {
    if (!wordWrap() || textFormat() != Qt::PlainText || text().isEmpty()) return false;
    return wrapsAnywhere_ || mostLines_ > 0 || isLongerThanLaidOut(text());
}

bool Label::longOnOneLine() const {
    return !wordWrap() && textFormat() == Qt::PlainText && isLongerThanLaidOut(text());
}

QSize Label::marginsSize() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 2 * margin(), m.top() + m.bottom() + 2 * margin()};
}

int Label::heightForWidth(int width) const {
    if (longOnOneLine()) return sizeHint().height();
    if (!laysOutItself()) return QLabel::heightForWidth(width);
    const QSize sides = marginsSize();
    return int(std::ceil(
               wrappedTextSize(font(), text(), std::max(1, width - sides.width()), mostLines_)
                   .height())) +
           sides.height();
}

QSize Label::sizeHint() const {
    if (longOnOneLine()) return QFontMetrics(font()).size(0, laidOutText(text())) + marginsSize();
    if (!laysOutItself()) return QLabel::sizeHint();
    // As a wrapping label asks: its text on one line, up to about eighty characters wide.
    const QFontMetrics metrics = fontMetrics();
    const int natural = int(std::ceil(wrappedTextSize(font(), text(), QWIDGETSIZE_MAX).width()));
    const int width = std::min(natural, 80 * metrics.averageCharWidth()) + marginsSize().width();
    return {width, heightForWidth(width)};
}

QSize Label::minimumSizeHint() const {
    if (laysOutItself()) {
        // Any width down to a character's: the text breaks where it must.
        const int width = fontMetrics().maxWidth() + marginsSize().width();
        return {std::min(width, sizeHint().width()), heightForWidth(width)};
    }
    QSize size = longOnOneLine() ? sizeHint() : QLabel::minimumSizeHint();
    // A picture, a wrapped text, a text that does not elide: as any label asks.
    if (!elides_ || wordWrap() || text().isEmpty()) return size;
    const int ellipsis =
        fontMetrics().horizontalAdvance(QStringLiteral("…")) + marginsSize().width();
    size.setWidth(std::min(size.width(), ellipsis));
    return size;
}

void Label::paintEvent(QPaintEvent* event) {
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    if (laysOutItself()) {
        QPainter painter(this);
        drawFrame(&painter);
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        drawWrappedText(painter, box, alignment(), text(), mostLines_);
        return;
    }
    QString shortened = truncatedText();
    // A long text that does not elide shows what a label lays out of it.
    if (shortened.isNull() && longOnOneLine()) shortened = laidOutText(text());
    if (shortened.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, box, int(alignment()), option.palette, isEnabled(), shortened,
                          foregroundRole());
}

QString literalButtonText(const QString& text) {
    QString literal = text;
    literal.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return literal;
}

Label* elidingLabel(QWidget* parent) {
    auto* label = new Label(parent);
    label->setElides(true);
    return label;
}

void setAppMarkup(QLabel* label, const QString& markup) {
    if (!label) return;
    label->setTextFormat(Qt::RichText);
    label->setText(markup);
}

}  // namespace platform
