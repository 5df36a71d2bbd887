#include "platform/label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "platform/text_layout.h"

namespace platform {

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

QString Label::truncatedText() const {
    const QString shown = text();
    if (!elides_ || shown.isEmpty() || wordWrap() || textFormat() == Qt::RichText ||
        (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)))
        return {};
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    // The lines the box holds (one at least); a text of more lines ends with an ellipsis on
    // the last line that shows, as a one-line row shows a message of several lines.
    const QStringList lines = shown.split(QLatin1Char('\n'));
    const int held = std::max(1, (box.height() + metrics.leading()) / metrics.lineSpacing());
    const bool cutBelow = lines.size() > held;
    QStringList kept = lines.mid(0, std::min<int>(held, int(lines.size())));
    const int room = std::max(0, box.width());
    bool changed = cutBelow;
    for (int i = 0; i < kept.size(); ++i) {
        const QString line =
            cutBelow && i == kept.size() - 1 ? kept[i] + QStringLiteral("…") : kept[i];
        const QString fitted = metrics.horizontalAdvance(line) <= room
                                   ? line
                                   : metrics.elidedText(line, Qt::ElideRight, room);
        if (fitted != kept[i]) changed = true;
        kept[i] = fitted;
    }
    if (!changed) return {};
    return kept.join(QLatin1Char('\n'));
}

bool Label::isTruncated() const {
    return !truncatedText().isNull();
}

void Label::setWrapsAnywhere(bool anywhere) {
    if (anywhere == wrapsAnywhere_) return;
    wrapsAnywhere_ = anywhere;
    if (anywhere) setWordWrap(true);
    updateGeometry();
    update();
}

bool Label::laysOutItself() const {
    return wrapsAnywhere_ && wordWrap() && textFormat() == Qt::PlainText && !text().isEmpty();
}

int Label::heightForWidth(int width) const {
    if (!laysOutItself()) return QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    const int sides = m.left() + m.right() + 2 * margin();
    const int ends = m.top() + m.bottom() + 2 * margin();
    return int(std::ceil(wrappedTextSize(font(), text(), std::max(1, width - sides)).height())) +
           ends;
}

QSize Label::sizeHint() const {
    if (!laysOutItself()) return QLabel::sizeHint();
    // As a wrapping label asks: its text on one line, up to about eighty characters wide.
    const QMargins m = contentsMargins();
    const int sides = m.left() + m.right() + 2 * margin();
    const QFontMetrics metrics = fontMetrics();
    const int natural = int(std::ceil(wrappedTextSize(font(), text(), QWIDGETSIZE_MAX).width()));
    const int width = std::min(natural, 80 * metrics.averageCharWidth()) + sides;
    return {width, heightForWidth(width)};
}

QSize Label::minimumSizeHint() const {
    if (laysOutItself()) {
        // Any width down to a character's: the text breaks where it must.
        const QMargins m = contentsMargins();
        const int width = fontMetrics().maxWidth() + m.left() + m.right() + 2 * margin();
        return {std::min(width, sizeHint().width()), heightForWidth(width)};
    }
    QSize size = QLabel::minimumSizeHint();
    // A picture, a wrapped text, a text that does not elide: as any label asks.
    if (!elides_ || wordWrap() || text().isEmpty()) return size;
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…")) + 2 * margin() +
                         contentsMargins().left() + contentsMargins().right();
    size.setWidth(std::min(size.width(), ellipsis));
    return size;
}

void Label::paintEvent(QPaintEvent* event) {
    if (laysOutItself()) {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        drawWrappedText(painter, box, alignment(), text());
        return;
    }
    const QString shortened = truncatedText();
    if (shortened.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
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
