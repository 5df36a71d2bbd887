/*
 * Paints a dark field with a ring turning in its middle and a line of text beneath it, telling
 * whether a camera is loading, offline or failed. A looping animation feeds angles to the ring,
 * which repaints at each one. setDeviceInfo and setFailed choose the text, and hide the ring
 * whenever they stop the animation.
 */
#include "video/ui/cover_view.h"

#include <QPainter>
#include <QResizeEvent>

#include "platform/label.h"
#include "video/device_texts.h"

namespace kx::app {

// The turning mark: an open ring drawn at the current angle.
class KXCoverView::TurningMark : public QWidget {
public:
    explicit TurningMark(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setAngle(double degrees) {
        angle_ = degrees;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(angle_);
        p.setPen(QPen(QColor(90, 90, 90), 3, Qt::SolidLine, Qt::RoundCap));
        // The 3 pixels leave room for the pen, which reaches 1.5 past the radius: at 35 by 35 the
        // radius is 14.5 and the stroke ends at 16, inside the 17.5 to the edge.
        const double r = std::min(width(), height()) / 2.0 - 3;
        p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 0, 270 * 16);
    }

private:
    double angle_ = 0;
};

KXCoverView::KXCoverView(QWidget* parent) : QWidget(parent) {
    progress_ = new TurningMark(this);
    progress_->resize(35, 35);
    loadLabel_ = platform::elidingLabel(this);
    loadLabel_->setAlignment(Qt::AlignCenter);
    loadLabel_->setAttribute(Qt::WA_TranslucentBackground);
    QFont font = loadLabel_->font();
    font.setPixelSize(14);
    loadLabel_->setFont(font);
    QPalette palette = loadLabel_->palette();
    palette.setColor(QPalette::WindowText, Qt::darkGray);
    loadLabel_->setPalette(palette);
    rotation_.setStartValue(0.0);
    rotation_.setEndValue(360.0);
    connect(&rotation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { progress_->setAngle(value.toDouble()); });
}

void KXCoverView::setDeviceInfo(std::shared_ptr<const KXDeviceInfo> device) {
    device_ = std::move(device);
    if (!device_) {
        rotation_.stop();
        progress_->hide();
        return;
    }
    failed_ = false;
    if (device_->isOnline) {
        loadLabel_->setText(QStringLiteral("正在加载中..."));
        progress_->show();
        startAnimation();
    } else {
        loadLabel_->setText(deviceOfflineText(device_->name));
        rotation_.stop();
        progress_->hide();
    }
}

void KXCoverView::setFailed(bool failed) {
    failed_ = failed;
    loadLabel_->setText(QStringLiteral("加载失败"));
    rotation_.stop();
    progress_->hide();
}

void KXCoverView::startAnimation() {
    // start() does nothing on a running animation, so the stop is what makes a new device begin
    // again at angle 0.
    rotation_.stop();
    rotation_.setDuration(1000);
    rotation_.setLoopCount(1000);
    rotation_.start();
}

QWidget* KXCoverView::progressStatusImageView() const {
    return progress_;
}

bool KXCoverView::isTurning() const {
    // isVisibleTo asks about the ring's own hidden flag, so a cover not yet on the screen can
    // already count as turning.
    return progress_->isVisibleTo(this) && rotation_.state() == QAbstractAnimation::Running;
}

void KXCoverView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    // In a cover 200 high the ring sits at y 82 and the text at 127, 10 below the ring.
    progress_->move((w - 35) / 2, (h - 35) / 2);
    loadLabel_->setGeometry(0, progress_->y() + 35 + 10, w, 15);
}

void KXCoverView::paintEvent(QPaintEvent*) {
    // The loading background: a dark field the mark and the text stand out on.
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 30, 30));
}

}  // namespace kx::app
