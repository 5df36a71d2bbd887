/*
 * Keeps a short list of recently used stores in a property list file, each entry an id with a
 * date, and turns it back into store nodes. Nothing is cached: a write reads the file, changes the
 * entries, sorts and trims them and saves the lot, and a lookup reads the file again.
 */
#include "video/recent_stores.h"

#include <QHash>
#include <QVariantMap>
#include <algorithm>

#include "core/reply_document.h"
#include "platform/property_list.h"
#include "video/video_log.h"

namespace kx::app {

namespace {

const QString kGroupIdKey = QStringLiteral("kGroupIdSaveName");
const QString kDateKey = QStringLiteral("kDateSaveName");

// An entry's id: a number, or a decimal text as a number would be read.
qint64 entryId(const QVariant& entry) {
    const QVariant id = entry.toMap().value(kGroupIdKey);
    return id.type() == QVariant::String ? kxIntegerFromText(id.toString()) : id.toLongLong();
}

}  // namespace

QVariantList KXRecentStores::readEntries() const {
    const std::optional<QVariant> value = platform::readPropertyListFile(path_);
    // A failed read, or a root that is not a list, counts as no entries.
    if (!value || value->type() != QVariant::List) return {};
    QVariantList entries;
    for (const QVariant& entry : value->toList())
        if (entry.type() == QVariant::Map) entries.append(entry);
    return entries;
}

bool KXRecentStores::writeRecentStore(qint64 groupId, const QDateTime& now) {
    QVariantList entries = readEntries();
    int match = -1;
    // With duplicate ids the last one is taken, and the earlier ones stay as they are.
    for (int i = 0; i < entries.size(); ++i)
        if (entryId(entries.at(i)) == groupId) match = i;
    if (match >= 0) {
        QVariantMap replaced;
        // The id goes back in its stored form, so text stays text; other keys of the old entry are
        // dropped.
        replaced.insert(kGroupIdKey, entries.at(match).toMap().value(kGroupIdKey));
        replaced.insert(kDateKey, now);
        entries[match] = replaced;
    } else {
        entries.append(QVariantMap{{kGroupIdKey, groupId}, {kDateKey, now}});
    }
    // Newest first, so that the trimming below cuts from the old end; equal dates keep their
    // order.
    std::stable_sort(entries.begin(), entries.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(kDateKey).toDateTime() > b.toMap().value(kDateKey).toDateTime();
    });
    while (entries.size() > kMaxEntries) entries.removeLast();
    QString error;
    if (!platform::writePropertyListFile(entries, path_, &error)) {
        qCWarning(kxVideoLog) << "recent stores not written:" << error;
        return false;
    }
    return true;
}

QList<qint64> KXRecentStores::groupIds() const {
    QList<qint64> ids;
    for (const QVariant& entry : readEntries()) ids.append(entryId(entry));
    return ids;
}

QList<std::shared_ptr<KXGroupNode>> KXRecentStores::stores(
    const QList<QList<std::shared_ptr<KXGroupNode>>>& sections) const {
    QHash<qint64, std::shared_ptr<KXGroupNode>> byId;
    for (const auto& section : sections)
        for (const auto& store : section)
            if (!byId.contains(store->groupId)) byId.insert(store->groupId, store);
    QList<std::shared_ptr<KXGroupNode>> found;
    // An id that no section holds yields a null pointer and is left out. The result follows the
    // file's order, not that of the sections.
    for (const qint64 id : groupIds())
        if (const auto store = byId.value(id)) found.append(store);
    return found;
}

}  // namespace kx::app
