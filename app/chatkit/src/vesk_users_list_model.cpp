/*
 * Presents users to Qt item views as a two-level tree: sections at the top, rows beneath them. The
 * section kFirstSection has only a row count here, and its contents come from firstSectionData,
 * while the sections from kUsersSection on are backed by sections_. Changes to the row counts are
 * wrapped in model resets or row removal signals, so views never hold stale indexes. Lookups from
 * outside go through userModelAt, which checks its ranges.
 */
#include "chatkit/vesk_users_list_model.h"

#include <algorithm>

#include "platform/table_roles.h"

namespace kx::app {

namespace {
// Internal ids: the sections carry 0, a row its section + 1.
constexpr quintptr kUsersListSectionId = 0;
}  // namespace

VeskUsersListModel::VeskUsersListModel(QObject* parent)
    : QAbstractItemModel(parent), sections_(1) {}

// Replaces all user sections with a single untitled one, listing the contacts in reverse: A, B, C
// become rows C, B, A. A null contact still gets a row, with an empty buddy, so row numbers keep
// matching the contact list.
void VeskUsersListModel::reload(const QList<std::shared_ptr<KXUserInfo>>& contacts,
                                int firstSectionRows) {
    UserRows users;
    users.reserve(size_t(contacts.size()));
    for (auto it = contacts.crbegin(); it != contacts.crend(); ++it) {
        const std::shared_ptr<KXUserInfo>& contact = *it;
        ImBuddy buddy;
        if (contact) buddy.username = contact->imUser;
        auto model = std::make_shared<VeskUserModel>(buddy);
        // The rows show the names the contact search finds: the display names.
        if (contact && !contact->nickName.isEmpty()) model->setNickname(contact->nickName);
        if (contact) model->setAvatarURLPath(contact->avatar);
        users.push_back(std::move(model));
    }
    // The new rows are complete before the reset begins, so views see the old content or the new,
    // nothing between.
    beginResetModel();
    sections_.assign(1, UserSection{QString(), std::move(users)});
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

// The number of sections follows rows, not titles: three row lists with two titles give a third
// section with an empty title, and surplus titles are ignored. The first section's row count stays
// as it was.
void VeskUsersListModel::setUserSections(const QStringList& titles, std::vector<UserRows> rows) {
    beginResetModel();
    sections_.clear();
    sections_.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        sections_.push_back(
            {i < size_t(titles.size()) ? titles.at(int(i)) : QString(), std::move(rows[i])});
    endResetModel();
}

QStringList VeskUsersListModel::sectionTitles() const {
    QStringList titles;
    titles.reserve(int(sections_.size()));
    for (const UserSection& section : sections_) titles << section.title;
    return titles;
}

// Gives the first user section only. The static empty list lets a reference be returned even when
// there are no sections.
const VeskUsersListModel::UserRows& VeskUsersListModel::userModels() const {
    static const UserRows kNoUserRows;
    return sections_.empty() ? kNoUserRows : sections_.front().rows;
}

std::shared_ptr<IUserModel> VeskUsersListModel::userModelAt(int row) const {
    return userModelAt(kUsersSection, row);
}

// Out-of-range sections and rows give null, as does kFirstSection, whose rows have no user model.
std::shared_ptr<IUserModel> VeskUsersListModel::userModelAt(int section, int row) const {
    if (section < kUsersSection || section - kUsersSection >= int(sections_.size())) return nullptr;
    const UserRows& rows = sections_[size_t(section - kUsersSection)].rows;
    if (row < 0 || size_t(row) >= rows.size()) return nullptr;
    return rows[size_t(row)];
}

// The lookup doubles as the range check for the subscript below. A section that loses its last row
// stays, so later section numbers do not shift.
bool VeskUsersListModel::removeUserRow(int section, int row) {
    if (!userModelAt(section, row)) return false;
    UserRows& rows = sections_[size_t(section - kUsersSection)].rows;
    beginRemoveRows(index(section, 0), row, row);
    rows.erase(rows.begin() + row);
    endRemoveRows();
    return true;
}

QModelIndex VeskUsersListModel::rowIndex(int section, int row) const {
    return index(row, 0, index(section, 0));
}

QModelIndex VeskUsersListModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, kUsersListSectionId);
    // Adding 1 keeps a row's id apart from the sections' 0: a row in section 0 carries 1, one in
    // section 2 carries 3. parent() subtracts it again.
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex VeskUsersListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kUsersListSectionId) return {};
    return createIndex(int(child.internalId() - 1), 0, kUsersListSectionId);
}

int VeskUsersListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return kUsersSection + int(sections_.size());
    // Only column 0 of a section has children; user rows are leaves, which ends the tree at two
    // levels.
    if (parent.column() != 0 || parent.internalId() != kUsersListSectionId) return 0;
    if (parent.row() == kFirstSection) return firstSectionRows_;
    return int(sections_[size_t(parent.row() - kUsersSection)].rows.size());
}

int VeskUsersListModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant VeskUsersListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes of another model or outside the current rows, which the unchecked sections_
    // subscript below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (index.internalId() == kUsersListSectionId) {
        // A section names itself by its title.
        if (role != Qt::DisplayRole || index.row() == kFirstSection) return {};
        return sections_[size_t(index.row() - kUsersSection)].title;
    }
    const int section = index.parent().row();
    if (section == kFirstSection) {
        // The owner's rows (ways into other lists) are never edited away, unless it says so.
        const QVariant value = firstSectionData(index.row(), role);
        if (role == platform::TableRole::CanEdit && !value.isValid()) return false;
        return value;
    }
    const std::shared_ptr<IUserModel> user = userModelAt(section, index.row());
    if (!user) return {};
    switch (role) {
        case Qt::DisplayRole:
            return user->nickname().isEmpty() ? user->buddy().username : user->nickname();
        case UsernameRole:
            return user->buddy().username;
        default:
            return {};
    }
}

QVariant VeskUsersListModel::firstSectionData(int, int) const {
    return {};
}

// For an owner whose firstSectionData would now answer differently; rows outside the current count
// are ignored.
void VeskUsersListModel::firstSectionRowChanged(int row) {
    if (row < 0 || row >= firstSectionRows_) return;
    const QModelIndex changed = rowIndex(kFirstSection, row);
    emit dataChanged(changed, changed);
}

}  // namespace kx::app
