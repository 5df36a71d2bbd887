/*
 * Lays out one camera tile from the screen width and finds the next online device for a swipe.
 */
#include "video/single_screen_layout.h"

namespace kx::app {

void KXSingleScreenDisplayFrame::setInfo(const QVariantMap& info) {
    info_ = info;
    const double w = screenWidth_;
    const double h = 0.7 * w;
    const double y = h - 50;
    rowWidth_ = w;
    rowHeight_ = h;
    display_ = QRectF(0, 0, w, h);
    listen_ = QRectF(3, y, 43, 43);
    talk_ = QRectF(49, y, 43, 43);
    recordGif_ = QRectF(95, y, 43, 43);
    recordTime_ = QRectF(141, y + 14, 70, 15);
}

int swipeTargetIndex(const QList<std::shared_ptr<KXDeviceInfo>>& devices, int current,
                     int direction) {
    const int count = int(devices.size());
    if (current < 0 || current >= count) return -1;
    if (direction != kSwipeLeft && direction != kSwipeRight) return -1;
    // Going back is a step of count - 1 modulo count, which keeps the index from turning negative:
    // from 0 of 4 devices it visits 3, 2, 1. The current device is not tried, so a single one
    // gives -1.
    const int step = direction == kSwipeLeft ? 1 : count - 1;
    for (int i = (current + step) % count, n = 0; n < count - 1; i = (i + step) % count, ++n)
        if (devices[i] && devices[i]->isOnline) return i;
    return -1;
}

}  // namespace kx::app
