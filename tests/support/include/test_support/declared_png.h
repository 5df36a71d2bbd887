#pragma once
// Pictures whose header declares another size than the picture they hold: a hostile peer's
// picture (a few bytes declaring, say, 30,000 x 30,000 pixels), for every way a picture from
// outside comes in. PNG of every sample depth, colour type and interlacing, JPEG baseline,
// progressive and grey, BMP and GIF: each kind its decoder treats its own way.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

namespace kx::test {

inline quint32 pngCrc(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngDeclaring(quint32 width, quint32 height) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage picture(1, 1, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(&buffer, "PNG");
    // The header chunk: its type at 12, its data (width, height, ...) at 16, its check at 29.
    qToBigEndian<quint32>(width, png.data() + 16);
    qToBigEndian<quint32>(height, png.data() + 20);
    qToBigEndian<quint32>(pngCrc(png.mid(12, 17)), png.data() + 29);
    return png;
}

// Writes `bytes` to `path`; false when the file cannot be written.
inline bool writePictureBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    return file.write(bytes) == bytes.size();
}

// Writes such a picture to `path`; false when the file cannot be written.
inline bool writeDeclaredPng(const QString& path, quint32 width, quint32 height) {
    return writePictureBytes(path, pngDeclaring(width, height));
}

inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray typed = QByteArray(type, 4) + data;
    chunk += typed;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(pngCrc(typed), crc.data());
    return chunk + crc;
}

// A PNG of `depth` bits per sample, `colourType` (0 grey, 2 RGB, 3 palette, 4 grey and alpha,
// 6 RGBA), interlaced or not, declaring `width` x `height` and holding one row of data.
inline QByteArray pngOfKindDeclaring(quint32 width, quint32 height, int depth, int colourType,
                                     bool interlaced) {
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = char(depth);
    header[9] = char(colourType);
    header[12] = char(interlaced ? 1 : 0);
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", header);
    if (colourType == 3) png += pngChunk("PLTE", QByteArray::fromHex("ff0000"));
    // A zlib stream (qCompress's, after its length) of one filter byte and a few samples.
    png += pngChunk("IDAT", qCompress(QByteArray(17, '\0')).mid(4));
    return png + pngChunk("IEND", {});
}

// A JPEG whose frame header declares `width` x `height`: `source` encoded (progressive when
// asked), its frame's size then rewritten, so the data covers the start of the picture only.
inline QByteArray jpegOfDeclaring(const QImage& source, quint16 width, quint16 height,
                                  bool progressive = false) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(60);
    if (!writer.write(source)) return {};
    // The segments after the start mark, to the frame header (0xFFC0 or 0xFFC2).
    int at = 2;
    while (at + 9 < jpeg.size() && quint8(jpeg[at]) == 0xFF) {
        const quint8 marker = quint8(jpeg[at + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            qToBigEndian<quint16>(height, jpeg.data() + at + 5);
            qToBigEndian<quint16>(width, jpeg.data() + at + 7);
            return jpeg;
        }
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    }
    return {};
}

// A small grey JPEG (some 600 bytes, a thumbnail's) declaring `width` x `height`.
inline QByteArray jpegDeclaring(quint16 width, quint16 height, bool progressive = false) {
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::gray);
    return jpegOfDeclaring(small, width, height, progressive);
}

// A photo's JPEG (noise, some hundred kilobytes) declaring `width` x `height`.
inline QByteArray photoJpegDeclaring(quint16 width, quint16 height) {
    QImage noise(640, 480, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) line[x] = 0xFF000000u | random.generate();
    }
    return jpegOfDeclaring(noise, width, height);
}

// A grey JPEG (one component) declaring `width` x `height`.
inline QByteArray greyJpegDeclaring(quint16 width, quint16 height) {
    QImage small(16, 16, QImage::Format_Grayscale8);
    small.fill(128);
    return jpegOfDeclaring(small, width, height);
}

// A BMP declaring `width` x `height` with one row of data.
inline QByteArray bmpDeclaring(qint32 width, qint32 height) {
    QImage small(4, 1, QImage::Format_RGB32);
    small.fill(Qt::blue);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "BMP");
    // The information header's width and height, after the 14-byte file header.
    const auto littleEndian = [](qint32 value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = char((quint32(value) >> (8 * i)) & 0xFFu);
        return bytes;
    };
    bmp.replace(18, 4, littleEndian(width));
    bmp.replace(22, 4, littleEndian(height));
    return bmp;
}

// A GIF whose screen and only frame declare `width` x `height`, holding one pixel.
inline QByteArray gifDeclaring(quint16 width, quint16 height) {
    QByteArray gif("GIF89a");
    QByteArray size(4, '\0');
    qToLittleEndian<quint16>(width, size.data());
    qToLittleEndian<quint16>(height, size.data() + 2);
    gif += size + QByteArray::fromHex("800000") + QByteArray::fromHex("ff000000ff00");
    // The frame at the corner, then its LZW data (minimum code size 2: clear, pixel 0, end).
    gif += QByteArray::fromHex("2c00000000") + size + QByteArray::fromHex("00") +
           QByteArray::fromHex("02024401003b");
    return gif;
}

// A GIF of one pixel whose logical screen is `width` x `height`: the frame the reader's size
// probe tells is the pixel's, while the decoder fills the whole screen.
inline QByteArray gifPixelOnScreen(quint16 width, quint16 height) {
    QByteArray gif("GIF89a");
    QByteArray screen(4, '\0');
    qToLittleEndian<quint16>(width, screen.data());
    qToLittleEndian<quint16>(height, screen.data() + 2);
    gif += screen + QByteArray::fromHex("800000") + QByteArray::fromHex("ff000000ff00");
    return gif + QByteArray::fromHex("2c000000000100010000") + QByteArray::fromHex("02024401003b");
}

}  // namespace kx::test
