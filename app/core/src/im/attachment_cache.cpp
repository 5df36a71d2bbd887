#include "im/attachment_cache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <list>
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

// A download being written, or a voice file's twin being converted.
bool inTheMaking(const QString& name) {
    return name.contains(QLatin1String(".part"));
}

const QString kFileSuffix = QStringLiteral(".file");

}  // namespace

// What the folder holds. `landed`, `again` and `running` are shared with the main thread under
// the mutex, `writing` is kept by the main thread; the rest is only read and written by the one
// round that runs.
struct AttachmentCache::Ledger {
    using Age = std::pair<qint64, quint64>;  // when it landed (ms), then the order it was counted
    struct Entry {
        qint64 bytes = 0;
        Age age;
    };

    QString folder;
    qint64 budget = 0;
    qint64 openedMs = 0;  // a part last written before was left by an earlier run

    std::mutex mutex;
    std::vector<QString> landed;  // kept on the main thread, not yet counted
    bool again = false;           // a round is owed without anything landed
    bool running = false;
    // What the transfers running have written to their parts so far.
    std::atomic<qint64> writing{0};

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
    void walk() {
        byAge.clear();
        entries.clear();
        total = 0;
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        while (files.hasNext()) {
            files.next();
            const QFileInfo info = files.fileInfo();
            const qint64 modifiedMs = info.lastModified().toMSecsSinceEpoch();
            if (!inTheMaking(info.fileName())) {
                count(info.filePath(), info.size(), modifiedMs);
            } else if (modifiedMs < openedMs && !QFile::remove(info.filePath())) {
                qCWarning(kxAppLog) << "chat cache: cannot give back" << info.filePath();
            }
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
    // Gives back the oldest files until the folder is within `room`: those that landed in this
    // round (`spared`, in the order they landed) only once nothing else is left, and the newest of
    // them never (a download just fetched is its screen's to show).
    void trim(qint64 room, const std::vector<QString>& spared) {
        const QSet<QString> sparedSet(spared.begin(), spared.end());
        const QString newest = spared.empty() ? QString() : spared.back();
        bool sparing = true;
        while (total > room) {
            auto it = byAge.begin();
            while (it != byAge.end() &&
                   (sparing ? sparedSet.contains(it->second) : it->second == newest))
                ++it;
            if (it == byAge.end()) {
                if (!sparing) return;
                sparing = false;
                continue;
            }
            const QString path = it->second;
            give(path);
            // A voice file's twin goes with it (its player made it from the file).
            if (path.endsWith(kFileSuffix)) {
                const QString twin = path.chopped(kFileSuffix.size()) + QStringLiteral(".wav");
                if (!sparedSet.contains(twin)) give(twin);
            }
        }
    }
    // Counts what landed and trims, round after round, until nothing more is owed.
    void rounds() {
        for (;;) {
            std::vector<QString> paths;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (landed.empty() && !again) {
                    running = false;
                    return;
                }
                paths.swap(landed);
                again = false;
            }
            if (dueForAWalk()) walk();
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            std::vector<QString> spared;
            for (const QString& path : paths) {
                const QFileInfo info(path);
                if (info.isFile()) {
                    count(path, info.size(), now);
                    spared.push_back(path);
                } else {
                    forget(path);
                }
            }
            landedSinceWalk += paths.size();
            trim(budget - writing.load(), spared);
        }
    }
    // A round is owed (`path` landed, when given): one runs off the main thread unless one is
    // running, which takes it.
    static void ask(const std::shared_ptr<Ledger>& ledger, const QString* path) {
        {
            std::lock_guard<std::mutex> lock(ledger->mutex);
            if (path)
                ledger->landed.push_back(*path);
            else
                ledger->again = true;
            if (ledger->running) return;
            ledger->running = true;
        }
        platform::dispatchToGlobal([ledger] { ledger->rounds(); },
                                   platform::QueuePriority::background);
    }
};

// The budget's room for transfers, on the main thread.
struct AttachmentCache::Room : std::enable_shared_from_this<AttachmentCache::Room> {
    struct Waiting {
        QString share;
        QString sender;
        qint64 bound;
        Start start;
    };
    // What one share's transfers running hold.
    struct Share {
        qint64 held = 0;
        int transfers = 0;
    };

    std::shared_ptr<Ledger> ledger;
    qint64 budget = 0;
    // How much a transfer writes between the rounds that make room for it as it comes.
    qint64 step = 0;
    bool open = true;                      // false once the cache is gone
    qint64 held = 0;                       // the bounds of the transfers running
    QHash<QString, Share> shares;          // of the shares with transfers running
    QHash<QString, int> strangersRunning;  // each stranger's transfers running in their share
    std::list<Waiting> waiting;
    qint64 writtenSinceRound = 0;

    bool fits(const QString& share, const QString& sender, qint64 bound) const {
        if (held != 0 && held + bound > budget) return false;
        if (share == strangers() && strangersRunning.value(sender) >= kStrangerTransfers)
            return false;
        const Share its = shares.value(share);
        return its.transfers < kSenderTransfers &&
               (its.held == 0 || its.held + bound <= budget / kSenderShares);
    }
    std::shared_ptr<Transfer> hold(const QString& share, const QString& sender, qint64 bound) {
        held += bound;
        Share& its = shares[share];
        its.held += bound;
        ++its.transfers;
        if (share == strangers()) ++strangersRunning[sender];
        return std::shared_ptr<Transfer>(new Transfer(shared_from_this(), share, sender, bound));
    }
    void release(const QString& share, const QString& sender, qint64 bound) {
        held -= bound;
        if (share == strangers()) {
            const auto one = strangersRunning.find(sender);
            if (one != strangersRunning.end() && --one.value() <= 0) strangersRunning.erase(one);
        }
        const auto it = shares.find(share);
        if (it == shares.end()) return;
        it->held -= bound;
        if (--it->transfers == 0) shares.erase(it);
    }

    // Starts what waits and now fits, in the order asked, later on the main thread.
    void admit() {
        for (auto it = waiting.begin(); open && it != waiting.end();) {
            if (!fits(it->share, it->sender, it->bound)) {
                ++it;
                continue;
            }
            std::shared_ptr<Transfer> transfer = hold(it->share, it->sender, it->bound);
            platform::dispatchToMain(
                QCoreApplication::instance(),
                [weak = weak_from_this(), transfer, start = std::move(it->start)]() mutable {
                    const auto room = weak.lock();
                    if (room && room->open) start(std::move(transfer));
                });
            it = waiting.erase(it);
        }
    }
};

AttachmentCache::Transfer::Transfer(std::shared_ptr<Room> room, QString share, QString sender,
                                    qint64 bound)
    : room_(std::move(room)), share_(std::move(share)), sender_(std::move(sender)), bound_(bound) {}

AttachmentCache::Transfer::~Transfer() {
    room_->ledger->writing -= written_;
    room_->release(share_, sender_, bound_);
    room_->admit();
}

void AttachmentCache::Transfer::wrote(qint64 bytes) {
    if (bytes <= 0) return;
    written_ += bytes;
    room_->ledger->writing += bytes;
    room_->writtenSinceRound += bytes;
    if (room_->writtenSinceRound < room_->step) return;
    room_->writtenSinceRound = 0;
    Ledger::ask(room_->ledger, nullptr);
}

void AttachmentCache::Transfer::landed(const QString& path) {
    room_->ledger->writing -= written_;
    written_ = 0;
    if (path.startsWith(room_->ledger->folder + QLatin1Char('/')))
        Ledger::ask(room_->ledger, &path);
}

AttachmentCache::AttachmentCache(QString folder, qint64 budget)
    : folder_(std::move(folder)),
      budget_(std::max<qint64>(0, budget)),
      room_(std::make_shared<Room>()) {
    auto ledger = std::make_shared<Ledger>();
    ledger->folder = folder_;
    ledger->budget = budget_;
    ledger->openedMs = QDateTime::currentMSecsSinceEpoch();
    room_->ledger = ledger;
    room_->budget = budget_;
    room_->step = std::clamp<qint64>(budget_ / 64, 64 << 10, 4 << 20);
    // The first walk counts what earlier runs kept, and gives back what they left half made.
    Ledger::ask(ledger, nullptr);
}

AttachmentCache::~AttachmentCache() {
    room_->open = false;
    room_->waiting.clear();
}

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

void AttachmentCache::whenRoomFor(const QString& share, const QString& sender, qint64 bound,
                                  Start start) {
    bound = std::max<qint64>(bound, 0);
    if (room_->waiting.empty() && room_->fits(share, sender, bound)) {
        start(room_->hold(share, sender, bound));
        return;
    }
    room_->waiting.push_back({share, sender, bound, std::move(start)});
    room_->admit();
}

QString AttachmentCache::shareOf(const ImMessage& message, bool known) {
    // An occupant whose account is not known is named by its address in the room ("room/nick"):
    // never one of the user's contacts, whatever nickname it took.
    if (!known || message.from.contains(QLatin1Char('/'))) return strangers();
    return message.from;
}

QString AttachmentCache::senderOf(const ImMessage& message) {
    // An occupant whose account is not known is counted as its room: a nickname is any
    // occupant's to take, and to change at will.
    const qsizetype slash = message.from.indexOf(QLatin1Char('/'));
    return slash < 0 ? message.from : message.from.left(slash);
}

const QString& AttachmentCache::strangers() {
    static const QString name = QStringLiteral("/strangers");
    return name;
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

}  // namespace kx::app::im
