/*
 * Paints a centred row of page dots, the current one darker, and keeps the current index in step
 * with the page count.
 */
#include "chatkit/ui/vesk_page_control.h"

#include <QPainter>

namespace kx::app {

VeskPageControl::VeskPageControl(QWidget* parent) : QWidget(parent) {}

void VeskPageControl::setNumberOfPages(int pages) {
    pages_ = std::max(0, pages);
    // Dropping from 5 pages to 3 moves index 4 to 2; with no pages the index is 0.
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    update();
}

void VeskPageControl::setCurrentPage(int page) {
    current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
    update();
}

void VeskPageControl::paintEvent(QPaintEvent*) {
    if (pages_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    constexpr int dot = 7, gap = 9;
    const int total = pages_ * dot + (pages_ - 1) * gap;
    // Three pages need 39 px, so a 100 px width puts the dots at x = 30, 46 and 62.
    int x = (width() - total) / 2;
    const int y = (height() - dot) / 2;
    for (int i = 0; i < pages_; ++i, x += dot + gap) {
        p.setBrush(i == current_ ? QColor(90, 90, 90) : QColor(200, 200, 200));
        p.drawEllipse(QRect(x, y, dot, dot));
    }
}

}  // namespace kx::app
