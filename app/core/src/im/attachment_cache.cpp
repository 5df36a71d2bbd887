#include "im/attachment_cache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/app_log.h"
#include "platform/dispatch.h"

namespace kx::app::im {

namespace {

// A part of a name with its length first, so that no two lists of parts hash the same bytes.
void addPart(QCryptographicHash& hash, const QString& part) {
    const QByteArray bytes = part.toUtf8();
    const quint64 n = quint64(bytes.size());
    char length[8];
    for (int i = 0; i < 8; ++i) length[i] = char((n >> (8 * i)) & 0xff);
    hash.addData(length, 8);
    hash.addData(bytes);
}

// A download being written, or a voice file's twin being converted: neither counted nor touched.
bool inTheMaking(const QString& name) {
    return name.contains(QLatin1String(".part"));
}

const QString kFileSuffix = QStringLiteral(".file");

}  // namespace

// What the folder holds. `landed` and `running` are shared with the main thread under the mutex;
// the rest is only read and written by the one round that runs.
struct AttachmentCache::Ledger {
    using Age = std::pair<qint64, quint64>;  // when it landed (ms), then the order it was counted
    struct Entry {
        qint64 bytes = 0;
        Age age;
    };

    std::mutex mutex;
    std::vector<QString> landed;  // kept on the main thread, not yet counted
    bool running = false;

    std::map<Age, QString> byAge;
    QHash<QString, Entry> entries;
    qint64 total = 0;
    quint64 counted = 0;
    bool walked = false;
    std::size_t landedSinceWalk = 0;
    std::size_t heldAtWalk = 0;

    void forget(const QString& path) {
        const auto it = entries.find(path);
        if (it == entries.end()) return;
        total -= it->bytes;
        byAge.erase(it->age);
        entries.erase(it);
    }
    void count(const QString& path, qint64 bytes, qint64 landedMs) {
        forget(path);
        const Entry entry{bytes, {landedMs, ++counted}};
        entries.insert(path, entry);
        byAge.emplace(entry.age, path);
        total += bytes;
    }
    void walk(const QString& folder) {
        byAge.clear();
        entries.clear();
        total = 0;
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        while (files.hasNext()) {
            files.next();
            const QFileInfo info = files.fileInfo();
            if (inTheMaking(info.fileName())) continue;
            count(info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch());
        }
        walked = true;
        landedSinceWalk = 0;
        heldAtWalk = std::size_t(entries.size());
    }
    bool dueForAWalk() const {
        return !walked || landedSinceWalk >= std::max<std::size_t>(64, heldAtWalk / 4);
    }
    void give(const QString& path) {
        forget(path);
        if (!QFile::remove(path) && QFileInfo::exists(path))
            qCWarning(kxAppLog) << "chat cache: cannot give back" << path;
    }
    // Gives back the oldest files until the folder is within `budget`, apart from `spared` (the
    // newest: the walk from the oldest meets them last).
    void trim(qint64 budget, const QSet<QString>& spared) {
        while (total > budget) {
            auto it = byAge.begin();
            while (it != byAge.end() && spared.contains(it->second)) ++it;
            if (it == byAge.end()) return;
            const QString path = it->second;
            give(path);
            // A voice file's twin goes with it (its player made it from the file).
            if (path.endsWith(kFileSuffix)) {
                const QString twin = path.chopped(kFileSuffix.size()) + QStringLiteral(".wav");
                if (!spared.contains(twin)) give(twin);
            }
        }
    }
};

AttachmentCache::AttachmentCache(QString folder, qint64 budget)
    : folder_(std::move(folder)),
      budget_(std::max<qint64>(0, budget)),
      ledger_(std::make_shared<Ledger>()) {}

AttachmentCache::~AttachmentCache() = default;

QString AttachmentCache::fileNameFor(const ImMessage& message, bool thumbnail) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addPart(hash, thumbnail ? QStringLiteral("thumbnail") : QStringLiteral("attachment"));
    addPart(hash, message.conversationChatter);
    addPart(hash, message.from);
    addPart(hash, message.messageId);
    addPart(hash, message.serverId);
    return QLatin1Char('m') + QString::fromLatin1(hash.result().toHex()) +
           (thumbnail ? QStringLiteral(".thumb") : kFileSuffix);
}

QString AttachmentCache::pathFor(const ImMessage& message, bool thumbnail) const {
    return folder_ + QLatin1Char('/') + fileNameFor(message, thumbnail);
}

bool AttachmentCache::isGone(const QString& folder, const QString& path) {
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/')) &&
           !QFileInfo::exists(path);
}

void AttachmentCache::forgetGivenBack(const QString& folder, ImMessage& message) {
    for (ImMessageBody& b : message.bodies) {
        if (!b.hasAttachment()) continue;
        if (b.downloadStatus == ImAttachmentDownloadStatus::succeeded &&
            isGone(folder, b.localPath)) {
            b.downloadStatus = ImAttachmentDownloadStatus::pending;
            b.localPath.clear();
        }
        if (b.thumbnailDownloadStatus == ImAttachmentDownloadStatus::succeeded &&
            isGone(folder, b.thumbnailLocalPath)) {
            b.thumbnailDownloadStatus = ImAttachmentDownloadStatus::pending;
            b.thumbnailLocalPath.clear();
        }
    }
}

void AttachmentCache::kept(const QString& path) {
    if (!path.startsWith(folder_ + QLatin1Char('/'))) return;  // another account's folder
    {
        std::lock_guard<std::mutex> lock(ledger_->mutex);
        ledger_->landed.push_back(path);
        if (ledger_->running) return;  // the running round takes it
        ledger_->running = true;
    }
    platform::dispatchToGlobal(
        [ledger = ledger_, folder = folder_, budget = budget_] {
            for (;;) {
                std::vector<QString> landed;
                {
                    std::lock_guard<std::mutex> lock(ledger->mutex);
                    if (ledger->landed.empty()) {
                        ledger->running = false;
                        return;
                    }
                    landed.swap(ledger->landed);
                }
                if (ledger->dueForAWalk()) ledger->walk(folder);
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                QSet<QString> spared;
                for (const QString& path : landed) {
                    const QFileInfo info(path);
                    if (info.isFile()) {
                        ledger->count(path, info.size(), now);
                        spared.insert(path);
                    } else {
                        ledger->forget(path);
                    }
                }
                ledger->landedSinceWalk += landed.size();
                ledger->trim(budget, spared);
            }
        },
        platform::QueuePriority::background);
}

}  // namespace kx::app::im
