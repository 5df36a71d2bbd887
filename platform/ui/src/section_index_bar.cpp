/*
 * Draws a vertical strip of short titles and turns a press or drag along it into title choices.
 * Painting and hit testing both take their geometry from lineHeight() and top(), so what is drawn
 * and what is hit agree. A left press starts tracking, moves go through choose() while it lasts,
 * and the release ends it. chosen_ holds the title last reported, so a drag within one title emits
 * once.
 */
#include "platform/section_index_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace platform {
namespace {
constexpr int kMaxLine = 16;  // points per title when the strip has room
constexpr int kMargin = 4;
}  // namespace

SectionIndexBar::SectionIndexBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoMousePropagation);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
}

void SectionIndexBar::setTitles(const QStringList& titles) {
    titles_ = titles;
    chosen_ = -1;
    update();
}

int SectionIndexBar::lineHeight() const {
    if (titles_.isEmpty()) return 0;
    // Titles share the height inside the margins: 27 titles in 224 points get (224 - 8) / 27 = 8
    // each, while 5 titles stop at 16. The lower bound of 1 keeps indexAt() from dividing by zero
    // on a very short strip.
    return std::clamp((height() - 2 * kMargin) / static_cast<int>(titles_.size()), 1, kMaxLine);
}

int SectionIndexBar::top() const {
    // The titles stand as one block in the middle of the strip.
    return std::max(0, (height() - lineHeight() * static_cast<int>(titles_.size())) / 2);
}

QRect SectionIndexBar::titleRect(int index) const {
    if (index < 0 || index >= titles_.size()) return {};
    return QRect(0, top() + index * lineHeight(), width(), lineHeight());
}

int SectionIndexBar::indexAt(QPoint at) const {
    if (titles_.isEmpty()) return -1;
    const int line = lineHeight();
    // Points above the block count as the first title and points below it as the last, so a drag
    // past either end keeps a valid choice.
    const int index = at.y() < top() ? 0 : (at.y() - top()) / line;
    return std::min(index, static_cast<int>(titles_.size()) - 1);
}

void SectionIndexBar::choose(QPoint at) {
    const int index = indexAt(at);
    if (index < 0 || index == chosen_) return;
    chosen_ = index;
    emit titleChosen(index, titles_.at(index));
}

void SectionIndexBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || titles_.isEmpty())
        return QWidget::mousePressEvent(event);
    tracking_ = true;
    chosen_ = -1;
    update();
    choose(event->pos());
    event->accept();
}

void SectionIndexBar::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_) return QWidget::mouseMoveEvent(event);
    choose(event->pos());
    event->accept();
}

void SectionIndexBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracking_) return QWidget::mouseReleaseEvent(event);
    tracking_ = false;
    chosen_ = -1;
    update();
    event->accept();
}

void SectionIndexBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A shade behind the strip while the finger is on it.
    if (tracking_) p.fillRect(rect(), QColor(0, 0, 0, 40));
    p.setPen(palette().color(QPalette::Highlight));
    for (int i = 0; i < titles_.size(); ++i)
        p.drawText(titleRect(i), Qt::AlignCenter, titles_.at(i));
}

}  // namespace platform
