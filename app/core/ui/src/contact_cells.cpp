/*
 * Draws the contact list's built-in pictures and fills two cells that show a picture beside a
 * name. KXContactTableViewCell is refilled through setCellUserInfo, which chooses between the
 * store square and the round avatar and then requests the avatar's picture from the loader. The
 * pair loading_ and loadPending_ tracks one request per cell, so it has to be settled before a
 * cell takes another user or goes away. KXContactViewCell just places its views and keeps the name
 * fitted to the width.
 */
#include "core/ui/contact_cells.h"

#include <QPainter>
#include <QUrl>
#include <algorithm>

#include "core/app_pictures.h"
#include "platform/image_loader.h"
#include "platform/label.h"
#include "platform/picture_uses.h"

namespace kx::app {

// Works on a 96 by 96 canvas, twice the 48-point avatar of the larger cell. An empty name gives a
// null image, and a name that matches neither drawing goes to missingPicture.
QImage contactPicture(const QString& name) {
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (name == QLatin1String("contact_default.png")) {
        image.fill(QColor(200, 206, 212));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(48, 36), 18, 18);  // the head
        // This circle spans y 58 to 118, so the 96-pixel canvas cuts off its lower part and leaves
        // only the shoulders.
        p.drawEllipse(QRectF(18, 58, 60, 60));   // the shoulders
        return image;
    }
    if (name == QLatin1String("contact_shop_defualt.png")) {
        image.fill(Qt::transparent);
        p.setBrush(Qt::white);
        p.drawRect(20, 44, 56, 34);
        p.drawPolygon(QPolygon({{14, 46}, {48, 18}, {82, 46}}));
        return image;
    }
    p.end();
    if (name.isEmpty()) return {};
    return missingPicture("contactPicture", name);
}

KXContactTableViewCell::KXContactTableViewCell(platform::ImageLoader& images, QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      images_(images),
      storeSquare_(new QWidget(contentView())),
      storePicture_(new platform::Label(storeSquare_)),
      avatar_(new platform::AvatarView(contentView())),
      nameLabel_(platform::elidingLabel(contentView())) {
    storeSquare_->setGeometry(10, 6, 53, 53);
    storeSquare_->setStyleSheet(QStringLiteral("background: rgb(104, 216, 118);"));
    storePicture_->setGeometry(5, 8, 43, 37);
    storePicture_->setScaledContents(true);
    // The string must match contactPicture's own comparison letter for letter, or the drawing is
    // not found.
    storePicture_->setPixmap(QPixmap::fromImage(contactPicture("contact_shop_defualt.png")));
    // The round picture sits 2.5 inside the 53-point plate at (10, 6).
    avatar_->setGeometry(12, 8, 48, 48);
    avatar_->setBorder(1, Qt::lightGray);
    avatar_->setPlaceholder(contactPicture(QStringLiteral("contact_default.png")));
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    // Five to the right of the plate, centred on it.
    nameLabel_->setGeometry(68, 17, 280, 30);
    nameLabel_->setStyleSheet(QStringLiteral("color: #555555;"));
}

void KXContactTableViewCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    // Leaves a margin of 10 on the right: a content width of 320 gives 320 - 68 - 10 = 242. The
    // lower bound of 0 covers a cell narrower than the name's left edge.
    nameLabel_->resize(std::max(0, contentView()->width() - nameLabel_->x() - 10),
                       nameLabel_->height());
}

KXContactTableViewCell::~KXContactTableViewCell() {
    // The load callback captures this cell, so a request left running could call into a destroyed
    // object.
    if (loadPending_) images_.cancel(loading_);
}

void KXContactTableViewCell::setCellUserInfo(std::shared_ptr<KXUserInfo> user) {
    user_ = std::move(user);
    const bool store = user_ && user_->isStoreContact;
    storeSquare_->setVisible(store);
    avatar_->setVisible(!store);
    nameLabel_->setText(user_ ? user_->nickName : QString());
    // A late answer for the previous user would otherwise put the wrong face on this row.
    if (loadPending_) images_.cancel(loading_);
    loadPending_ = false;
    // Clears the previous user's picture at once, because the new one may come later, fail, or
    // never be requested.
    avatar_->setImage(QImage());
    if (store || !user_ || user_->avatar.isEmpty()) return;
    // Set before load() so that a callback run inside that call would still leave the flag false.
    loadPending_ = true;
    loading_ =
        images_.load(QUrl(user_->avatar), platform::pictureLimits(platform::PictureUse::avatar), {},
                     [this](const QImage& image, const QString&) {
                         loadPending_ = false;
                         // A null image means there is nothing to show, and the avatar stays as it
                         // was cleared above.
                         if (!image.isNull()) avatar_->setImage(image);
                     });
}

KXContactViewCell::KXContactViewCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      headImageView_(new platform::AvatarView(contentView())),
      nameLabel_(platform::elidingLabel(contentView())) {
    headImageView_->setGeometry(12, 6, 32, 32);
    headImageView_->setBorder(1, Qt::lightGray);
    headImageView_->setPlaceholder(contactPicture(QStringLiteral("contact_default.png")));
    nameLabel_->setGeometry(54, 0, 240, 44);
}

void KXContactViewCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    nameLabel_->resize(std::max(0, contentView()->width() - nameLabel_->x() - 10),
                       nameLabel_->height());
}

}  // namespace kx::app
