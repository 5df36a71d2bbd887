// The picture reader's seeds: small pictures of every kind and form the app is sent (PNG of each
// sample depth, colour type and interlacing, JPEG baseline, progressive, grey and turned by its
// header, GIF, BMP), and the same kinds declaring sizes past every bound, as a hostile peer sends
// them. Written with Qt's own encoders; apart from the rest of the seed writer, which knows no Qt.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/declared_png.h"

namespace {

// picture_reader: flags (1: turned as the header asks, 2: a box), the box's sides.
void put(const std::filesystem::path& root, const std::string& name, unsigned char flags,
         const QByteArray& picture, int boxWidth = 0, int boxHeight = 0) {
    const std::filesystem::path dir = root / "picture_reader";
    std::filesystem::create_directories(dir);
    std::string bytes(1, char(flags));
    if (flags & 2) bytes += std::string{char(boxWidth), char(boxHeight)};
    bytes.append(picture.constData(), std::size_t(picture.size()));
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A small picture with some detail, so its encoding has more than one run.
QImage sample(int width, int height, QImage::Format format = QImage::Format_ARGB32) {
    QImage picture(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgba(x * 4, y * 4, (x ^ y) * 8, 255 - x));
    return picture;
}

QByteArray encoded(const QImage& picture, const char* format, bool progressive = false,
                   QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setTransformation(turn);
    writer.setQuality(70);
    writer.write(picture);
    return bytes;
}

}  // namespace

void write_picture_seeds(const std::filesystem::path& root) {
    // Genuine pictures, read whole and read into a small box.
    put(root, "png", 0, encoded(sample(64, 48), "png"));
    put(root, "png-in-box", 2, encoded(sample(64, 48), "png"), 32, 32);
    put(root, "png-grey", 2, encoded(sample(40, 30, QImage::Format_Grayscale8), "png"), 16, 16);
    put(root, "png-palette", 0,
        encoded(sample(40, 30).convertToFormat(QImage::Format_Indexed8), "png"));
    put(root, "png-16-bit", 2, encoded(sample(40, 30, QImage::Format_RGBA64), "png"), 20, 20);
    put(root, "png-interlaced-kind", 2, kx::test::pngOfKindDeclaring(16, 1, 8, 6, true), 8, 8);
    put(root, "jpeg", 2, encoded(sample(64, 48, QImage::Format_RGB32), "jpeg"), 24, 24);
    put(root, "jpeg-progressive", 2, encoded(sample(64, 48, QImage::Format_RGB32), "jpeg", true),
        24, 24);
    put(root, "jpeg-grey", 0, encoded(sample(64, 48, QImage::Format_Grayscale8), "jpeg"));
    put(root, "jpeg-turned", 1 | 2,
        encoded(sample(64, 32, QImage::Format_RGB32), "jpeg", false,
                QImageIOHandler::TransformationRotate90),
        16, 48);
    // Qt writes no GIF: one pixel, as small ones come.
    put(root, "gif", 0, kx::test::gifDeclaring(1, 1));
    put(root, "bmp", 0, encoded(sample(20, 10, QImage::Format_RGB32), "bmp"));
    // The same kinds declaring sizes past the bounds.
    put(root, "png-declaring-12000", 2, kx::test::pngDeclaring(12000, 12000), 64, 64);
    put(root, "png-16-bit-declaring-600", 2, kx::test::pngOfKindDeclaring(600, 400, 16, 6, false),
        64, 64);
    put(root, "jpeg-declaring-8192", 2, kx::test::jpegDeclaring(8192, 8192), 64, 64);
    put(root, "jpeg-progressive-declaring-700", 2, kx::test::jpegDeclaring(700, 300, true), 64, 64);
    put(root, "jpeg-grey-declaring-500", 0, kx::test::greyJpegDeclaring(500, 500));
    put(root, "gif-declaring-65535", 0, kx::test::gifDeclaring(65535, 65535));
    put(root, "bmp-declaring-600", 0, kx::test::bmpDeclaring(600, 600));
}
