/*
 * Shows a patrol record's photos as a small grid of thumbnails and reports which one was tapped.
 * The thumbnail views are made once, hidden, and reused: setImageList fills as many as there are
 * photos, hides the rest and places each by thumbnailFrame. A picture comes from an edited photo
 * in memory, from a local file or through the image loader. The address kept on each view ties a
 * late result to the photo it was asked for. sizeOfViewWithImageCount tells the owner how much
 * room the grid needs and must agree with thumbnailFrame.
 */
#include "core/ui/patrol_image_list_view.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

#include "platform/dispatch.h"
#include "platform/gestures.h"
#include "platform/image_loader.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"

namespace kx::app {

namespace {

// The property the image loader keeps a view's address under; file loads use it too, so a
// thumbnail given another photo meanwhile ignores a late picture.
const char* const kViewAddress = "kxImageAddress";

constexpr int kCell = 90;    // a thumbnail and its gap
constexpr int kSide = 80;    // a thumbnail
constexpr int kMargin = 10;  // around and between thumbnails
constexpr int kSingle = 100;

}  // namespace

KXPatrolImageView::KXPatrolImageView(QWidget* parent) : QWidget(parent) {
    auto* taps = new platform::GestureRecognizer(this);
    // Every tap counts, the second of a quick pair as well.
    connect(taps, &platform::GestureRecognizer::tapped, this, [this] { emit selected(tag_); });
    connect(taps, &platform::GestureRecognizer::doubleTapped, this,
            [this] { emit selected(tag_); });
}

void KXPatrolImageView::setPixmap(const QPixmap& pixmap) {
    pixmap_ = pixmap;
    update();
}

void KXPatrolImageView::setFills(bool fills) {
    fills_ = fills;
    update();
}

void KXPatrolImageView::paintEvent(QPaintEvent*) {
    if (pixmap_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    // When filling, a 160 by 120 picture in an 80 by 80 view becomes 106 by 80 and starts at x
    // -13, so the clip cuts its sides. When fitting, it becomes 80 by 60 and starts at y 10.
    const QSize scaled = pixmap_.size().scaled(
        size(), fills_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                       scaled);
    painter.drawPixmap(target, pixmap_);
}

KXPatrolImageListView::KXPatrolImageListView(platform::ImageLoader& images, QWidget* parent)
    : QWidget(parent), images_(images) {
    for (int k = 0; k < kThumbnails; ++k) {
        auto* view = new KXPatrolImageView(this);
        // The tag is the thumbnail's index, and a tap sends it on as the index of the photo.
        view->setTag(k);
        view->hide();
        connect(view, &KXPatrolImageView::selected, this,
                &KXPatrolImageListView::selectedIndexTapped);
        thumbnails_.at(size_t(k)) = view;
    }
}

QSize KXPatrolImageListView::sizeOfViewWithImageCount(qint64 count) {
    if (count == 1) return {kSingle, kSingle};
    const qint64 n = qMax<qint64>(count, 0);
    // Four photos make a 2 by 2 square of 190 by 190; five take three columns and two rows, 280 by
    // 190. Two photos need only two columns, so the view is 190 wide.
    const int columns = n == 4 || n <= 2 ? 2 : 3;
    const int width = columns * kCell + kMargin;
    // Photos beyond the thumbnails get no room: the size stays at three rows, 280 by 280.
    if (n > kThumbnails) return {width, 3 * kCell + kMargin};
    // Rounds up, so a part-filled row counts: five photos in three columns give (5 + 2) / 3 = 2
    // rows.
    const qint64 rows = (n + columns - 1) / columns;
    return {width, int(rows) * kCell + kMargin};
}

QRect KXPatrolImageListView::thumbnailFrame(int index, qint64 count) {
    if (count == 1) return {0, 0, kSingle, kSingle};
    // Index 2 of four photos goes to column 0, row 1, at (10, 100). Two photos use the
    // three-column rule here too, as both fall in the first row either way.
    const int columns = count == 4 ? 2 : 3;
    return {(index % columns) * kCell + kMargin, (index / columns) * kCell + kMargin, kSide, kSide};
}

QImage KXPatrolImageListView::placeholderImage() {
    // Drawn once, on the first call, and shared by later ones.
    static const QImage picture = [] {
        QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0xdd, 0xdd, 0xdd));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xb0, 0xb0, 0xb0));
        painter.drawEllipse(QPointF(54, 26), 8, 8);
        painter.drawPolygon(QPolygonF(
            {QPointF(12, 64), QPointF(34, 34), QPointF(50, 56), QPointF(58, 46), QPointF(70, 64)}));
        return image;
    }();
    return picture;
}

void KXPatrolImageListView::setImageList(QList<std::shared_ptr<KXPhoto>> photos) {
    imageList_ = std::move(photos);
    const qint64 n = imageList_.size();
    for (int k = 0; k < kThumbnails; ++k) {
        KXPatrolImageView* view = thumbnails_.at(size_t(k));
        // Hides views left over from a longer list; views are reused, so old pictures would
        // otherwise stay on screen.
        if (k >= n) {
            view->hide();
            continue;
        }
        view->show();
        const std::shared_ptr<KXPhoto>& photo = imageList_.at(k);
        if (photo && photo->imageEditted()) {
            // Clearing the address makes a file read still under way for this view fail its check,
            // so it cannot replace the edited picture.
            view->setProperty(kViewAddress, QUrl());
            view->setPixmap(QPixmap::fromImage(photo->underlyingImage()));
        } else if (photo && photo->photoURL().isLocalFile()) {
            loadLocalFile(photo->photoURL().toLocalFile(), view);
        } else {
            images_.setImage(view, photo ? photo->photoURL() : QUrl(),
                             platform::pictureLimits(platform::PictureUse::thumbnail),
                             placeholderImage(), platform::TrustPolicy::pinned);
        }
        // One photo: larger and whole, on a clear ground; more: squares cut to fill, on grey.
        paintsBackground_ = n != 1;
        view->setFills(n != 1);
        view->setGeometry(thumbnailFrame(k, n));
    }
    update();
}

void KXPatrolImageListView::loadLocalFile(const QString& path, KXPatrolImageView* view) {
    const QUrl address = QUrl::fromLocalFile(path);
    view->setProperty(kViewAddress, address);
    // Takes the previous photo off at once. The view paints nothing until the read ends, and stays
    // empty if the picture cannot be read.
    view->setPixmap({});
    // Read off the GUI thread by the size-checked reader; the thumbnail takes it unless it was
    // given another picture meanwhile.
    platform::readPictureLater(view, path, platform::pictureLimits(platform::PictureUse::thumbnail),
                               [view, address](const QImage& picture, const QString&) {
                                   // If the view was given b.jpg while a.jpg was being read, the
                                   // property no longer equals the captured address and the
                                   // picture of a.jpg is dropped.
                                   if (view->property(kViewAddress).toUrl() != address) return;
                                   if (!picture.isNull())
                                       view->setPixmap(QPixmap::fromImage(picture));
                               });
}

void KXPatrolImageListView::paintEvent(QPaintEvent*) {
    if (!paintsBackground_) return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.9, 0.9, 0.9, 1.0));
}

}  // namespace kx::app
