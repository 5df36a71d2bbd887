#include "platform/picture_reader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "platform/dispatch.h"
#include "platform/log.h"

namespace platform {

namespace {

// How much of a file's start is looked at for its kind's header: a JPEG's frame header comes
// after the segments before it (Exif with its own thumbnail, colour profiles), which rarely take
// more. A frame header not found within it counts as the costliest kind.
constexpr qint64 kHeadBytes = 512 * 1024;
// What a decoder holds besides its pictures and rows: tables, the inflater's window, a reader's
// buffer.
constexpr qint64 kDecoderBytes = 1 << 20;

QImage refuse(const QString& source, const QString& reason, QString* why) {
    qCWarning(kxPlatformLog).noquote() << "picture not read:" << source << reason;
    if (why) *why = reason;
    return {};
}

qint64 area(const QSize& size) {
    return qint64(std::max(0, size.width())) * qint64(std::max(0, size.height()));
}

// What a JPEG's frame header says of how it decodes.
struct JpegFrame {
    bool found = false;
    bool sequential = false;  // baseline or extended, Huffman or arithmetic: decodes scaled
    int components = 4;
};

// Walks the segments from the start mark to the frame header, within `head`.
JpegFrame jpegFrame(const QByteArray& head) {
    const auto byte = [&head](qint64 at) { return quint8(head.at(int(at))); };
    const qint64 size = head.size();
    if (size < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return {};
    qint64 at = 2;
    while (at + 1 < size) {
        if (byte(at) != 0xFF) return {};
        while (at + 1 < size && byte(at + 1) == 0xFF) ++at;  // fill bytes
        if (at + 1 >= size) return {};
        const quint8 marker = byte(at + 1);
        at += 2;
        // Marks without a length: the restart marks and the temporary one.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (marker == 0xD9 || marker == 0xDA) return {};  // the end or a scan before any frame
        if (at + 1 >= size) return {};
        const qint64 length = (qint64(byte(at)) << 8) | byte(at + 1);
        if (length < 2) return {};
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 7 >= size || length < 8) return {};
            JpegFrame f;
            f.found = true;
            // Baseline, extended and their arithmetic forms decode one row of blocks at a time;
            // progressive and lossless ones keep every coefficient of the picture.
            f.sequential = marker == 0xC0 || marker == 0xC1 || marker == 0xC9;
            f.components = std::clamp(int(byte(at + 7)), 1, 4);
            return f;
        }
        at += length;
    }
    return {};
}

// What a PNG's header chunk says: its bits per sample, colour type and interlacing.
struct PngHeader {
    bool found = false;
    int depth = 16;
    int colourType = 6;
    bool interlaced = true;
};

PngHeader pngHeader(const QByteArray& head) {
    if (head.size() < 29 || head.mid(12, 4) != "IHDR") return {};
    PngHeader h;
    h.found = true;
    h.depth = quint8(head.at(24));
    h.colourType = quint8(head.at(25));
    h.interlaced = quint8(head.at(28)) != 0;
    return h;
}

// A GIF is decoded onto its logical screen (the header's first size), which Qt's size probe
// does not tell when the first frame is much smaller: it gives the frame's extent, while the
// decoder believes a screen of up to 65,535 a side and fills it. So a few bytes with a small
// frame on a screen of 30,000 x 30,000 would pass the check and have the decoder fill gigabytes.
// A GIF declares the larger of the two on each side.
QSize gifDecodedSize(const QByteArray& head, const QSize& probed) {
    if (head.size() < 10 || !head.startsWith("GIF8")) return probed;
    const auto side = [&head](int at) {
        return int(quint8(head.at(at))) | int(quint8(head.at(at + 1))) << 8;
    };
    return probed.expandedTo(QSize(side(6), side(8)));
}

// Checks the size the header declares, then decodes at the size the picture is shown.
QImage readChecked(QImageReader& reader, const QByteArray& head, const QString& source,
                   const PictureLimits& limits, QString* why) {
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(limits.autoTransform);
    QSize size = reader.supportsOption(QImageIOHandler::Size) ? reader.size() : QSize();
    if (size.isValid() && reader.format() == "gif") size = gifDecodedSize(head, size);
    if (!size.isValid() || size.isEmpty())
        return refuse(source, QStringLiteral("no size in the header"), why);
    if (size.width() > limits.maxSide || size.height() > limits.maxSide ||
        area(size) > limits.maxPixels)
        return refuse(source,
                      QStringLiteral("declares %1x%2 pixels").arg(size.width()).arg(size.height()),
                      why);
    // The box is the shown one: a picture its header turns a quarter fits it turned.
    const bool turned = limits.autoTransform &&
                        reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize readSize = pictureReadSize(size, limits, turned);
    const qint64 cost = pictureDecodeBytes(reader.format(), head, size, readSize);
    if (cost > limits.maxDecodeBytes)
        return refuse(source,
                      QStringLiteral("would take %1 bytes to read %2x%3 pixels")
                          .arg(cost)
                          .arg(size.width())
                          .arg(size.height()),
                      why);
    if (readSize != size) reader.setScaledSize(readSize);
    QImage image = reader.read();
    if (image.isNull()) return refuse(source, reader.errorString(), why);
    // A decoder that went past what the header said is not trusted either (a picture turned by
    // its header has its sides swapped).
    if (image.size() != readSize &&
        !(limits.autoTransform && image.size() == readSize.transposed()))
        return refuse(source, QStringLiteral("size differs from the header"), why);
    if (why) why->clear();
    return image;
}

}  // namespace

QSize pictureReadSize(const QSize& declared, const PictureLimits& limits, bool turned) {
    const QSize box = turned ? limits.shownSize.transposed() : limits.shownSize;
    if (box.isEmpty() || declared.isEmpty() ||
        (declared.width() <= box.width() && declared.height() <= box.height()))
        return declared;
    const double scale =
        std::min(double(box.width()) / declared.width(), double(box.height()) / declared.height());
    // Rounded down, so the picture never grows past its box; never below a pixel.
    return {std::max(1, int(std::floor(declared.width() * scale))),
            std::max(1, int(std::floor(declared.height() * scale)))};
}

qint64 pictureDecodeBytes(const QByteArray& format, const QByteArray& head, const QSize& declared,
                          const QSize& readSize) {
    const qint64 whole = area(declared), shown = area(readSize);
    const bool scaled = readSize != declared;
    // A picture decoded whole, then scaled: the decoded picture, the copy the scaling converts it
    // to, and the picture given.
    const auto decodedWhole = [&](qint64 bytesPerPixel) {
        return scaled ? whole * (bytesPerPixel + 4) + shown * 4 : whole * bytesPerPixel;
    };
    if (format == "jpeg") {
        const JpegFrame frame = jpegFrame(head);
        if (!frame.found) return decodedWhole(8) + kDecoderBytes;
        // The decoder scales by an eighth step no smaller than the shown size asks, and the
        // step's picture is scaled to the shown size (a grey one converted to colour first).
        qint64 stepped = whole;
        if (scaled) {
            const double f = std::min(double(declared.width()) / readSize.width(),
                                      double(declared.height()) / readSize.height());
            const int eighths = std::clamp(int(std::ceil(8 / f)), 1, 8);
            stepped = qint64(std::ceil(declared.width() * eighths / 8.0)) *
                      qint64(std::ceil(declared.height() * eighths / 8.0));
        }
        const qint64 stepBytes = frame.components == 1 ? 5 : 4;  // a grey one converted
        const qint64 pictures = scaled ? stepped * stepBytes + shown * 4 : whole * 4;
        // A progressive picture keeps two bytes per sample of each component until its last scan.
        const qint64 coefficients = frame.sequential ? 0 : whole * 2 * frame.components;
        // The decoder's rows: a row of blocks per component.
        return pictures + coefficients + qint64(declared.width()) * 16 * frame.components +
               kDecoderBytes;
    }
    if (format == "png") {
        const PngHeader png = pngHeader(head);
        if (!png.found) return decodedWhole(12) + kDecoderBytes;
        const bool rowByRow = png.depth == 8 && !png.interlaced &&
                              (png.colourType == 2 || png.colourType == 4 || png.colourType == 6);
        // Rows of up to four samples of two bytes, a window of the inflater.
        const qint64 row = qint64(declared.width()) * 8 + kDecoderBytes;
        if (scaled && rowByRow) return shown * 4 + row;
        // Sixteen bits per sample decode into eight bytes a pixel, converted to four more to
        // scale; the others into four at most.
        return decodedWhole(png.depth > 8 ? 12 : 4) + row;
    }
    // Every other kind decodes whole (a GIF into its frame and the canvas behind it).
    return decodedWhole(8) + kDecoderBytes;
}

QImage readPicture(const QString& path, const PictureLimits& limits, QString* why) {
    const QFileInfo info(path);
    if (!info.isFile()) return refuse(path, QStringLiteral("no such file"), why);
    if (info.size() > limits.maxFileBytes)
        return refuse(path, QStringLiteral("file too large"), why);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(path, QStringLiteral("cannot be opened"), why);
    const QByteArray head = file.read(kHeadBytes);
    if (!file.seek(0)) return refuse(path, QStringLiteral("cannot be read"), why);
    QImageReader reader(&file);
    return readChecked(reader, head, path, limits, why);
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
    return readChecked(reader, data.left(int(kHeadBytes)), source, limits, why);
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
