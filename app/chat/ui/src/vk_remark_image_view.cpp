/*
 * Draws a picture with a translucent caption over its lower third. The picture comes from a user
 * record, a ready image or an address, while the caption changes only with the user record.
 * placeViews() derives both rectangles from the widget's size and runs again at each resize.
 */
#include "chat/ui/vk_remark_image_view.h"

#include <QLabel>

#include "chat/ui/chat_screen_look.h"
#include "chatkit/ui/vesk_hud.h"
#include "platform/label.h"

namespace kx::app {

VKRemarkImageView::VKRemarkImageView(const QRect& frame, QWidget* parent,
                                     platform::ImageLoader* loader)
    : QWidget(parent),
      image_(new platform::Label(this)),
      remark_(platform::elidingLabel(image_)),
      loader_(loader) {
    setGeometry(frame);
    image_->setScaledContents(true);
    remark_->setAlignment(Qt::AlignCenter);
    remark_->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(77, 77, 77, 128); color: white; font-size: 10px; }"));
    remark_->raise();
    // Qt holds back the resize event of a hidden widget until it is shown, so the first layout is
    // done here.
    VKRemarkImageView::placeViews();
}

void VKRemarkImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeViews();
}

void VKRemarkImageView::placeViews() {
    const int w = width(), h = height();
    const int e = h / 6;
    image_->setGeometry(e / 2, e, w - e, h - e);
    const int ih = image_->height();
    // The height is the remainder, not `ih / 3`, so rounding leaves no gap: a 60 by 60 widget
    // gives e = 10 and a 50 high picture, with the caption at 33 and 17 high.
    remark_->setGeometry(0, ih * 2 / 3, image_->width(), ih - ih * 2 / 3);
}

void VKRemarkImageView::setRemarkUserInfo(std::shared_ptr<KXUserInfo> user) {
    user_ = std::move(user);
    remark_->setText(user_ ? user_->nickName : QString());
    veskSetHeadImage(image_, user_ ? user_->avatar : QString(), {}, loader_);
}

void VKRemarkImageView::setImage(const QImage& image) {
    image_->setPixmap(QPixmap::fromImage(image));
}

void VKRemarkImageView::setImageInfo(const QString& address, const QString& placeholderName) {
    veskSetHeadImage(image_, address, chatPicture(placeholderName), loader_);
}

}  // namespace kx::app
