#pragma once
// The stores the user opened last, kept in "recentStore.plist" (the session's
// `recentBrowseStorePath`): an XML property list whose root is an array of at most 20 entries,
// newest first, each {"kGroupIdSaveName": the store's id, "kDateSaveName": when its live page was
// last opened}. One file per phone, whoever is signed in; an empty, missing or damaged file reads
// as no entries, and a failed write leaves the previous file.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

#include "core/group_node.h"

namespace kx::app {

class KXRecentStores {
public:
    static constexpr int kMaxEntries = 20;

    explicit KXRecentStores(QString path) : path_(std::move(path)) {}

    // Records a visit of store `groupId` at `now`: its entry moves to the front with the new date
    // (one entry per store), the oldest beyond 20 fall out; the file is replaced whole.
    bool writeRecentStore(qint64 groupId, const QDateTime& now);
    // The store ids of the file, in its order.
    QList<qint64> groupIds() const;
    // The stores of `sections` (the tree's A-Z sections) named by the file, in its order; ids
    // not in the tree are skipped.
    QList<std::shared_ptr<KXGroupNode>> stores(
        const QList<QList<std::shared_ptr<KXGroupNode>>>& sections) const;

private:
    QVariantList readEntries() const;

    QString path_;
};

}  // namespace kx::app
