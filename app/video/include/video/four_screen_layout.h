#pragma once
// The four-view page's geometry and its camera-to-pane rule: four panes in a two-by-two grid
// under the navigation bar, 2 points apart; under them a strip of camera buttons, three a line;
// camera k of the store (from 0) always belongs to pane (k mod 4) + 1. All lengths in points.
// `KXStoreDisplayViewFrame` is the same grid laid out in a table row.
#include <QRectF>
#include <QVariantList>

namespace kx::app {

inline constexpr double kFourScreenPadding = 2;

// Pane 1 top left, 2 top right, 3 bottom left, 4 bottom right.
inline int fourScreenPaneOf(int cameraIndex) {
    return cameraIndex % 4 + 1;
}

class KXFourScreenLayout {
public:
    // `screenWidth`: the width of the application frame; `top`: the view's origin y plus the
    // status and navigation bars' height.
    KXFourScreenLayout(double screenWidth, double top) : width_(screenWidth), top_(top) {}

    double paneWidth() const { return (width_ - 3 * kFourScreenPadding) / 2; }
    double paneHeight() const { return paneWidth() * 3 / 4; }
    // Pane `pane` (1..4); an empty rectangle for any other number.
    QRectF paneFrame(int pane) const;
    // The strip's top: 2 points under pane 3.
    double stripTop() const { return paneFrame(3).bottom() + kFourScreenPadding; }
    // The strip's content height for `cameras` buttons (30 a line).
    static double stripContentHeight(int cameras) { return 30.0 * ((cameras + 2) / 3); }
    // The frame of camera k's button in the strip.
    QRectF stripButtonFrame(int cameraIndex) const;

private:
    double width_;
    double top_;
};

class KXStoreDisplayViewFrame {
public:
    explicit KXStoreDisplayViewFrame(double screenWidth = 320) : screenWidth_(screenWidth) {}

    // Keeps the array and lays the four views out.
    void setControllerArray(const QVariantList& controllers);
    const QVariantList& controllerArray() const { return controllers_; }
    double rowWidth() const { return rowWidth_; }
    double rowHeight() const { return rowHeight_; }
    QRectF displayView1Frame() const { return frames_[0]; }
    QRectF displayView2Frame() const { return frames_[1]; }
    QRectF displayView3Frame() const { return frames_[2]; }
    QRectF displayView4Frame() const { return frames_[3]; }

private:
    double screenWidth_;
    QVariantList controllers_;
    double rowWidth_ = 0;
    double rowHeight_ = 0;
    QRectF frames_[4];
};

}  // namespace kx::app
