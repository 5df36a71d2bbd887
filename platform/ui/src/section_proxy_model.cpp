/*
 * Presents the top-level rows of a flat source model as a two-level tree: sections, one for each
 * distinct key, with the source rows holding that key beneath them in source order. sections_
 * stays sorted by keyBefore() and its row lists ascending, since lookups in both are binary
 * searches; keys_ keeps the key under which a source row is filed. Source signals update these
 * tables step by step between begin and end calls, or rebuild them whole on larger changes. In an
 * index, internal id 0 marks a section, and a row carries its section's id.
 */
#include "platform/section_proxy_model.h"

#include <algorithm>

#include "platform/table_roles.h"

namespace platform {

SectionProxyModel::SectionProxyModel(int keyRole, QObject* parent)
    : QAbstractProxyModel(parent), keyRole_(keyRole) {}

SectionProxyModel::~SectionProxyModel() = default;

void SectionProxyModel::setSourceModel(QAbstractItemModel* source) {
    beginResetModel();
    // The old source has to be cut off before the new one is set, or its signals would go on
    // editing tables that describe another model.
    for (const QMetaObject::Connection& c : connections_) disconnect(c);
    connections_.clear();
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        connections_ = {
            connect(source, &QAbstractItemModel::rowsInserted, this,
                    &SectionProxyModel::onRowsInserted),
            connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    &SectionProxyModel::onRowsAboutToBeRemoved),
            connect(source, &QAbstractItemModel::rowsRemoved, this,
                    &SectionProxyModel::onRowsRemoved),
            connect(source, &QAbstractItemModel::dataChanged, this,
                    &SectionProxyModel::onDataChanged),
            connect(source, &QAbstractItemModel::modelReset, this,
                    &SectionProxyModel::resetFromSource),
            connect(source, &QAbstractItemModel::rowsMoved, this,
                    &SectionProxyModel::resetFromSource),
            connect(source, &QAbstractItemModel::columnsInserted, this,
                    &SectionProxyModel::resetFromSource),
            connect(source, &QAbstractItemModel::columnsRemoved, this,
                    &SectionProxyModel::resetFromSource),
            // A source sorted again keeps its rows; only their order inside a section changes.
            // The persistent indexes are carried over by what they stand for.
            connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
                    [this] {
                        // Views are told first, because they may create persistent indexes in
                        // reply, and the list taken next has to include those.
                        emit layoutAboutToBeChanged();
                        layoutSources_.clear();
                        layoutProxies_ = persistentIndexList();
                        // A row is remembered by its source index, which the source moves along
                        // with the row; a section has no source index and is remembered by its
                        // key.
                        for (const QModelIndex& p : layoutProxies_)
                            layoutSources_.append(p.internalId() == 0
                                                      ? QPersistentModelIndex()
                                                      : QPersistentModelIndex(mapToSource(p)));
                        layoutKeys_.clear();
                        for (const QModelIndex& p : layoutProxies_)
                            layoutKeys_.append(p.internalId() == 0 ? sectionKey(p.row())
                                                                   : QString());
                    }),
            connect(source, &QAbstractItemModel::layoutChanged, this,
                    [this] {
                        // rebuild() hands out new section ids, so the persistent indexes saved
                        // earlier no longer resolve and have to be replaced before layoutChanged()
                        // goes out.
                        rebuild();
                        QModelIndexList to;
                        for (int i = 0; i < layoutProxies_.size(); ++i) {
                            if (layoutProxies_[i].internalId() == 0) {
                                const int s = sectionOf(layoutKeys_[i]);
                                to.append(s < 0 ? QModelIndex() : index(s, 0));
                            } else {
                                to.append(mapFromSource(layoutSources_[i]));
                            }
                        }
                        changePersistentIndexList(layoutProxies_, to);
                        layoutProxies_.clear();
                        layoutSources_.clear();
                        layoutKeys_.clear();
                        emit layoutChanged();
                    }),
        };
    }
    rebuild();
    endResetModel();
}

void SectionProxyModel::setSectionOrder(const QStringList& keys) {
    beginResetModel();
    order_ = keys;
    rebuild();
    endResetModel();
}

int SectionProxyModel::sectionOf(const QString& key) const {
    // The search gives the place where the key belongs, so the section found there still has to be
    // compared; -1 means that no section holds the key.
    const int pos = sectionPositionFor(key);
    return pos < int(sections_.size()) && sections_[size_t(pos)].key == key ? pos : -1;
}

QString SectionProxyModel::sectionKey(int section) const {
    if (section < 0 || section >= int(sections_.size())) return {};
    return sections_[size_t(section)].key;
}

QString SectionProxyModel::keyOfSourceRow(int row) const {
    return sourceModel()->index(row, 0).data(keyRole_).toString();
}

bool SectionProxyModel::keyBefore(const QString& a, const QString& b) const {
    const int ia = order_.indexOf(a);
    const int ib = order_.indexOf(b);
    // With order_ = {"B", "A"}, the keys A, B, C and D sort as B, A, C, D: named keys by their
    // place in the list, then the others by plain string comparison.
    if (ia >= 0 && ib >= 0) return ia < ib;
    if (ia >= 0 || ib >= 0) return ia >= 0;  // named keys come first
    return a < b;
}

// Where a section for `key` is or would go.
int SectionProxyModel::sectionPositionFor(const QString& key) const {
    const auto it = std::lower_bound(
        sections_.begin(), sections_.end(), key,
        [this](const Section& section, const QString& k) { return keyBefore(section.key, k); });
    return int(it - sections_.begin());
}

int SectionProxyModel::sectionRowOfId(quintptr id) const {
    for (size_t s = 0; s < sections_.size(); ++s)
        if (sections_[s].id == id) return int(s);
    return -1;
}

// Refills both tables without emitting anything, so callers wrap it in a model reset or a layout
// change. Without a source both stay empty.
void SectionProxyModel::rebuild() {
    sections_.clear();
    keys_.clear();
    QAbstractItemModel* source = sourceModel();
    if (!source) return;
    const int rows = source->rowCount();
    keys_.reserve(size_t(std::max(0, rows)));
    QHash<QString, std::vector<int>> grouped;
    for (int r = 0; r < rows; ++r) {
        keys_.push_back(keyOfSourceRow(r));
        // Rows are visited in ascending order, which gives the sorted lists that the binary
        // searches need.
        grouped[keys_.back()].push_back(r);
    }
    // The hash yields its keys in no useful order, hence the sort afterwards. Ids must differ from
    // 0, which stands for a section's own index.
    for (auto it = grouped.begin(); it != grouped.end(); ++it)
        sections_.push_back({nextId_++, it.key(), std::move(it.value())});
    std::sort(sections_.begin(), sections_.end(),
              [this](const Section& a, const Section& b) { return keyBefore(a.key, b.key); });
}

void SectionProxyModel::shiftSourceRows(int from, int delta) {
    for (Section& section : sections_)
        for (int& row : section.sourceRows)
            if (row >= from) row += delta;
}

// Needs a slot for the row in keys_ and the row numbers in sections_ already shifted. The key is
// read from the source and filed before the row is placed.
void SectionProxyModel::insertSourceRow(int sourceRow) {
    const QString key = keyOfSourceRow(sourceRow);
    keys_[size_t(sourceRow)] = key;
    const int pos = sectionPositionFor(key);
    if (pos < int(sections_.size()) && sections_[size_t(pos)].key == key) {
        std::vector<int>& rows = sections_[size_t(pos)].sourceRows;
        // For a section holding source rows 2, 5 and 9, source row 7 goes in at 2, between 5 and
        // 9.
        const int at = int(std::lower_bound(rows.begin(), rows.end(), sourceRow) - rows.begin());
        beginInsertRows(index(pos, 0), at, at);
        rows.insert(rows.begin() + at, sourceRow);
        endInsertRows();
    } else {
        // A new section arrives together with its first row, so one insertion at the top level
        // covers both.
        beginInsertRows(QModelIndex(), pos, pos);
        sections_.insert(sections_.begin() + pos, Section{nextId_++, key, {sourceRow}});
        endInsertRows();
    }
}

// Finds the row through the key stored in keys_, not the source's present data, since on a data
// change the source already holds the new key. The stored key is left for the caller to replace or
// erase.
void SectionProxyModel::removeSourceRow(int sourceRow) {
    const int s = sectionOf(keys_[size_t(sourceRow)]);
    if (s < 0) return;
    std::vector<int>& rows = sections_[size_t(s)].sourceRows;
    const auto it = std::lower_bound(rows.begin(), rows.end(), sourceRow);
    if (it == rows.end() || *it != sourceRow) return;
    // A section goes with its last row, so no empty section stays behind.
    if (rows.size() == 1) {
        beginRemoveRows(QModelIndex(), s, s);
        sections_.erase(sections_.begin() + s);
        endRemoveRows();
    } else {
        const int at = int(it - rows.begin());
        beginRemoveRows(index(s, 0), at, at);
        rows.erase(it);
        endRemoveRows();
    }
}

void SectionProxyModel::onRowsInserted(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) return;
    const int count = last - first + 1;
    // Later rows make room first: inserting 2 rows at 1 turns stored rows 1 and 2 into 3 and 4.
    // Empty keys then hold the new places until insertSourceRow() fills them one by one.
    shiftSourceRows(first, count);
    keys_.insert(keys_.begin() + first, size_t(count), QString());
    for (int r = first; r <= last; ++r) insertSourceRow(r);
}

void SectionProxyModel::onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) return;
    // The rows leave the tree while the source still has them, so the remaining rows keep their
    // old numbers and can still be mapped. onRowsRemoved() renumbers them afterwards.
    for (int r = last; r >= first; --r) removeSourceRow(r);
}

void SectionProxyModel::onRowsRemoved(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) return;
    // Removing rows 1 to 2 of five erases two keys, and the stored rows 3 and 4 become 1 and 2.
    keys_.erase(keys_.begin() + first, keys_.begin() + last + 1);
    shiftSourceRows(last + 1, -(last - first + 1));
}

void SectionProxyModel::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                      const QVector<int>& roles) {
    if (topLeft.parent().isValid()) return;
    // An empty role list means that anything may have changed.
    const bool keyMayChange = roles.isEmpty() || roles.contains(keyRole_);
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
        if (keyMayChange && keyOfSourceRow(r) != keys_[size_t(r)]) {
            // The row changes section: it leaves the old one and enters the new one.
            removeSourceRow(r);
            insertSourceRow(r);
            continue;
        }
        const QModelIndex at = mapFromSource(sourceModel()->index(r, 0));
        if (at.isValid()) emit dataChanged(at, at, roles);
    }
}

void SectionProxyModel::resetFromSource() {
    beginResetModel();
    rebuild();
    endResetModel();
}

QModelIndex SectionProxyModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    if (!parent.isValid()) {
        if (row >= int(sections_.size())) return {};
        return createIndex(row, 0, quintptr(0));
    }
    if (parent.model() != this || parent.internalId() != 0 || parent.column() != 0 ||
        parent.row() >= int(sections_.size()))
        return {};
    const Section& section = sections_[size_t(parent.row())];
    if (row >= int(section.sourceRows.size())) return {};
    // The id, unlike the section's position, stays the same when sections are inserted or removed
    // before it, so persistent row indexes keep finding their parent.
    return createIndex(row, 0, section.id);
}

QModelIndex SectionProxyModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    const int s = sectionRowOfId(child.internalId());
    return s < 0 ? QModelIndex() : createIndex(s, 0, quintptr(0));
}

QModelIndex SectionProxyModel::sibling(int row, int column, const QModelIndex& idx) const {
    return index(row, column, parent(idx));
}

int SectionProxyModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(sections_.size());
    if (parent.internalId() != 0 || parent.column() != 0 || parent.row() >= int(sections_.size()))
        return 0;
    return int(sections_[size_t(parent.row())].sourceRows.size());
}

int SectionProxyModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.internalId() != 0 ? 0 : 1;
}

bool SectionProxyModel::hasChildren(const QModelIndex& parent) const {
    // The base class would ask the source about the mapped index, which is invalid for a section;
    // counting in this tree gives the right answer.
    return rowCount(parent) > 0;
}

QVariant SectionProxyModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() == 0) {
        // The table view takes DisplayRole for a section's header and SectionIndexTitle for the
        // side index, so both answer with the key.
        if (role == Qt::DisplayRole || role == TableRole::SectionIndexTitle)
            return sectionKey(index.row());
        return {};
    }
    const QModelIndex source = mapToSource(index);
    return source.isValid() ? source.data(role) : QVariant();
}

Qt::ItemFlags SectionProxyModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (index.internalId() == 0) return Qt::ItemIsEnabled;
    return sourceModel()->flags(mapToSource(index)) | Qt::ItemNeverHasChildren;
}

QVariant SectionProxyModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!sourceModel() || orientation != Qt::Horizontal) return {};
    return sourceModel()->headerData(section, orientation, role);
}

QModelIndex SectionProxyModel::mapToSource(const QModelIndex& proxyIndex) const {
    if (!sourceModel() || !proxyIndex.isValid() || proxyIndex.internalId() == 0) return {};
    const int s = sectionRowOfId(proxyIndex.internalId());
    if (s < 0) return {};
    const std::vector<int>& rows = sections_[size_t(s)].sourceRows;
    if (proxyIndex.row() >= int(rows.size())) return {};
    return sourceModel()->index(rows[size_t(proxyIndex.row())], proxyIndex.column());
}

QModelIndex SectionProxyModel::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceIndex.isValid() || sourceIndex.parent().isValid() || sourceIndex.column() != 0 ||
        sourceIndex.row() >= int(keys_.size()))
        return {};
    // Looks up the section by the stored key, which is where the row is filed now, even if the
    // source's data has moved on.
    const int s = sectionOf(keys_[size_t(sourceIndex.row())]);
    if (s < 0) return {};
    const std::vector<int>& rows = sections_[size_t(s)].sourceRows;
    const auto it = std::lower_bound(rows.begin(), rows.end(), sourceIndex.row());
    if (it == rows.end() || *it != sourceIndex.row()) return {};
    return createIndex(int(it - rows.begin()), 0, sections_[size_t(s)].id);
}

bool SectionProxyModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && sourceModel() && sourceModel()->canFetchMore(QModelIndex());
}

void SectionProxyModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid() && sourceModel()) sourceModel()->fetchMore(QModelIndex());
}

}  // namespace platform
