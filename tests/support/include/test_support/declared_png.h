#pragma once
// A PNG file whose header declares another size than the picture it holds: a hostile peer's
// picture (a few bytes declaring, say, 30,000 x 30,000 pixels), for every way a picture from
// outside comes in.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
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

// Writes such a picture to `path`; false when the file cannot be written.
inline bool writeDeclaredPng(const QString& path, quint32 width, quint32 height) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray png = pngDeclaring(width, height);
    return file.write(png) == png.size();
}

}  // namespace kx::test
