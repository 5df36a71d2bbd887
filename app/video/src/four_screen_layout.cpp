/*
 * Computes rectangles for a two-by-two camera grid, for camera buttons three to a row, and for the
 * store display's four panes.
 */
#include "video/four_screen_layout.h"

namespace kx::app {

// Panes count from 1, left to right and then down, so odd ones are on the left; other numbers give
// an empty rectangle.
QRectF KXFourScreenLayout::paneFrame(int pane) const {
    if (pane < 1 || pane > 4) return {};
    const double w = paneWidth(), h = paneHeight(), p = kFourScreenPadding;
    const double x = (pane % 2 == 1) ? p : p + w + p;
    const double y = top_ + p + (pane > 2 ? h + p : 0);
    return {x, y, w, h};
}

QRectF KXFourScreenLayout::stripButtonFrame(int cameraIndex) const {
    const int i = cameraIndex / 3, j = cameraIndex % 3;
    // The 20 is four gaps of 5: width 320 gives buttons of 100, and index 4 sits at x 110, y 35.
    const double b = (width_ - 20) / 3;
    return {b * j + 5.0 * (j + 1), 25.0 * i + 5.0 * (i + 1), b, 25};
}

void KXStoreDisplayViewFrame::setControllerArray(const QVariantList& controllers) {
    controllers_ = controllers;
    rowWidth_ = screenWidth_;
    // Three gaps of 2 leave 4:3 panes: width 326 gives 160 by 120 and a row height of 244.
    const double w = (screenWidth_ - 6) / 2, h = w * 3 / 4;
    frames_[0] = QRectF(2, 2, w, h);
    frames_[1] = QRectF(w + 4, 2, w, h);
    frames_[2] = QRectF(2, h + 4, w, h);
    frames_[3] = QRectF(w + 4, h + 4, w, h);
    rowHeight_ = frames_[2].bottom();
}

}  // namespace kx::app
