#include "video/landscape_fit.h"

#include <algorithm>
#include <cmath>

namespace kx::app {

QRect quarterTurnedPictureArea(int width, int height, QSize picture) {
    if (width <= 0 || height <= 0 || picture.width() <= 0 || picture.height() <= 0) return {};
    // Turned, the picture's height runs across the area and its width along it.
    const double across = picture.height();
    const double along = picture.width();
    const double scale = std::min(width / across, height / along);
    const int w = std::clamp(int(std::lround(across * scale)), 1, width);
    const int h = std::clamp(int(std::lround(along * scale)), 1, height);
    return QRect((width - w) / 2, (height - h) / 2, w, h);
}

}  // namespace kx::app
