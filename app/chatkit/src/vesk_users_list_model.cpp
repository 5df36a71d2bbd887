#include "chatkit/vesk_users_list_model.h"

#include <algorithm>

namespace kx::app {

namespace {
// Internal ids: the sections carry 0, a row its section + 1.
constexpr quintptr kUsersListSectionId = 0;
constexpr int kUsersListSectionCount = 2;
}  // namespace

VeskUsersListModel::VeskUsersListModel(QObject* parent) : QAbstractItemModel(parent) {}

void VeskUsersListModel::reload(const QList<std::shared_ptr<KXUserInfo>>& contacts,
                                int firstSectionRows) {
    beginResetModel();
    users_.clear();
    users_.reserve(size_t(contacts.size()));
    for (auto it = contacts.crbegin(); it != contacts.crend(); ++it) {
        const std::shared_ptr<KXUserInfo>& contact = *it;
        ImBuddy buddy;
        if (contact) buddy.username = contact->imUser;
        auto model = std::make_shared<VeskUserModel>(buddy);
        // The rows show the names the contact search finds: the display names.
        if (contact && !contact->nickName.isEmpty()) model->setNickname(contact->nickName);
        if (contact) model->setAvatarURLPath(contact->avatar);
        users_.push_back(std::move(model));
    }
    firstSectionRows_ = std::max(0, firstSectionRows);
    endResetModel();
}

void VeskUsersListModel::setFirstSectionRowCount(int rows) {
    rows = std::max(0, rows);
    if (rows == firstSectionRows_) return;
    beginResetModel();
    firstSectionRows_ = rows;
    endResetModel();
}

std::shared_ptr<IUserModel> VeskUsersListModel::userModelAt(int row) const {
    if (row < 0 || size_t(row) >= users_.size()) return nullptr;
    return users_[size_t(row)];
}

QModelIndex VeskUsersListModel::rowIndex(int section, int row) const {
    return index(row, 0, index(section, 0));
}

QModelIndex VeskUsersListModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, kUsersListSectionId);
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex VeskUsersListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kUsersListSectionId) return {};
    return createIndex(int(child.internalId() - 1), 0, kUsersListSectionId);
}

int VeskUsersListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return kUsersListSectionCount;
    if (parent.column() != 0 || parent.internalId() != kUsersListSectionId) return 0;
    return parent.row() == kFirstSection ? firstSectionRows_ : int(users_.size());
}

int VeskUsersListModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant VeskUsersListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (index.internalId() == kUsersListSectionId) return {};
    if (index.parent().row() != kUsersSection) return {};
    const std::shared_ptr<IUserModel>& user = users_[size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return user->nickname().isEmpty() ? user->buddy().username : user->nickname();
        case UsernameRole:
            return user->buddy().username;
        default:
            return {};
    }
}

}  // namespace kx::app
