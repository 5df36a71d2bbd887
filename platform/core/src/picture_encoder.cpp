/*
 * Encodes a picture into bytes or a file; a null image or a failure gives an empty array or false.
 */
#include "platform/picture_encoder.h"

#include <QBuffer>
#include <QSaveFile>

#include "platform/log.h"

namespace platform {

QByteArray encodePicture(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    if (image.isNull()) return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) {
        qCWarning(kxPlatformLog) << "picture not encoded as" << format;
        // Not bytes, which may already hold part of a picture.
        return {};
    }
    return bytes;
}

bool writePictureFile(const QImage& image, const QString& path, const char* format, int quality) {
    if (image.isNull()) return false;
    // Replaces the target only at commit(), so a failed save leaves an earlier file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && image.save(&file, format, quality) && file.commit())
        return true;
    qCWarning(kxPlatformLog) << "picture not written:" << path << file.errorString();
    return false;
}

}  // namespace platform
