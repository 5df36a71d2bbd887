#include "platform/camera_preview.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <mutex>

#include "platform/dispatch.h"

namespace platform {

// The latest frame waiting to be drawn; a frame that comes before the last one was taken
// replaces it, so a slow GUI thread never queues a backlog of pictures.
struct CameraPreview::Slot {
    std::mutex mutex;
    QImage frame;
    bool pending = false;
};

CameraPreview::CameraPreview(QWidget* parent) : QWidget(parent), slot_(std::make_shared<Slot>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CameraPreview::~CameraPreview() = default;

CameraPreview::FrameSink CameraPreview::frameSink() {
    return [slot = slot_, view = QPointer<CameraPreview>(this)](const QImage& frame) {
        {
            std::lock_guard lock(slot->mutex);
            slot->frame = frame;
            if (slot->pending) return;
            slot->pending = true;
        }
        // Posted from the camera's thread, where the view may go at any time: the guard is
        // looked at on the main thread.
        dispatchToMain(QCoreApplication::instance(), [view] {
            if (view) view->takeFrame();
        });
    };
}

void CameraPreview::takeFrame() {
    {
        std::lock_guard lock(slot_->mutex);
        slot_->pending = false;
        if (slot_->frame.isNull()) return;
        frame_ = std::move(slot_->frame);
        slot_->frame = QImage();
    }
    ++shown_;
    update();
    emit frameShown();
}

QRectF CameraPreview::frameRect() const {
    if (frame_.isNull() || width() <= 0 || height() <= 0) return {};
    const double scale =
        std::max(double(width()) / frame_.width(), double(height()) / frame_.height());
    const QSizeF size(frame_.width() * scale, frame_.height() * scale);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void CameraPreview::setMessage(const QString& message) {
    message_ = message;
    update();
}

void CameraPreview::clear() {
    frame_ = QImage();
    update();
}

void CameraPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!frame_.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(frameRect(), frame_);
    } else if (!message_.isEmpty()) {
        p.setPen(Qt::white);
        p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, message_);
    }
}

}  // namespace platform
