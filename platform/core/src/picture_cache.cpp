/*
 * Keeps decoded pictures in memory within a byte budget. readPictureCached() builds a key from the
 * path, the file's size and change time, and the shown size and turning, then asks the cache and
 * reads the file only on a miss. One mutex guards both the pictures and the counters. It is not
 * held while reading, so two threads missing the same key may both decode it.
 */
#include "platform/picture_cache.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <climits>

namespace platform {

namespace {

// Figures beyond an int are held at INT_MAX: 3,000,000,000 bytes become 2,147,483,647.
int costOf(qint64 bytes) {
    return int(std::min<qint64>(bytes, INT_MAX));
}

}  // namespace

PictureCache::PictureCache(qint64 budgetBytes) {
    pictures_.setMaxCost(costOf(budgetBytes));
}

QImage PictureCache::find(const QString& key) {
    const QMutexLocker lock(&mutex_);
    // QCache moves what it finds to the front: the least recently used goes first.
    if (const QImage* picture = pictures_.object(key)) {
        ++stats_.hits;
        // Copied while the lock is held, because the cache owns the object and may delete it at
        // the next insert. The copy shares its pixels.
        return *picture;
    }
    ++stats_.misses;
    return {};
}

void PictureCache::insert(const QString& key, const QImage& picture) {
    if (picture.isNull()) return;
    const qint64 bytes = picture.sizeInBytes();
    const QMutexLocker lock(&mutex_);
    // Larger than the whole budget: the older picture under this key goes too, so find() does not
    // return it in place of this one.
    if (bytes > pictures_.maxCost()) {
        pictures_.remove(key);
        return;
    }
    if (pictures_.insert(key, new QImage(picture), costOf(bytes))) ++stats_.kept;
}

void PictureCache::clear() {
    const QMutexLocker lock(&mutex_);
    pictures_.clear();
}

qint64 PictureCache::budget() const {
    const QMutexLocker lock(&mutex_);
    return pictures_.maxCost();
}

void PictureCache::setBudget(qint64 bytes) {
    const QMutexLocker lock(&mutex_);
    pictures_.setMaxCost(costOf(bytes));
}

qint64 PictureCache::bytes() const {
    const QMutexLocker lock(&mutex_);
    return pictures_.totalCost();
}

int PictureCache::count() const {
    const QMutexLocker lock(&mutex_);
    return pictures_.count();
}

PictureCache::Stats PictureCache::stats() const {
    const QMutexLocker lock(&mutex_);
    return stats_;
}

QString PictureCache::keyFor(const QString& source, const PictureLimits& limits) {
    // For "a.png" in a 100 by 50 box with turning this gives "a.png @100x50 turned".
    return QStringLiteral("%1 @%2x%3%4")
        .arg(source)
        .arg(limits.shownSize.width())
        .arg(limits.shownSize.height())
        .arg(limits.autoTransform ? QStringLiteral(" turned") : QString());
}

QImage readPictureCached(PictureCache& cache, const QString& path, const PictureLimits& limits,
                         QString* why) {
    const QFileInfo info(path);
    // The file as it is now: one written again under the same name is another picture.
    const QString key = PictureCache::keyFor(QStringLiteral("file:%1 %2 %3")
                                                 .arg(path)
                                                 .arg(info.size())
                                                 .arg(info.lastModified().toMSecsSinceEpoch()),
                                             limits);
    // A path that is no file skips the lookup, so no miss is counted, and readPicture() gives the
    // reason.
    if (info.isFile()) {
        const QImage kept = cache.find(key);
        if (!kept.isNull()) {
            if (why) why->clear();
            return kept;
        }
    }
    const QImage picture = readPicture(path, limits, why);
    // A failed read is a null picture, which insert() ignores, so the next call tries again.
    cache.insert(key, picture);
    return picture;
}

}  // namespace platform
