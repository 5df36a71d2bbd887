#pragma once
// The single-camera page's layout and camera order: the rectangles of its video area with the
// listening, talk and recording indicators, and the camera a swipe goes to.
#include <QList>
#include <QRectF>
#include <QVariantMap>
#include <memory>

#include "core/device_info.h"

namespace kx::app {

class KXSingleScreenDisplayFrame {
public:
    // `screenWidth`: the width of the application frame.
    explicit KXSingleScreenDisplayFrame(double screenWidth = 320) : screenWidth_(screenWidth) {
        setInfo({});
    }
    // Keeps `info` (nothing reads it) and computes the rectangles.
    void setInfo(const QVariantMap& info);
    const QVariantMap& info() const { return info_; }

    QRectF displayViewFrame() const { return display_; }
    QRectF listenFrame() const { return listen_; }
    QRectF talkFrame() const { return talk_; }
    QRectF recordGifFrame() const { return recordGif_; }
    QRectF recordTimeFrame() const { return recordTime_; }
    double rowWidth() const { return rowWidth_; }
    double rowHeight() const { return rowHeight_; }

private:
    double screenWidth_;
    QVariantMap info_;
    QRectF display_, listen_, talk_, recordGif_, recordTime_;
    double rowWidth_ = 0, rowHeight_ = 0;
};

// Swipe directions of the player: 1 right (the previous camera), 2 left (the next).
enum KXSwipeDirection { kSwipeRight = 1, kSwipeLeft = 2 };

// The index of the camera a swipe from `current` goes to: the next (or previous) online camera,
// wrapping round the list; -1 when no other camera is online or `current` is not in the list.
// The search looks at each camera at most once, so a store whose cameras are all offline ends it.
int swipeTargetIndex(const QList<std::shared_ptr<KXDeviceInfo>>& devices, int current,
                     int direction);

}  // namespace kx::app
