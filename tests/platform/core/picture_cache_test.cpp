// Decoded pictures kept for their next showing: within the budget whatever is put in, the least
// recently used going first, a picture larger than the budget never kept; a file's picture read
// once for a box and then taken from the cache until the file changes.
#include "platform/picture_cache.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "platform/picture_uses.h"
#include "test_support/bounded_pictures.h"
#include "test_support/declared_png.h"

namespace {

QImage pictureOf(int side) {
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    return picture;
}

}  // namespace

TEST(PictureCache, KeepsWithinItsBudgetLettingTheLeastRecentlyUsedGo) {
    const qint64 each = pictureOf(64).sizeInBytes();  // 16 KiB
    platform::PictureCache cache(each * 3);
    cache.insert(QStringLiteral("a"), pictureOf(64));
    cache.insert(QStringLiteral("b"), pictureOf(64));
    cache.insert(QStringLiteral("c"), pictureOf(64));
    EXPECT_EQ(cache.bytes(), each * 3);
    EXPECT_FALSE(cache.find(QStringLiteral("a")).isNull());  // now the most recent
    cache.insert(QStringLiteral("d"), pictureOf(64));
    EXPECT_EQ(cache.count(), 3);
    EXPECT_TRUE(cache.find(QStringLiteral("b")).isNull());  // the least recent went
    EXPECT_FALSE(cache.find(QStringLiteral("a")).isNull());
    EXPECT_FALSE(cache.find(QStringLiteral("c")).isNull());
    EXPECT_FALSE(cache.find(QStringLiteral("d")).isNull());
    // A picture larger than the whole budget is not kept, and leaves the others.
    cache.insert(QStringLiteral("huge"), pictureOf(256));
    EXPECT_TRUE(cache.find(QStringLiteral("huge")).isNull());
    EXPECT_EQ(cache.count(), 3);
    // Many more than fit, from many threads: never past the budget.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 200; ++i) {
                cache.insert(QStringLiteral("%1-%2").arg(t).arg(i), pictureOf(16 + i % 64));
                cache.find(QStringLiteral("%1-%2").arg(t).arg(i / 2));
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(cache.bytes(), cache.budget());
    // A smaller budget lets pictures go at once.
    cache.setBudget(each);
    EXPECT_LE(cache.bytes(), each);
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0);
    EXPECT_EQ(cache.count(), 0);
}

TEST(PictureCache, AFileIsReadOncePerBoxUntilItChanges) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("thumb.jpg"));
    ASSERT_TRUE(kx::test::writePictureBytes(path, kx::test::jpegDeclaring(8192, 8192)));
    platform::PictureCache cache(platform::kPictureCacheBudget);
    const platform::PictureLimits row =
        platform::pictureLimits(platform::PictureUse::chatThumbnail, 1);
    const platform::PictureLimits browser =
        platform::pictureLimits(platform::PictureUse::chatPicture, 1);

    const QImage first = platform::readPictureCached(cache, path, row);
    ASSERT_EQ(first.size(), row.shownSize);
    EXPECT_EQ(cache.stats().misses, 1);
    const QImage again = platform::readPictureCached(cache, path, row);
    EXPECT_EQ(again.cacheKey(), first.cacheKey());  // the same picture, not decoded again
    EXPECT_EQ(cache.stats().hits, 1);
    EXPECT_EQ(cache.stats().misses, 1);
    // Another box is another picture.
    EXPECT_EQ(platform::readPictureCached(cache, path, browser).size(), browser.shownSize);
    EXPECT_EQ(cache.stats().misses, 2);
    EXPECT_EQ(cache.count(), 2);
    EXPECT_LE(cache.bytes(), cache.budget());

    // The file written again (another size and time) is read again.
    ASSERT_TRUE(kx::test::writePictureBytes(path, kx::test::plainPng()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(platform::readPictureCached(cache, path, row).size(), QSize(40, 30));
    EXPECT_EQ(cache.stats().misses, 3);
    // A refused picture is not kept, and says why each time.
    ASSERT_TRUE(kx::test::writePictureBytes(path, kx::test::pngDeclaring(30000, 30000)));
    QString why;
    EXPECT_TRUE(platform::readPictureCached(cache, path, row, &why).isNull());
    EXPECT_EQ(why, QStringLiteral("declares 30000x30000 pixels"));
    EXPECT_TRUE(
        platform::readPictureCached(cache, QStringLiteral("/no/such/file"), row, &why).isNull());
    EXPECT_EQ(why, QStringLiteral("no such file"));
}
