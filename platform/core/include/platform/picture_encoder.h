#pragma once
// Pictures the user made (a camera photo, an annotation) encoded for a request or a file. A
// camera photo takes long to encode: screens encode on the global queue and take the bytes on
// the main thread (dispatchToGlobalThenMain), never on the GUI thread. Safe on any thread.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace platform {

// The picture in `format` ("JPEG", "PNG") at `quality` (0..100, -1 the format's default);
// empty when it cannot be encoded.
QByteArray encodePicture(const QImage& image, const char* format, int quality = -1);

// Writes the picture to `path` atomically (the file is replaced only once whole); false when
// it could not, with nothing left behind.
bool writePictureFile(const QImage& image, const QString& path, const char* format,
                      int quality = -1);

}  // namespace platform
