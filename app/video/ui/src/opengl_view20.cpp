/*
 * Shows live I420 pictures and stops taking them once GL set-up has failed. Each set-up records
 * its result in failed_, so a later success opens the way for pictures again.
 */
#include "video/ui/opengl_view20.h"

#include <QMetaObject>

#include "video/video_log.h"

namespace kx::app {

KXOpenGLView20::KXOpenGLView20(QWidget* parent) : platform::YuvGlView(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

KXOpenGLView20::~KXOpenGLView20() = default;

bool KXOpenGLView20::displayYUV420pData(const uint8_t* data, qint64 length, int width, int height) {
    if (failed_) return false;
    return platform::YuvGlView::displayYUV420pData(data, length, width, height);
}

void KXOpenGLView20::clearFrame() {
    platform::GlView::clearFrame();
}

bool KXOpenGLView20::setUpGL() {
    const bool ready = platform::YuvGlView::setUpGL();
    failed_ = !ready;
    if (!ready) {
        qCWarning(kxVideoLog) << "the live view cannot draw: its GL set-up failed";
        // Queued, so listeners run from the event loop after set-up has returned.
        QMetaObject::invokeMethod(this, &KXOpenGLView20::failed, Qt::QueuedConnection);
    }
    return ready;
}

}  // namespace kx::app
