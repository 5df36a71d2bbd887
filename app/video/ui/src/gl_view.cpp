#include "video/ui/gl_view.h"

#include "video/i420_packing.h"

namespace kx::app {

KXGLView::KXGLView(QWidget* parent) : platform::YuvGlView(parent) {}

bool KXGLView::DisplayYUVdata(const KXYuvPlanes& picture) {
    if (!picture.y || !picture.u || !picture.v) return false;
    std::lock_guard guard(packLock_);
    const qint64 size = packI420(picture, packed_);
    return size > 0 && displayYUV420pData(packed_.data(), size, picture.width, picture.height);
}

void KXGLView::erase() {
    clearFrame();
}

}  // namespace kx::app
