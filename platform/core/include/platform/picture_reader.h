#pragma once
// The one reader of pictures that come from outside: a peer's file, a server's reply, a file on
// the disk. Such a picture may declare any size in its header, and a few bytes that declare
// 30,000 x 30,000 pixels would have the decoder ask for gigabytes. So the declared size is read
// from the header first and checked against the caller's bounds, and a picture past them (or one
// whose size its header does not tell) is refused before anything is decoded.
//
// A picture is read at the size it is shown: the caller names the box its place on the screen
// has (`shownSize`, in device pixels), and a larger picture is scaled while it is decoded, so
// that a thumbnail never holds more than its row asks. JPEG decodes scaled inside the decoder
// (at an eighth at least), an 8-bit PNG row by row; every other kind (and a progressive JPEG,
// an interlaced or 16-bit PNG) is decoded whole before it is scaled, so what the decode holds at
// its height is judged from the header before it starts (`pictureDecodeBytes`) and held to the
// caller's `maxDecodeBytes`: such a kind is bounded lower than one the decoder scales.
//
// Reading decodes, which takes long for a large picture: callers on the GUI thread read with
// `readPictureLater`, whose answer comes back on the main thread to an owner, like every other
// answer of the app (dispatchToGlobalThenMain). Which bounds each of the app's uses reads with
// is in one table, picture_uses.h.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>

namespace platform {

struct PictureLimits {
    qint64 maxPixels = 8192LL * 8192;  // declared width times height
    int maxSide = 16384;               // either declared side
    qint64 maxFileBytes = 64LL << 20;  // the file or the reply, before it is looked at
    // Turn the picture as its header asks (a phone's photo lying on its side).
    bool autoTransform = false;
    // The box the picture is shown in, in device pixels: a larger picture is read scaled down
    // to fit it, keeping its shape (never up). Empty: read at the size it declares.
    QSize shownSize = QSize();
    // The most the decoding of one picture may hold at once (the decoder's work and the
    // picture it gives), judged from the header before anything is decoded.
    qint64 maxDecodeBytes = 256LL << 20;
};

// The picture in the file at `path`, or a null picture (with the reason in `why`) when the file
// cannot be read, is too large, or declares a size past the limits. The content decides the
// format, whatever the file's name says.
QImage readPicture(const QString& path, const PictureLimits& limits = {}, QString* why = nullptr);
// The same for bytes in memory (a reply's body).
QImage readPictureData(const QByteArray& bytes, const PictureLimits& limits = {},
                       QString* why = nullptr);

// The size a picture declaring `declared` is read at within `limits` (its own when it fits the
// shown box or there is none); turned when `turned` (its header turns it a quarter).
QSize pictureReadSize(const QSize& declared, const PictureLimits& limits, bool turned = false);

// What decoding a picture of `format` (as Qt's reader names it: "jpeg", "png", ...) declaring
// `declared` at `readSize` holds at its height, in bytes, judged from its first bytes `head` (the
// JPEG's frame header, the PNG's header chunk): the decoder's own buffers, the picture it
// decodes and the scaled picture. Unknown kinds count as decoded whole.
qint64 pictureDecodeBytes(const QByteArray& format, const QByteArray& head, const QSize& declared,
                          const QSize& readSize);

using PictureAnswer = std::function<void(const QImage& picture, const QString& why)>;

// Reads the file on the global queue; `answer` runs on the main thread with the picture (null,
// with the reason, when it was refused), unless `owner` is destroyed first.
void readPictureLater(QObject* owner, const QString& path, const PictureLimits& limits,
                      PictureAnswer answer);
// The same for bytes in memory.
void readPictureDataLater(QObject* owner, const QByteArray& bytes, const PictureLimits& limits,
                          PictureAnswer answer);

}  // namespace platform
