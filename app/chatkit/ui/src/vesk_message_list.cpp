/*
 * Backs a table of chat messages, one message per row, and answers by role with the message
 * itself, its row height or its plain text. Height and cell identifier come from two functions
 * passed in at construction, by default those of CustomMessageCell. Rows are replaced or appended
 * between the begin and end calls of QAbstractListModel, which keep attached views in step.
 */
#include "chatkit/ui/vesk_message_list.h"

#include <cmath>

#include "platform/table_roles.h"

namespace kx::app {

VeskMessageListModel::VeskMessageListModel(QObject* parent)
    : VeskMessageListModel(&CustomMessageCell::cellHeightWithModel,
                           &CustomMessageCell::cellIdentifierWithModel, parent) {}

VeskMessageListModel::VeskMessageListModel(HeightOf heightOf, IdentifierOf identifierOf,
                                           QObject* parent)
    : QAbstractListModel(parent),
      heightOf_(std::move(heightOf)),
      identifierOf_(std::move(identifierOf)) {}

void VeskMessageListModel::setRows(QList<VeskMessageModelPtr> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void VeskMessageListModel::appendRows(const QList<VeskMessageModelPtr>& rows) {
    if (rows.isEmpty()) return;
    // The last index is inclusive: with 5 rows and 3 new ones the range is 5 to 7.
    beginInsertRows({}, rows_.size(), rows_.size() + rows.size() - 1);
    rows_.append(rows);
    endInsertRows();
}

void VeskMessageListModel::rowChanged(int row) {
    if (row < 0 || row >= rows_.size()) return;
    emit dataChanged(index(row), index(row));
}

QString VeskMessageListModel::identifierAt(int row) const {
    // value() gives null for a row outside the list, which ends in an empty identifier.
    const VeskMessageModelPtr model = rows_.value(row);
    if (!model) return {};
    const QString id = identifierOf_(*model);
    // Rows of other body types share one plain cell identifier.
    return id.isEmpty() ? QStringLiteral("VeskMessageCellOther") : id;
}

int VeskMessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_.size();
}

QVariant VeskMessageListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VeskMessageModelPtr& row = rows_.at(index.row());
    switch (role) {
        case ModelRole:
            return QVariant::fromValue(row);
        case platform::TableRole::RowHeight:
            // Rounded up, so 40.2 becomes 41 and nothing is cut off.
            return row ? int(std::ceil(heightOf_(*row))) : 0;
        case Qt::DisplayRole:
            return row ? row->text() : QString();
        default:
            return {};
    }
}

}  // namespace kx::app
