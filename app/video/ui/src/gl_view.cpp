/*
 * Draws video pictures turned a quarter turn clockwise. The replaced vertex shader does the turn
 * and the replaced picture area fits the turned shape, so the two must be changed together.
 */
#include "video/ui/gl_view.h"

#include "video/i420_packing.h"
#include "video/landscape_fit.h"

namespace kx::app {

namespace {

// The picture's corners turned a quarter turn clockwise: its top left goes to the top right.
const char* const kQuarterTurnVertexShader = R"(
attribute vec4 position;
attribute vec2 TexCoordIn;
varying vec2 TexCoordOut;
void main(void) {
    gl_Position = vec4(position.y, -position.x, 0.0, 1.0);
    TexCoordOut = TexCoordIn;
}
)";

}  // namespace

KXGLView::KXGLView(QWidget* parent) : platform::YuvGlView(parent) {}

bool KXGLView::DisplayYUVdata(const KXYuvPlanes& picture) {
    if (!picture.y || !picture.u || !picture.v) return false;
    // The lock is held until the display call returns, because that call reads straight from
    // packed_, which the next picture overwrites.
    std::lock_guard guard(packLock_);
    const qint64 size = packI420(picture, packed_);
    return size > 0 && displayYUV420pData(packed_.data(), size, picture.width, picture.height);
}

void KXGLView::erase() {
    clearFrame();
}

const char* KXGLView::vertexShaderSource() const {
    return kQuarterTurnVertexShader;
}

QRect KXGLView::pictureArea(int width, int height, QSize picture) const {
    return quarterTurnedPictureArea(width, height, picture);
}

}  // namespace kx::app
