/*
 * A view with a square picture and a round count badge over its top-right corner. The look comes
 * from VeskAppearance: the constructor installs the class defaults, reads the sizes and the font
 * into fields, makes the child views and then has the appearance applied to itself. After that,
 * styleBadge() rebuilds the badge's font and style sheet from the fields and placeViews()
 * positions both children, and a setter calls whichever of the two its value affects.
 */
#include "chatkit/ui/vesk_image_view.h"

#include "chatkit/ui/vesk_appearance.h"
#include "platform/label.h"

namespace kx::app {

namespace {
// How far the badge sticks out beyond the picture's top-right corner.
constexpr int kBadgeOverhang = 3;
}  // namespace

void VeskImageView::installAppearanceDefaults() {
    QFont bold;
    bold.setPixelSize(11);
    bold.setBold(true);
    VeskAppearance::installDefaults(
        staticMetaObject,
        {
            {QStringLiteral("badgeBackgroudColor"), QVariant::fromValue(QColor(Qt::red))},
            {QStringLiteral("badgeTextColor"), QVariant::fromValue(QColor(Qt::white))},
            {QStringLiteral("badgeFont"), QVariant::fromValue(bold)},
            {QStringLiteral("imageCornerRadius"), 0.0},
            {QStringLiteral("badgeSize"), 20.0},
        });
}

VeskImageView::VeskImageView(QWidget* parent) : QWidget(parent) {
    installAppearanceDefaults();
    badgeFont_ = VeskAppearance::value(staticMetaObject, "badgeFont").value<QFont>();
    badgeSize_ = VeskAppearance::value(*metaObject(), "badgeSize").toDouble();
    imageCornerRadius_ = VeskAppearance::value(*metaObject(), "imageCornerRadius").toDouble();
    // This copy keeps the radius the view was made with. setImageCornerRadius() leaves it alone,
    // so a later change of radius does not move the badge.
    setupCornerRadius_ = imageCornerRadius_;
    // The setters use imageView_ and badgeView_ without a check, so both are made before anything
    // below can reach a setter.
    imageView_ = new VeskPictureView(this);
    imageView_->setBackgroundColour(Qt::gray);
    imageView_->setCornerRadius(imageCornerRadius_);
    badgeView_ = new platform::Label(this);
    badgeView_->setAlignment(Qt::AlignCenter);
    badgeView_->setAutoFillBackground(false);
    badgeView_->hide();
    ++badgeWidthRevision_;
    styleBadge();
    VeskAppearance::applyTo(*this);
    placeViews();
}

void VeskImageView::styleBadge() {
    badgeView_->setFont(badgeFont_);
    // Half the side turns the square label into a disc: a size of 20 gives a radius of 10.
    const int radius = int(badgeSize_ / 2);
    badgeView_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: "
                       "%3px; }")
            .arg(badgeTextColour_.name(QColor::HexArgb), badgeBackground_.name(QColor::HexArgb))
            .arg(radius));
}

void VeskImageView::setImage(const QImage& image) {
    image_ = image;
    imageView_->setImage(image);
}

void VeskImageView::setBadge(qint64 count) {
    badge_ = count;
    // A count of zero or less hides the badge. 99 is shown as a number; from 100 on the fixed mark
    // is shown.
    badgeView_->setVisible(count > 0);
    badgeView_->setText(count < 100 ? QString::number(count) : QStringLiteral("N+"));
}

void VeskImageView::setShowBadge(bool show) {
    if (show == showBadge_) return;
    showBadge_ = show;
    badgeView_->setVisible(show);
}

void VeskImageView::setBadgeSize(double size) {
    if (size == badgeSize_) return;
    badgeSize_ = size;
    ++badgeWidthRevision_;
    // The size decides both the corner radius in the style sheet and the geometry, so both are
    // redone.
    styleBadge();
    placeViews();
}

void VeskImageView::setImageCornerRadius(double radius) {
    if (radius == imageCornerRadius_) return;
    imageCornerRadius_ = radius;
    imageView_->setCornerRadius(radius);
}

void VeskImageView::setBadgeFont(const QFont& font) {
    badgeFont_ = font;
    styleBadge();
}

void VeskImageView::setBadgeTextColor(const QColor& colour) {
    badgeTextColour_ = colour;
    styleBadge();
}

void VeskImageView::setBadgeBackgroudColor(const QColor& colour) {
    badgeBackground_ = colour;
    styleBadge();
}

void VeskImageView::resizeEvent(QResizeEvent*) {
    placeViews();
}

void VeskImageView::placeViews() {
    // The picture: as wide as the view, square, centred.
    const int side = width();
    // In a view 40 wide and 60 high the picture starts at y = 10. In one wider than high, y is
    // negative and the picture is cut equally above and below.
    const QRect picture(0, (height() - side) / 2, side, side);
    imageView_->setGeometry(picture);
    const int badge = int(badgeSize_);
    // QRect::right() is the last column inside, hence the + 1. With a side of 40, no corner radius
    // and a badge of 20, right is 43 and the badge starts at x = 23; a radius of 10 pulls it in to
    // 13.
    const int right = picture.right() + 1 + kBadgeOverhang - int(setupCornerRadius_);
    badgeView_->setGeometry(right - badge, picture.top() - kBadgeOverhang, badge, badge);
    badgeView_->raise();
}

}  // namespace kx::app
