#pragma once
// The one reader of pictures that come from outside: a peer's file, a server's reply, a file on
// the disk. Such a picture may declare any size in its header, and a few bytes that declare
// 30,000 x 30,000 pixels would have the decoder ask for gigabytes. So the declared size is read
// from the header first and checked against the caller's bounds, and a picture past them (or one
// whose size its header does not tell) is refused before anything is decoded.
//
// Reading decodes, which takes long for a large picture: callers on the GUI thread read with
// `readPictureLater`, whose answer comes back on the main thread to an owner, like every other
// answer of the app (dispatchToGlobalThenMain).
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>

namespace platform {

struct PictureLimits {
    qint64 maxPixels = 8192LL * 8192;  // width times height
    int maxSide = 16384;               // either side
    qint64 maxFileBytes = 64LL << 20;  // the file or the reply, before it is looked at
    // Turn the picture as its header asks (a phone's photo lying on its side).
    bool autoTransform = false;
};

// The picture in the file at `path`, or a null picture (with the reason in `why`) when the file
// cannot be read, is too large, or declares a size past the limits. The content decides the
// format, whatever the file's name says.
QImage readPicture(const QString& path, const PictureLimits& limits = {}, QString* why = nullptr);
// The same for bytes in memory (a reply's body).
QImage readPictureData(const QByteArray& bytes, const PictureLimits& limits = {},
                       QString* why = nullptr);

using PictureAnswer = std::function<void(const QImage& picture, const QString& why)>;

// Reads the file on the global queue; `answer` runs on the main thread with the picture (null,
// with the reason, when it was refused), unless `owner` is destroyed first.
void readPictureLater(QObject* owner, const QString& path, const PictureLimits& limits,
                      PictureAnswer answer);
// The same for bytes in memory.
void readPictureDataLater(QObject* owner, const QByteArray& bytes, const PictureLimits& limits,
                          PictureAnswer answer);

}  // namespace platform
