/*
 * Presents a list of notices to Qt views in one of two shapes: flat, with one top-level row per
 * notice, or sectioned, with one section per notice holding a single row. itemOf maps an index of
 * either shape back to a position in items_, and the lookups by index go through it. Row heights
 * are measured once, when notices are added, and kept in a list parallel to items_.
 */
#include "messages/notice_list_model.h"

namespace kx::app {

// Internal ids: 0 for a top-level index; with sections, 1 + the section for its row.
KXNoticeListModel::KXNoticeListModel(Shape shape, QObject* parent)
    : QAbstractItemModel(parent), shape_(shape) {}

std::shared_ptr<KXNoticeObject> KXNoticeListModel::notice(int item) const {
    return item >= 0 && item < items_.size() ? items_.at(item) : nullptr;
}

int KXNoticeListModel::itemOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return -1;
    if (shape_ == Shape::flat) return index.row();
    // With sections, notice 4 is the section at row 4 with id 0, and its row has id 5; both map
    // back to 4.
    return index.internalId() == 0 ? index.row() : int(index.internalId() - 1);
}

std::shared_ptr<KXNoticeObject> KXNoticeListModel::notice(const QModelIndex& index) const {
    return notice(itemOf(index));
}

int KXNoticeListModel::heightOf(const KXNoticeObject& notice) const {
    // -1 when no measuring function is set; the callers store the same value for a null notice.
    return rowHeight_ ? rowHeight_(notice) : -1;
}

void KXNoticeListModel::append(const QList<std::shared_ptr<KXNoticeObject>>& items) {
    // An empty batch must stop here, as the last row below would come before the first, which
    // beginInsertRows does not allow. Five notices added to ten announce rows 10 to 14.
    if (items.isEmpty()) return;
    const int first = int(items_.size());
    beginInsertRows({}, first, first + int(items.size()) - 1);
    for (const auto& item : items) {
        items_.append(item);
        // Both lists grow together, null notices included, since data() reads a height by the
        // item's position. Heights are not measured again later.
        heights_.append(item ? heightOf(*item) : -1);
    }
    endInsertRows();
}

void KXNoticeListModel::replace(const QList<std::shared_ptr<KXNoticeObject>>& items) {
    beginResetModel();
    items_.clear();
    heights_.clear();
    for (const auto& item : items) {
        items_.append(item);
        heights_.append(item ? heightOf(*item) : -1);
    }
    endResetModel();
}

bool KXNoticeListModel::isRow(const QModelIndex& index) const {
    return index.isValid() && (shape_ == Shape::flat || index.internalId() != 0);
}

QModelIndex KXNoticeListModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid())
        return row < items_.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    if (shape_ == Shape::flat || parent.internalId() != 0 || parent.model() != this) return {};
    // A section has exactly one child, so any row but 0 is refused.
    if (row != 0 || parent.row() >= items_.size()) return {};
    return createIndex(0, 0, quintptr(parent.row()) + 1);
}

QModelIndex KXNoticeListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || shape_ == Shape::flat || child.internalId() == 0) return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int KXNoticeListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(items_.size());
    if (parent.column() != 0 || shape_ == Shape::flat || parent.internalId() != 0) return 0;
    return 1;
}

int KXNoticeListModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant KXNoticeListModel::data(const QModelIndex& index, int role) const {
    const int item = itemOf(index);
    if (item < 0 || item >= items_.size()) return {};
    if (!isRow(index)) return {};  // a section: no title, so no header
    const auto& notice = items_.at(item);
    switch (role) {
        case Qt::DisplayRole:
            // The content stands in when the title is null; a title that is empty but not null is
            // shown as it is.
            return notice ? (notice->title.isNull() ? notice->content : notice->title) : QString();
        case rowHeightRole:
            return heights_.at(item);
        default:
            return {};
    }
}

}  // namespace kx::app
