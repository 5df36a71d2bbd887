#pragma once
// Decoded pictures kept for their next showing, within a budget of bytes whatever the peers and
// servers send: the least recently used picture goes first, and a picture larger than the whole
// budget is not kept. A picture is kept by where it came from and the box it was read for (the
// same address shown as a thumbnail and in the photo browser is two pictures), a file's also by
// its size and time, so a file written again is read again. Safe on any thread: the image
// loader fills it on the main thread, the chat rows on their worker.
#include <QCache>
#include <QImage>
#include <QMutex>
#include <QString>

#include "platform/picture_reader.h"

namespace platform {

class PictureCache {
public:
    struct Stats {
        qint64 hits = 0;    // a picture asked for and found
        qint64 misses = 0;  // asked for and not there (read or fetched again)
        qint64 kept = 0;    // pictures put in
    };

    explicit PictureCache(qint64 budgetBytes);
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // The picture kept under `key` (null when none), now the most recently used.
    QImage find(const QString& key);
    // Keeps `picture` under `key`, letting the least recently used go until it fits; a null
    // picture or one larger than the budget is not kept.
    void insert(const QString& key, const QImage& picture);
    void clear();

    qint64 budget() const;
    // A smaller budget lets pictures go at once.
    void setBudget(qint64 bytes);
    // The bytes of the pictures kept, and how many.
    qint64 bytes() const;
    int count() const;
    Stats stats() const;

    // The key of a picture from `source` (an address) read within `limits`.
    static QString keyFor(const QString& source, const PictureLimits& limits);

private:
    mutable QMutex mutex_;
    QCache<QString, QImage> pictures_;  // costs in bytes
    Stats stats_;
};

// The picture of the file at `path` read within `limits` (readPicture), taken from `cache` when
// it is there for the file as it is now, else read and kept there.
QImage readPictureCached(PictureCache& cache, const QString& path, const PictureLimits& limits,
                         QString* why = nullptr);

}  // namespace platform
