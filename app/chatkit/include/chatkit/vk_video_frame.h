#pragma once
// The first picture of a video file, for the thumbnail a video message carries. GStreamer
// decodes up to the first frame and stops; it blocks while it runs and ends within its time limit
// whatever the file holds. It never runs on the GUI thread: called there, it decodes nothing.
#include <QImage>
#include <QString>
#include <chrono>

namespace kx::app {

struct VKVideoFrameLimits {
    // The file is opened, decoded up to its first frame and closed within this time.
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    // The frame is handed back scaled to fit this square (never enlarged).
    int side = 200;
};

// Null when the file has no video the installed decoders read, or in time, and on the GUI thread.
QImage vkVideoFirstFrame(const QString& videoPath, const VKVideoFrameLimits& limits = {});

}  // namespace kx::app
