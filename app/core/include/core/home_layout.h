#pragma once
// The geometry of the video-only menu's four buttons on a screen of a given size: two columns of
// two, 20 points apart and from the sides, each 0.8 times as high as wide, centred vertically.
#include <QRectF>
#include <QSizeF>
#include <array>

namespace kx::app {

// Button i (0..3) stands in column i / 2 and row i % 2.
std::array<QRectF, 4> onlyVideoButtonFrames(QSizeF screen);

}  // namespace kx::app
