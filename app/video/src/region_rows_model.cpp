/*
 * Offers the region rows to a Qt view as a list, one item for each row. The rows are copied at
 * reload, so a new choice or build shows only after reload is called again.
 */
#include "video/region_rows_model.h"

#include <QStringList>

namespace kx::app {

KXRegionRowsModel::KXRegionRowsModel(KXRegionRows& rows, QObject* parent)
    : QAbstractListModel(parent), rows_(rows) {
    reload();
}

void KXRegionRowsModel::reload() {
    beginResetModel();
    lines_.clear();
    const int count = rows_.rowCount();
    // Rows count from 1 there and from 0 here, so item 0 is row 1.
    for (int row = 1; row <= count; ++row) lines_.append(rows_.regionsOfRow(row));
    endResetModel();
}

// The items of a flat list have no children, so a valid parent gives 0.
int KXRegionRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(lines_.size());
}

QList<std::shared_ptr<KXGroupNode>> KXRegionRowsModel::regions(int row) const {
    return row >= 0 && row < lines_.size() ? lines_.at(row) : QList<std::shared_ptr<KXGroupNode>>{};
}

QVariant KXRegionRowsModel::data(const QModelIndex& index, int role) const {
    // isValid already rules out negative rows.
    if (!index.isValid() || index.row() >= lines_.size()) return {};
    const auto& line = lines_.at(index.row());
    switch (role) {
        case Qt::DisplayRole: {
            QStringList names;
            for (const auto& region : line) names << region->groupName;
            return names.join(QLatin1Char(' '));
        }
        case rowHeightRole:
            // For example, 7 regions fill 3 lines and give 130.
            return KXRegionRows::rowHeight(int(line.size()));
        case regionIdsRole: {
            QVariantList ids;
            for (const auto& region : line) ids << region->groupId;
            return ids;
        }
        case regionCountRole:
            return int(line.size());
        default:
            return {};
    }
}

}  // namespace kx::app
