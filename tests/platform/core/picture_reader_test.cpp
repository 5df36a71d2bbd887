// The one reader of pictures from outside: the declared size is checked before anything is
// decoded, from a file and from bytes alike, within the caller's bounds; a picture turned by its
// header reads turned. Read later, the answer comes on the main thread to its owner, never while
// the global queue is held, and not at all once the owner is gone.
#include "platform/picture_reader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "test_support/bounded_pictures.h"
#include "test_support/declared_png.h"
#include "test_support/global_queue_hold.h"

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace

TEST(PictureReader, PicturesPastTheBoundsAreNotDecoded) {
    std::vector<kx::test::picture_case_t> cases = kx::test::boundedPictureCases();
    cases.push_back({"jpegNamedPng", encoded(QImage(20, 10, QImage::Format_RGB32), "JPEG"), true});
    cases.push_back({"declares30000x30000", kx::test::pngDeclaring(30000, 30000), false});
    QTemporaryDir dir;
    for (const kx::test::picture_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        kx::test::expectPictureFileRead(dir.path(), c);
        QString why;
        EXPECT_EQ(!platform::readPictureData(c.bytes, {}, &why).isNull(), c.read)
            << why.toStdString();
        EXPECT_EQ(why.isEmpty(), c.read);
    }
    QString why;
    EXPECT_TRUE(platform::readPicture(dir.filePath("missing.png"), {}, &why).isNull());
    EXPECT_EQ(why, "no such file");
    platform::readPictureData(kx::test::pngDeclaring(30000, 30000), {}, &why);
    EXPECT_EQ(why, "declares 30000x30000 pixels");

    // The bounds are the caller's: a smaller one refuses the plain picture too.
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    EXPECT_FALSE(platform::readPicture(plain).isNull());
    EXPECT_TRUE(platform::readPicture(plain, {1199, 16384, 1 << 20}).isNull());
    EXPECT_TRUE(platform::readPicture(plain, {1 << 20, 39, 1 << 20}).isNull());
    EXPECT_TRUE(platform::readPicture(plain, {1 << 20, 16384, 10}).isNull());
    EXPECT_TRUE(platform::readPictureData(kx::test::plainPng(), {1 << 20, 16384, 10}).isNull());
}

// A phone's photo lying on its side: turned as its header asks when the caller wants it so.
TEST(PictureReader, APictureTurnedByItsHeaderReadsTurned) {
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray jpeg = encoded(picture, "JPEG");
    // An Exif block saying "turn a quarter to the right" (orientation 6), after the start mark.
    jpeg.insert(2, QByteArray::fromHex(
                       "ffe1002245786966000049492a0008000000010012010300010000000600000000000000"));
    platform::PictureLimits turned;
    turned.autoTransform = true;
    const QImage read = platform::readPictureData(jpeg, turned);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), QSize(20, 40));
    EXPECT_EQ(platform::readPictureData(jpeg).size(), QSize(40, 20));
}

TEST(PictureReader, ReadLaterAnswersTheOwnerOnTheMainThreadOnceTheQueueRuns) {
    QTemporaryDir dir;
    const QString path = dir.filePath("plain.png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kx::test::plainPng());
    f.close();

    QObject owner;
    QImage answered;
    QThread* answeredOn = nullptr;
    {
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        platform::readPictureLater(&owner, path, {}, [&](const QImage& picture, const QString&) {
            answered = picture;
            answeredOn = QThread::currentThread();
        });
        EXPECT_FALSE(QTest::qWaitFor([&] { return answeredOn != nullptr; }, 200));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answeredOn != nullptr; }, 10000));
    EXPECT_EQ(answeredOn, QThread::currentThread());
    EXPECT_EQ(answered.size(), QSize(40, 30));

    // Refused, the answer says why.
    QString why;
    bool refused = false;
    platform::readPictureDataLater(&owner, kx::test::pngDeclaring(30000, 30000), {},
                                   [&](const QImage& picture, const QString& reason) {
                                       refused = picture.isNull();
                                       why = reason;
                                   });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused; }, 10000));
    EXPECT_EQ(why, "declares 30000x30000 pixels");

    // An owner gone before the answer hears nothing.
    bool heard = false;
    {
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        auto gone = std::make_unique<QObject>();
        platform::readPictureLater(gone.get(), path, {},
                                   [&](const QImage&, const QString&) { heard = true; });
        gone.reset();
    }
    EXPECT_FALSE(QTest::qWaitFor([&] { return heard; }, 300));
}
