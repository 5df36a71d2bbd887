/*
 * Places four equal frames in a two by two grid, centred vertically and filled column by column.
 */
#include "core/home_layout.h"

namespace kx::app {

std::array<QRectF, 4> onlyVideoButtonFrames(QSizeF screen) {
    // Two side margins and the gap, 20 each: width 380 gives w 160.
    const double w = (screen.width() - 60) / 2;
    const double h = 0.8 * w;
    std::array<QRectF, 4> frames;
    for (int i = 0; i < 4; ++i) {
        const int column = i / 2;
        const int row = i % 2;
        frames[i] = QRectF(20 + column * (w + 20),
                           (screen.height() - (2 * h + 20)) / 2 + row * (h + 20), w, h);
    }
    return frames;
}

}  // namespace kx::app
