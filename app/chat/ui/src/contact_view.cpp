#include "chat/ui/contact_view.h"

#include <QLabel>
#include <QPushButton>

#include "chat/ui/chat_screen_look.h"

namespace kx::app {

ContactView::ContactView(const QRect& frame, QWidget* parent, platform::ImageLoader* loader)
    : VKRemarkImageView(frame, parent, loader), delete_(new QPushButton(this)) {
    delete_->setObjectName(QStringLiteral("deleteContact"));
    delete_->setFlat(true);
    delete_->setIcon(
        QIcon(QPixmap::fromImage(chatPicture(QStringLiteral("group_invitee_delete")))));
    delete_->setGeometry(imageView()->geometry().right() + 1 - 20, 3, 30, 30);
    delete_->hide();
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (deleteContact) deleteContact(index());
    });
}

void ContactView::setEditing(bool editing) {
    if (editing == editing_) return;
    editing_ = editing;
    delete_->setVisible(editing);
    if (editing) delete_->raise();
}

}  // namespace kx::app
