#include "platform/picture_reader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include "platform/dispatch.h"
#include "platform/log.h"

namespace platform {

namespace {

QImage refuse(const QString& source, const QString& reason, QString* why) {
    qCWarning(kxPlatformLog).noquote() << "picture not read:" << source << reason;
    if (why) *why = reason;
    return {};
}

// Checks the size the header declares, then decodes.
QImage readChecked(QImageReader& reader, const QString& source, const PictureLimits& limits,
                   QString* why) {
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(limits.autoTransform);
    const QSize size = reader.supportsOption(QImageIOHandler::Size) ? reader.size() : QSize();
    if (!size.isValid() || size.isEmpty())
        return refuse(source, QStringLiteral("no size in the header"), why);
    if (size.width() > limits.maxSide || size.height() > limits.maxSide ||
        qint64(size.width()) * qint64(size.height()) > limits.maxPixels)
        return refuse(source,
                      QStringLiteral("declares %1x%2 pixels").arg(size.width()).arg(size.height()),
                      why);
    QImage image = reader.read();
    if (image.isNull()) return refuse(source, reader.errorString(), why);
    // A decoder that went past what the header said is not trusted either (a picture turned by
    // its header has its sides swapped).
    const bool turned = limits.autoTransform && image.size() == size.transposed();
    if (image.size() != size && !turned)
        return refuse(source, QStringLiteral("size differs from the header"), why);
    if (why) why->clear();
    return image;
}

}  // namespace

QImage readPicture(const QString& path, const PictureLimits& limits, QString* why) {
    const QFileInfo info(path);
    if (!info.isFile()) return refuse(path, QStringLiteral("no such file"), why);
    if (info.size() > limits.maxFileBytes)
        return refuse(path, QStringLiteral("file too large"), why);
    QImageReader reader(path);
    return readChecked(reader, path, limits, why);
}

QImage readPictureData(const QByteArray& bytes, const PictureLimits& limits, QString* why) {
    const QString source = QStringLiteral("(%1 bytes)").arg(bytes.size());
    if (bytes.isEmpty()) return refuse(source, QStringLiteral("no data"), why);
    if (bytes.size() > limits.maxFileBytes)
        return refuse(source, QStringLiteral("data too large"), why);
    QByteArray data = bytes;  // shared, not copied: the buffer only reads it
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readChecked(reader, source, limits, why);
}

namespace {

struct PictureRead {
    QImage picture;
    QString why;
};

// Reads with `read` (given where to put the reason) on the global queue, and gives the answer
// on the main thread while the owner lives.
template <class Read>
void answerLater(QObject* owner, Read read, PictureAnswer answer) {
    dispatchToGlobalThenMain(
        owner,
        [read = std::move(read)] {
            PictureRead done;
            done.picture = read(&done.why);
            return done;
        },
        [answer = std::move(answer)](const PictureRead& done) { answer(done.picture, done.why); });
}

}  // namespace

void readPictureLater(QObject* owner, const QString& path, const PictureLimits& limits,
                      PictureAnswer answer) {
    answerLater(
        owner, [path, limits](QString* why) { return readPicture(path, limits, why); },
        std::move(answer));
}

void readPictureDataLater(QObject* owner, const QByteArray& bytes, const PictureLimits& limits,
                          PictureAnswer answer) {
    answerLater(
        owner, [bytes, limits](QString* why) { return readPictureData(bytes, limits, why); },
        std::move(answer));
}

}  // namespace platform
