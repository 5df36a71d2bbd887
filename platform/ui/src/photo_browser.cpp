/*
 * Shows a list of pictures one at a time on black, with zoom, a page count and buttons to close
 * and save. Page changes go through setCurrentIndex and zoom through setScale, which keep index_
 * and scale_ in range, so that painting can use them unchecked apart from an empty list. The
 * labels and buttons exist only after viewDidLoad.
 */
#include "platform/photo_browser.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

#include "platform/label.h"
#include "surface_palette.h"

namespace platform {

// The index is clamped: with 3 photos, 7 becomes 2, and an empty list gives 0. The size is read
// from photos_, since the parameter has been moved from, so photos_ must stay declared before
// index_.
PhotoBrowser::PhotoBrowser(QList<QImage> photos, int index, QWidget* parent)
    : Screen(parent),
      photos_(std::move(photos)),
      index_(std::clamp(index, 0, std::max(0, int(photos_.size()) - 1))) {
    setSurfaceColours(this, Qt::black, Qt::white);
    // Without a focus policy the widget would not take the keyboard focus that keyPressEvent
    // depends on.
    setFocusPolicy(Qt::StrongFocus);
}

void PhotoBrowser::viewDidLoad() {
    page_ = new Label(this);
    page_->setAlignment(Qt::AlignCenter);
    page_->setStyleSheet(QStringLiteral("color: white;"));
    close_ = new QPushButton(QStringLiteral("关闭"), this);
    save_ = new QPushButton(QStringLiteral("保存"), this);
    for (QPushButton* b : {close_, save_}) {
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton { color: white; padding: 6px 12px; }"));
    }
    connect(close_, &QPushButton::clicked, this, [this] { dismiss(true); });
    connect(save_, &QPushButton::clicked, this, [this] {
        // The index test matters for an empty list, where index_ is 0 but there is no photo 0.
        if (saveEnabled_ && index_ < photos_.size()) emit saveRequested(index_, photos_.at(index_));
    });
    save_->setVisible(saveEnabled_);
    refreshPage();
}

// May be called before the view is loaded: the flag is kept and viewDidLoad applies it.
void PhotoBrowser::setSaveEnabled(bool enabled) {
    saveEnabled_ = enabled;
    if (save_) save_->setVisible(enabled);
}

QString PhotoBrowser::pageText() const {
    return photos_.isEmpty() ? QString()
                             : QStringLiteral("%1 / %2").arg(index_ + 1).arg(photos_.size());
}

// An index out of range is ignored, not clamped.
void PhotoBrowser::setCurrentIndex(int index) {
    if (index < 0 || index >= photos_.size() || index == index_) return;
    index_ = index;
    scale_ = minimumScale;  // a new page starts whole
    refreshPage();
}

void PhotoBrowser::setScale(qreal scale) {
    scale_ = std::clamp(scale, minimumScale, maximumScale);
    update();
}

void PhotoBrowser::refreshPage() {
    // A resize can come before viewDidLoad has made the children.
    if (!page_) return;
    page_->setText(pageText());
    page_->setGeometry(0, 20, width(), 24);
    close_->setGeometry(8, height() - 44, 64, 36);
    save_->setGeometry(width() - 72, height() - 44, 64, 36);
    update();
}

void PhotoBrowser::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (photos_.isEmpty()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 4000 x 3000 photo in a 400 x 800 widget is fitted to 400 x 300; at scale 2 it is drawn 800
    // x 600 and the widget's edges cut it.
    const QImage& photo = photos_.at(index_);
    // Whole picture at scale 1, enlarged about the centre above it.
    const QSizeF fitted = QSizeF(photo.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * scale_;
    QRectF target(QPointF(0, 0), fitted);
    target.moveCenter(QRectF(rect()).center());
    p.drawImage(target, photo);
}

void PhotoBrowser::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    refreshPage();
}

void PhotoBrowser::mouseDoubleClickEvent(QMouseEvent*) {
    setScale(scale_ > minimumScale ? minimumScale : 2.0);
}

// The two factors are reciprocal, so a step up and a step down cancel out unless setScale clamped
// one.
void PhotoBrowser::wheelEvent(QWheelEvent* event) {
    setScale(scale_ * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
}

void PhotoBrowser::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Right:
            next();
            break;
        case Qt::Key_Left:
            previous();
            break;
        case Qt::Key_Escape:
            dismiss(true);
            break;
        default:
            Screen::keyPressEvent(event);
    }
}

}  // namespace platform
