// The one reader of pictures from outside: the declared size is checked before anything is
// decoded, from a file and from bytes alike, within the caller's bounds; a picture is read no
// larger than its use shows it, scaled while it decodes, and what its decoding holds is judged
// from its header first (told true by the allocator's own count); a picture turned by its header
// reads turned. Read later, the answer comes on the main thread to its owner, never while the
// global queue is held, and not at all once the owner is gone.
#include "platform/picture_reader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <limits>

#include "platform/picture_uses.h"
#include "test_support/bounded_pictures.h"
#include "test_support/declared_png.h"
#include "test_support/global_queue_hold.h"
#include "test_support/heap_peak.h"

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
        const QImage read = platform::readPictureData(c.bytes, kx::test::thumbnailLimits(), &why);
        EXPECT_EQ(!read.isNull(), c.read) << why.toStdString();
        EXPECT_EQ(why.isEmpty(), c.read);
        if (!read.isNull()) {
            EXPECT_LE(read.width(), kx::test::thumbnailLimits().shownSize.width());
            EXPECT_LE(read.height(), kx::test::thumbnailLimits().shownSize.height());
        }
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

namespace {

// The format Qt's reader finds in `bytes`, as the reader names it.
QByteArray formatOf(const QByteArray& bytes) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

}  // namespace

// Every use of the table reads a thumbnail and a photo declaring 8,192 x 8,192 pixels no larger
// than its place shows them, on a plain screen and on a dense one, and their decoding holds no
// more than the use allows.
TEST(PictureReader, EveryUseReadsAPictureDeclaring8192AtItsShownSize) {
    const QSize declared(8192, 8192);
    const std::pair<const char*, QByteArray> pictures[] = {
        {"thumbnail", kx::test::jpegDeclaring(8192, 8192)},
        {"photo", kx::test::photoJpegDeclaring(8192, 8192)},
    };
    ASSERT_LT(pictures[0].second.size(), 1000);
    for (const platform::PictureUseBounds& use : platform::pictureUseTable()) {
        for (const qreal ratio : {1.0, 3.0}) {
            const platform::PictureLimits limits = platform::pictureLimits(use.use, ratio);
            for (const auto& [name, bytes] : pictures) {
                SCOPED_TRACE(std::string(use.name) + " " + name + " at " + std::to_string(ratio));
                ASSERT_FALSE(limits.shownSize.isEmpty());
                EXPECT_LE(limits.shownSize.width(), platform::kLargestShownSide);
                kx::test::heap_peak heap;
                QString why;
                const QImage read = platform::readPictureData(bytes, limits, &why);
                ASSERT_FALSE(read.isNull()) << why.toStdString();
                EXPECT_EQ(read.size(), platform::pictureReadSize(declared, limits));
                EXPECT_LE(read.width(), limits.shownSize.width());
                EXPECT_LE(read.height(), limits.shownSize.height());
                if (kx::test::heap_peak::available()) {
                    EXPECT_LE(heap.peak(), limits.maxDecodeBytes);
                    EXPECT_LE(heap.peak(), platform::pictureDecodeBytes(formatOf(bytes), bytes,
                                                                        declared, read.size()));
                }
            }
        }
    }
}

// Each kind a decoder treats its own way: JPEG and 8-bit PNG scale while they decode, the rest
// decode whole first. What a decoding holds is judged from the header before it starts (and the
// allocator's count shows the judgement is never short); under a small bound a kind that would
// decode whole is refused undecoded, and one that scales is read within the bound.
TEST(PictureReader, WhatADecodingHoldsIsJudgedFromTheHeaderFirst) {
    struct Kind {
        const char* name;
        QByteArray bytes;
        bool scalesWhileDecoding;
        int wholeBits;  // per pixel, of the picture a decoding whole allocates before the data
    };
    const quint16 side = 2048;
    const Kind kinds[] = {
        {"jpegBaseline", kx::test::jpegDeclaring(side, side), true, 0},
        {"jpegGrey", kx::test::greyJpegDeclaring(side, side), true, 0},
        {"jpegProgressive", kx::test::jpegDeclaring(side, side, true), false, 24},
        {"png8Rgb", kx::test::pngOfKindDeclaring(side, side, 8, 2, false), true, 0},
        {"png8Rgba", kx::test::pngOfKindDeclaring(side, side, 8, 6, false), true, 0},
        {"png8GreyAlpha", kx::test::pngOfKindDeclaring(side, side, 8, 4, false), true, 0},
        {"png8Grey", kx::test::pngOfKindDeclaring(side, side, 8, 0, false), false, 8},
        {"png1Grey", kx::test::pngOfKindDeclaring(side, side, 1, 0, false), false, 1},
        {"png8Palette", kx::test::pngOfKindDeclaring(side, side, 8, 3, false), false, 8},
        {"png16Rgb", kx::test::pngOfKindDeclaring(side, side, 16, 2, false), false, 64},
        {"png16Rgba", kx::test::pngOfKindDeclaring(side, side, 16, 6, false), false, 64},
        {"png8RgbaInterlaced", kx::test::pngOfKindDeclaring(side, side, 8, 6, true), false, 32},
        {"bmp", kx::test::bmpDeclaring(side, side), false, 32},
        {"gif", kx::test::gifDeclaring(side, side), false, 32},
    };
    const QSize declared(side, side);
    platform::PictureLimits unbounded;
    unbounded.shownSize = QSize(120, 120);
    unbounded.maxDecodeBytes = std::numeric_limits<qint64>::max();
    platform::PictureLimits small = unbounded;
    small.maxDecodeBytes = 4 << 20;
    const QSize shown = platform::pictureReadSize(declared, unbounded);
    ASSERT_EQ(shown, QSize(120, 120));
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(kx::test::declaredSize(kind.bytes), declared);
        const qint64 judged =
            platform::pictureDecodeBytes(formatOf(kind.bytes), kind.bytes, declared, shown);
        EXPECT_EQ(judged <= small.maxDecodeBytes, kind.scalesWhileDecoding) << judged;
        {
            kx::test::heap_peak heap;
            platform::readPictureData(kind.bytes, unbounded);
            if (kx::test::heap_peak::available()) {
                EXPECT_LE(heap.peak(), judged);
                // Let alone, a kind that does not scale while it decodes does take the whole
                // picture's memory: what the small bound spares below.
                EXPECT_GE(heap.peak(), qint64(side) * side * kind.wholeBits / 8);
            }
        }
        kx::test::heap_peak heap;
        QString why;
        const QImage read = platform::readPictureData(kind.bytes, small, &why);
        EXPECT_EQ(why.startsWith(QStringLiteral("would take")), !kind.scalesWhileDecoding)
            << why.toStdString();
        if (!read.isNull()) {
            EXPECT_EQ(read.size(), shown);
        }
        if (kx::test::heap_peak::available()) {
            EXPECT_LE(heap.peak(), small.maxDecodeBytes);
        }
    }
    if (!kx::test::heap_peak::available())
        GTEST_SKIP() << "no allocator count in this build: the judgement was not weighed";
}

// A GIF is decoded onto its whole screen, whatever the frame its size probe tells: a pixel on a
// screen of 8,192 x 8,192 is judged as the screen, for every use, and nothing is decoded.
TEST(PictureReader, AGifIsJudgedByTheScreenItIsDecodedOnto) {
    const QByteArray gif = kx::test::gifPixelOnScreen(8192, 8192);
    for (const platform::PictureUseBounds& use : platform::pictureUseTable()) {
        SCOPED_TRACE(use.name);
        const platform::PictureLimits limits = platform::pictureLimits(use.use, 1);
        kx::test::heap_peak heap;
        QString why;
        EXPECT_TRUE(platform::readPictureData(gif, limits, &why).isNull());
        EXPECT_TRUE(why.startsWith(QStringLiteral("would take"))) << why.toStdString();
        if (kx::test::heap_peak::available()) {
            EXPECT_LE(heap.peak(), limits.maxDecodeBytes);
        }
    }
    // A GIF whose screen is its frame reads as before.
    const QImage one = platform::readPictureData(kx::test::gifDeclaring(1, 1));
    EXPECT_EQ(one.size(), QSize(1, 1));
}

// The box is where the picture shows: never grown, kept to its shape, turned with the picture.
TEST(PictureReader, TheReadSizeFitsTheShownBox) {
    platform::PictureLimits limits;
    EXPECT_EQ(platform::pictureReadSize({8192, 8192}, limits), QSize(8192, 8192));
    limits.shownSize = QSize(120, 120);
    const struct {
        QSize declared;
        bool turned;
        QSize read;
    } cases[] = {
        {{8192, 8192}, false, {120, 120}}, {{40, 30}, false, {40, 30}},
        {{4000, 3000}, false, {120, 90}},  {{3000, 4000}, false, {90, 120}},
        {{20000, 1}, false, {120, 1}},     {{120, 120}, false, {120, 120}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::pictureReadSize(c.declared, limits, c.turned), c.read)
            << c.declared.width() << "x" << c.declared.height();
    }
    limits.shownSize = QSize(100, 200);
    EXPECT_EQ(platform::pictureReadSize({4000, 2000}, limits), QSize(100, 50));
    EXPECT_EQ(platform::pictureReadSize({4000, 2000}, limits, true), QSize(200, 100));
}
