/*
 * Places each item of a layout on its own, by distances from the edges or the centre of the
 * layout's area, so items may overlap. Every entry pairs an item with its anchors; setGeometry
 * runs each one through place, and add and setAnchors invalidate the layout so that this happens
 * again. The layout owns its items until takeAt hands one out.
 */
#include "platform/anchor_layout.h"

#include <QWidget>

namespace platform {

AnchorLayout::~AnchorLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void AnchorLayout::add(QWidget* widget, const Anchors& anchors) {
    addChildWidget(widget);
    items_.append({new QWidgetItem(widget), anchors});
    invalidate();
}

void AnchorLayout::setAnchors(QWidget* widget, const Anchors& anchors) {
    for (Entry& e : items_)
        if (e.item->widget() == widget) e.anchors = anchors;
    invalidate();
}

void AnchorLayout::addItem(QLayoutItem* item) {
    items_.append({item, Anchors::fill()});
}

QLayoutItem* AnchorLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index).item : nullptr;
}

QLayoutItem* AnchorLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index).item;
}

QSize AnchorLayout::sizeHint() const {
    QSize hint(0, 0);
    for (const Entry& e : items_) hint = hint.expandedTo(e.item->sizeHint());
    return hint;
}

QRect AnchorLayout::place(const Anchors& a, const QRect& area, QSize hint) {
    // One axis: both edges fix the length; one edge and a length; a centre and a length.
    auto axis = [](std::optional<int> lead, std::optional<int> trail, std::optional<int> length,
                   std::optional<int> centre, int start, int span, int hinted) {
        // Two edges win over a length or a centre, and a lone edge wins over a centre. With start
        // 10 and span 200, lead 20 and trail 30 give position 30 and length 150; trail 30 with
        // length 50 gives 10 + 200 - 30 - 50 = 130.
        int len = length.value_or(hinted);
        int pos = start;
        if (lead && trail) {
            pos = start + *lead;
            len = std::max(0, span - *lead - *trail);
        } else if (lead) {
            pos = start + *lead;
        } else if (trail) {
            pos = start + span - *trail - len;
        } else if (centre) {
            pos = start + (span - len) / 2 + *centre;
        }
        return std::pair{pos, len};
    };
    const auto [x, w] =
        axis(a.left, a.right, a.width, a.centreX, area.x(), area.width(), hint.width());
    const auto [y, h] =
        axis(a.top, a.bottom, a.height, a.centreY, area.y(), area.height(), hint.height());
    return QRect(x, y, w, h);
}

void AnchorLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    for (const Entry& e : items_) e.item->setGeometry(place(e.anchors, rect, e.item->sizeHint()));
}

}  // namespace platform
