#include "chat/ui/contact_view.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "chat/ui/chat_screen_look.h"

namespace kx::app {

ContactView::ContactView(const QRect& frame, QWidget* parent, platform::ImageLoader* loader)
    : VKRemarkImageView(frame, parent, loader), delete_(new QPushButton(this)) {
    delete_->setObjectName(QStringLiteral("deleteContact"));
    delete_->setFlat(true);
    delete_->setIcon(
        QIcon(QPixmap::fromImage(chatPicture(QStringLiteral("group_invitee_delete")))));
    delete_->hide();
    ContactView::placeViews();
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (deleteContact) deleteContact(index());
    });
}

void ContactView::placeViews() {
    VKRemarkImageView::placeViews();
    if (!delete_) return;  // the base places its own views before the button is made
    // At the picture's top right corner; a tile clips what runs past its edge, so the button
    // stays whole inside the tile.
    const int side = 30;
    const int x = std::min(imageView()->geometry().right() + 1 - 20, width() - side);
    delete_->setGeometry(x, 3, side, side);
}

void ContactView::setEditing(bool editing) {
    if (editing == editing_) return;
    editing_ = editing;
    delete_->setVisible(editing);
    if (editing) delete_->raise();
}

}  // namespace kx::app
