/*
 * Shows pictures in turn on a timer, with a row of dots for the current one, and emits its index
 * when clicked. Pictures come either directly through setImages or from paths, which are read in
 * the background and then handed to setImages. The counter pathsAsked_ decides whether a finished
 * read is still wanted. The timer runs only while there are at least two pictures.
 */
#include "platform/picture_banner.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/dispatch.h"
#include "platform/picture_uses.h"

namespace platform {

PictureBanner::PictureBanner(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(static_cast<int>(defaultInterval.count()));
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Wraps round: with 3 pictures, 2 is followed by 0.
        if (images_.size() > 1) setCurrentIndex((current_ + 1) % images_.size());
    });
}

void PictureBanner::setImagePaths(const QStringList& paths) {
    setImagePaths(paths, pictureLimits(PictureUse::startPicture));
}

void PictureBanner::setImagePaths(const QStringList& paths, const PictureLimits& limits) {
    // The files are read off the GUI thread with their declared sizes checked (the content
    // decides the format: pictures named ".png" may hold JPEG data); the last paths given win.
    const quint64 asked = ++pathsAsked_;
    // The reading step works on its own copies of the paths and limits and touches no member; the
    // second step updates the widget.
    dispatchToGlobalThenMain(
        this,
        [paths, limits] {
            QList<QImage> images;
            for (const QString& path : paths) {
                const QImage image = readPicture(path, limits);
                // Unreadable files are left out, so an index given by selected counts the pictures
                // shown and may differ from the place in paths.
                if (!image.isNull()) images.append(image);
            }
            return images;
        },
        [this, asked](const QList<QImage>& images) {
            // If a second call raises the counter from 1 to 2 while the first still reads, the
            // first result arrives with 1 and is dropped.
            if (asked != pathsAsked_) return;
            setImages(images);
        });
}

void PictureBanner::setImages(const QList<QImage>& images) {
    ++pathsAsked_;  // files still being read give way to these
    images_ = images;
    current_ = 0;
    restart();
    update();
}

// The timer is not restarted, so a picture chosen here stays only for what is left of the running
// interval.
void PictureBanner::setCurrentIndex(int index) {
    if (index < 0 || index >= images_.size()) return;
    current_ = index;
    update();
}

void PictureBanner::setInterval(std::chrono::milliseconds interval) {
    timer_.setInterval(static_cast<int>(interval.count()));
    restart();
}

void PictureBanner::restart() {
    if (images_.size() > 1)
        timer_.start();
    else
        timer_.stop();
}

void PictureBanner::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && !images_.isEmpty())
        emit selected(current_);
}

void PictureBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (images_.isEmpty()) return;
    // The picture fills the banner, cut to its shape.
    const QImage& image = images_.at(current_);
    // A 400 x 200 picture in a 300 x 300 banner is scaled to 600 x 300, and 150 pixels are cut off
    // at either side.
    const QSize scaled = image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    QRect target(QPoint(0, 0), scaled);
    target.moveCenter(rect().center());
    p.drawImage(target, image);
    if (images_.size() < 2) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    constexpr int dot = 7;
    constexpr int gap = 8;
    // Three pictures need 3 * 7 + 2 * 8 = 37 pixels; in a banner 300 wide the first dot starts at
    // 131.
    const int total = images_.size() * dot + (images_.size() - 1) * gap;
    int x = (width() - total) / 2;
    for (int i = 0; i < images_.size(); ++i, x += dot + gap) {
        p.setBrush(i == current_ ? QColor(255, 255, 255) : QColor(255, 255, 255, 110));
        p.drawEllipse(QRect(x, height() - 16, dot, dot));
    }
}

}  // namespace platform
