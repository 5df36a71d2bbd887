#pragma once
// Pictures of chat messages come from peers: a file may declare any size in its header. They are
// read with the size checked first: a picture past the bounds, or one whose size cannot be told
// from its header, is refused before anything is decoded. Reading decodes; callers keep it off
// the GUI thread.
#include <QImage>
#include <QString>

namespace kx::app {

struct VeskPictureLimits {
    qint64 maxPixels = 8192LL * 8192;  // width times height
    int maxSide = 16384;               // either side
    qint64 maxFileBytes = 64LL << 20;
};

// The picture in `path`, or a null picture (with the reason in `why`) when the file cannot be
// read, is too large, or declares a size past the limits.
QImage veskReadPicture(const QString& path, const VeskPictureLimits& limits = {},
                       QString* why = nullptr);

}  // namespace kx::app
