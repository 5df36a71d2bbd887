#pragma once
// The pictures from outside that every reader of them walks: a plain one, which is read; a
// thumbnail and a photo declaring 8,192 x 8,192 pixels, which are read no larger than their use
// shows them; and those that declare more than the bounds allow or are no picture at all, which
// are not decoded. Each is written to a file and read with a use's bounds; a way in that reads
// them its own way checks that too.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <vector>

#include "platform/picture_reader.h"
#include "platform/picture_uses.h"
#include "test_support/declared_png.h"

namespace kx::test {

struct picture_case_t {
    const char* name;
    QByteArray bytes;
    bool read;  // within a use's bounds, and a picture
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

// The size a case's picture declares (none for what is no picture).
inline QSize declaredSize(const QByteArray& bytes) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.size();
}

inline std::vector<picture_case_t> boundedPictureCases() {
    return {
        {"plain", plainPng(), true},
        {"thumbnailDeclaring8192", jpegDeclaring(8192, 8192), true},
        {"photoDeclaring8192", photoJpegDeclaring(8192, 8192), true},
        {"declares60000x60000", pngDeclaring(60000, 60000), false},
        {"declaresOneLongSide", pngDeclaring(20000, 1), false},
        {"declaresMoreThanItHolds", pngDeclaring(64, 64), false},
        {"gifPixelOnA8192Screen", gifPixelOnScreen(8192, 8192), false},
        {"notAPicture", QByteArray("hello"), false},
        {"empty", QByteArray(), false},
    };
}

// The limits the tables read with: a grid's thumbnail on a plain screen.
inline platform::PictureLimits thumbnailLimits() {
    return platform::pictureLimits(platform::PictureUse::thumbnail, 1);
}

// Writes the case's picture to "<name>.png" in `folder` and reads it within `limits`: read
// exactly when the case says so, no larger than the limits' box, with a reason when not. The
// file's path.
inline QString expectPictureFileRead(const QString& folder, const picture_case_t& c,
                                     const platform::PictureLimits& limits = thumbnailLimits()) {
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(c.name) + ".png";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();
    QString why;
    const QImage read = platform::readPicture(path, limits, &why);
    EXPECT_EQ(!read.isNull(), c.read) << why.toStdString();
    EXPECT_EQ(why.isEmpty(), c.read);
    if (!read.isNull()) {
        EXPECT_EQ(read.size(), platform::pictureReadSize(declaredSize(c.bytes), limits));
        EXPECT_LE(read.width(), limits.shownSize.width());
        EXPECT_LE(read.height(), limits.shownSize.height());
    }
    return path;
}

}  // namespace kx::test
