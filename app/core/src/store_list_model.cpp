/*
 * Offers the session's stores as a flat list for Qt views. The model holds its own copy of the
 * list, filled at construction and replaced as a whole whenever the session signals a changed
 * group node; rows are answered from that copy.
 */
#include "core/store_list_model.h"

#include "core/app_manager.h"
#include "core/pinyin.h"

namespace kx::app {

KXStoreListModel::KXStoreListModel(KXAppManager& session, QObject* parent)
    : QAbstractListModel(parent), session_(&session) {
    connect(&session, &KXAppManager::groupNodeChanged, this, &KXStoreListModel::reload);
    stores_ = session.groupNode()->storesList();
}

void KXStoreListModel::reload() {
    // The list must change between the begin and end calls, so that views drop their old indexes.
    beginResetModel();
    stores_ = session_ ? session_->groupNode()->storesList() : decltype(stores_){};
    endResetModel();
}

int KXStoreListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(stores_.size());
}

std::shared_ptr<KXGroupNode> KXStoreListModel::store(int row) const {
    return row >= 0 && row < stores_.size() ? stores_.at(row) : nullptr;
}

QVariant KXStoreListModel::data(const QModelIndex& index, int role) const {
    const std::shared_ptr<KXGroupNode> node = index.isValid() ? store(index.row()) : nullptr;
    if (!node) return {};
    switch (role) {
        case Qt::DisplayRole:
            return node->groupName;
        case groupIdRole:
            return node->groupId;
        case sectionKeyRole: {
            // The section is the first letter of the converted name, so "beijing" gives "B"; a key
            // outside the known sections goes under "#".
            const QString key =
                KXPinyin().convertHanziToEnString(node->groupName).left(1).toUpper();
            return KXGroupNode::sectionKeys().contains(key) ? key : QStringLiteral("#");
        }
        case deviceCountRole:
            return int(node->storeDevicesArray.size());
        default:
            return {};
    }
}

QHash<int, QByteArray> KXStoreListModel::roleNames() const {
    // Starting from the base names keeps Qt's standard roles, such as "display", available.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(groupIdRole, "groupId");
    names.insert(sectionKeyRole, "sectionKey");
    names.insert(deviceCountRole, "deviceCount");
    return names;
}

}  // namespace kx::app
