/*
 * Reads a picture file within given limits, checking the cheap facts first: the file's size, then
 * the dimensions in its header, and only then decoding it. Each refusal goes through one helper
 * that logs the reason, hands it out through why and returns a null image.
 */
#include "chatkit/vesk_picture_reader.h"

#include <QFileInfo>
#include <QImageReader>

#include "chatkit/chatkit_log.h"

namespace kx::app {

namespace {

QImage refuse(const QString& path, const QString& reason, QString* why) {
    qCWarning(kxChatkitLog) << "picture not read:" << path << reason;
    if (why) *why = reason;
    return {};
}

}  // namespace

QImage veskReadPicture(const QString& path, const VeskPictureLimits& limits, QString* why) {
    const QFileInfo info(path);
    if (!info.isFile()) return refuse(path, QStringLiteral("no such file"), why);
    if (info.size() > limits.maxFileBytes)
        return refuse(path, QStringLiteral("file too large"), why);
    QImageReader reader(path);
    // The declared size, read from the header alone.
    const QSize size = reader.supportsOption(QImageIOHandler::Size) ? reader.size() : QSize();
    if (!size.isValid() || size.isEmpty())
        return refuse(path, QStringLiteral("no size in the header"), why);
    // The product is taken in 64 bits, since 100000 x 100000 pixels make 10000000000, which
    // overflows an int.
    if (size.width() > limits.maxSide || size.height() > limits.maxSide ||
        qint64(size.width()) * qint64(size.height()) > limits.maxPixels)
        return refuse(path,
                      QStringLiteral("declares %1x%2 pixels").arg(size.width()).arg(size.height()),
                      why);
    QImage image = reader.read();
    if (image.isNull()) return refuse(path, reader.errorString(), why);
    // A decoder that went past what the header said is not trusted either.
    if (image.size() != size)
        return refuse(path, QStringLiteral("size differs from the header"), why);
    // Clears a reason left from an earlier call, so that an empty why goes with a picture.
    if (why) why->clear();
    return image;
}

}  // namespace kx::app
