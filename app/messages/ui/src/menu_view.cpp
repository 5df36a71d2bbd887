/*
 * Draws a row of tabs with a divider between neighbours and a one-pixel slider under the selected
 * one. A press travels from the item's touchedDown to the view's itemTouch, which recolours the
 * items, moves the slider and emits didSelectIndex. The item's tag, given by setItems as its
 * position in the list, ties these steps together: it is the selection, the index into the list
 * and the value emitted.
 */
#include "messages/ui/menu_view.h"

#include <QMouseEvent>

#include "platform/label.h"

namespace kx::app {

namespace {
const QColor kSelectedColor(53, 121, 193);
const QColor kNormalColor(Qt::darkGray);
}  // namespace

KXMenuItem::KXMenuItem(const QString& image, const QString& selectedImage, const QString& title,
                       QWidget* parent)
    : QWidget(parent),
      imageView_(new platform::Label(this)),
      nameLabel_(new platform::Label(title, this)),
      normalImage_(image),
      selectedImage_(selectedImage) {
    setObjectName(QStringLiteral("KXMenuItem"));
    QFont font = nameLabel_->font();
    font.setPixelSize(14);
    nameLabel_->setFont(font);
    nameLabel_->setAlignment(Qt::AlignCenter);
    setSelected(false);
}

void KXMenuItem::setSelected(bool selected) {
    selected_ = selected;
    // The image name is kept as the object name; what is painted is a plain plate in the state's
    // colour.
    imageView_->setObjectName(selected ? selectedImage_ : normalImage_);
    imageView_->setStyleSheet(
        QStringLiteral("background: %1").arg((selected ? kSelectedColor : kNormalColor).name()));
    QPalette palette = nameLabel_->palette();
    palette.setColor(QPalette::WindowText, selected ? kSelectedColor : kNormalColor);
    nameLabel_->setPalette(palette);
}

void KXMenuItem::resizeEvent(QResizeEvent*) {
    const int w = width(), h = height();
    // Icon, gap and title take 11 + 5 + 30 = 46 pixels and are centred as one block. At a width of
    // 100 the icon starts at 27 and ends at 37, since right() is the last pixel inside; the 1
    // steps past it and the 5 is the gap, so the title runs from 43 and leaves 27 free.
    imageView_->setGeometry((w - 46) / 2, (h - 13) / 2, 11, 13);
    nameLabel_->setGeometry(imageView_->geometry().right() + 1 + 5, (h - 30) / 2, 30, 30);
}

void KXMenuItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit touchedDown(this);
}

KXMenuView::KXMenuView(QWidget* parent) : QWidget(parent), sliderLabel_(new QWidget(this)) {
    setObjectName(QStringLiteral("KXMenuView"));
    sliderLabel_->setAutoFillBackground(true);
    QPalette palette = sliderLabel_->palette();
    palette.setColor(QPalette::Window, kSelectedColor);
    sliderLabel_->setPalette(palette);
}

void KXMenuView::setItems(const QList<KXMenuItem*>& items) {
    // Dividers belong to the view and are rebuilt with the list: n items get n - 1 of them, and
    // layoutItems relies on that count.
    qDeleteAll(dividers_);
    dividers_.clear();
    items_ = items;
    for (int i = 0; i < items_.size(); ++i) {
        KXMenuItem* item = items_[i];
        item->setParent(this);
        item->setTag(i);
        item->setSelected(i == 0);
        connect(item, &KXMenuItem::touchedDown, this, &KXMenuView::itemTouch);
        item->show();
        if (i + 1 < items_.size()) {
            auto* divider = new QWidget(this);
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, kNormalColor);
            divider->setPalette(palette);
            divider->show();
            dividers_ << divider;
        }
    }
    selected_ = 0;
    layoutItems();
}

void KXMenuView::resizeEvent(QResizeEvent*) {
    layoutItems();
}

void KXMenuView::layoutItems() {
    const int n = items_.size();
    // Also keeps the division below from meeting a zero, as a resize can come before setItems.
    if (n == 0) return;
    const int w = width(), h = height();
    // Widths are whole pixels here; the fractional remainder goes to the last item.
    const double itemWidth = double(w - (n - 1)) / n;
    // With 3 items in 321 pixels, itemWidth is 319 / 3 = 106.33: the items start at 0, 107 and 214
    // and are 106, 106 and 107 wide, with dividers at 106 and 213.
    for (int i = 0; i < n; ++i) {
        const int x = int(i * (itemWidth + 1));
        const int right = i + 1 < n ? int(i * (itemWidth + 1) + itemWidth) : w;
        items_[i]->setGeometry(x, 0, right - x, h - 1);
        if (i + 1 < n) dividers_[i]->setGeometry(right, 4, 1, h - 8);
    }
    const QRect sel = items_.value(selected_)->geometry();
    sliderLabel_->setGeometry(sel.x() + 4, h - 1, sel.width() - 8, 1);
    // The slider is created before the items and dividers join the view, so it would otherwise lie
    // beneath them.
    sliderLabel_->raise();
}

void KXMenuView::itemTouch(KXMenuItem* touched) {
    // A press on the item already selected goes the same way and emits its index again.
    for (KXMenuItem* item : items_) item->setSelected(item->tag() == touched->tag());
    selected_ = touched->tag();
    const QRect r = touched->geometry();
    sliderLabel_->setGeometry(r.x() + 4, r.height() - 1 + r.y() + 0, r.width() - 8, 1);
    emit didSelectIndex(touched->tag());
}

}  // namespace kx::app
