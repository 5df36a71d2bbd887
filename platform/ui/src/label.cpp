#include "platform/label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>

namespace platform {

Label::Label(QWidget* parent) : QLabel(parent) {}

Label::Label(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QString Label::truncatedText() const {
    const QString shown = text();
    if (shown.isEmpty() || wordWrap() || textFormat() == Qt::RichText ||
        (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)) ||
        shown.contains(QLatin1Char('\n')))
        return {};
    const int room = contentsRect().width() - 2 * margin();
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(shown) <= room) return {};
    return metrics.elidedText(shown, Qt::ElideRight, std::max(0, room));
}

bool Label::isTruncated() const {
    return !truncatedText().isNull();
}

QSize Label::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    if (wordWrap()) return size;
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…")) + 2 * margin() +
                         contentsMargins().left() + contentsMargins().right();
    size.setWidth(std::min(size.width(), ellipsis));
    return size;
}

void Label::paintEvent(QPaintEvent* event) {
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

}  // namespace platform
