#include "chat/ui/vk_remark_image_view.h"

#include <QLabel>

#include "chat/ui/chat_screen_look.h"
#include "chatkit/ui/vesk_hud.h"

namespace kx::app {

VKRemarkImageView::VKRemarkImageView(const QRect& frame, QWidget* parent,
                                     platform::ImageLoader* loader)
    : QWidget(parent), image_(new QLabel(this)), remark_(new QLabel(image_)), loader_(loader) {
    setGeometry(frame);
    const int w = frame.width(), h = frame.height();
    const int e = h / 6;
    image_->setGeometry(e / 2, e, w - e, h - e);
    image_->setScaledContents(true);
    image_->setStyleSheet(QStringLiteral("border-radius: 5px;"));
    const int ih = image_->height();
    remark_->setGeometry(0, ih * 2 / 3, image_->width(), ih - ih * 2 / 3);
    remark_->setAlignment(Qt::AlignCenter);
    remark_->setWordWrap(true);
    QFont font = remark_->font();
    font.setPixelSize(10);
    remark_->setFont(font);
    remark_->setAutoFillBackground(true);
    QPalette palette = remark_->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.3, 0.3, 0.3, 0.5));
    palette.setColor(QPalette::WindowText, Qt::white);
    remark_->setPalette(palette);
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
