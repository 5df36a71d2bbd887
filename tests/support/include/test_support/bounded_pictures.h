#pragma once
// The pictures from outside that every reader of them walks: a plain one, which is read, and
// those that declare more than the bounds allow or are no picture at all, which are not decoded.
// Each is written to a file and read with the default bounds; a way in that reads them its own
// way checks that too.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <vector>

#include "platform/picture_reader.h"
#include "test_support/declared_png.h"

namespace kx::test {

struct picture_case_t {
    const char* name;
    QByteArray bytes;
    bool read;  // within the default bounds, and a picture
};

// A plain 40x30 PNG, within every bound.
inline QByteArray plainPng() {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

inline std::vector<picture_case_t> boundedPictureCases() {
    return {
        {"plain", plainPng(), true},
        {"declares60000x60000", pngDeclaring(60000, 60000), false},
        {"declaresOneLongSide", pngDeclaring(20000, 1), false},
        {"declaresMoreThanItHolds", pngDeclaring(64, 64), false},
        {"notAPicture", QByteArray("hello"), false},
        {"empty", QByteArray(), false},
    };
}

// Writes the case's picture to "<name>.png" in `folder` and reads it with the default bounds:
// read exactly when the case says so, with a reason when not. The file's path.
inline QString expectPictureFileRead(const QString& folder, const picture_case_t& c) {
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(c.name) + ".png";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();
    QString why;
    EXPECT_EQ(!platform::readPicture(path, {}, &why).isNull(), c.read) << why.toStdString();
    EXPECT_EQ(why.isEmpty(), c.read);
    return path;
}

}  // namespace kx::test
