/*
 * List model for picking contacts, where some accounts can be locked as already selected. Choices
 * are held as row numbers in the order they were made, locks as account names, so locks survive a
 * new contact list while choices do not. Every change of a choice goes through one setter, which
 * refuses locked rows and announces the change to views and listeners.
 */
#include "chat/vk_contact_choice_model.h"

#include "chat/vk_indexed_collation.h"

namespace kx::app {

VKContactChoiceModel::VKContactChoiceModel(QObject* parent) : QAbstractListModel(parent) {}

void VKContactChoiceModel::setContacts(const QList<std::shared_ptr<KXUserInfo>>& contacts) {
    beginResetModel();
    contacts_.clear();
    // Null entries are dropped here, which lets the other methods dereference any row without a
    // check.
    for (const auto& c : contacts)
        if (c) contacts_ << c;
    // Choices are row numbers and would point at other people in the new list.
    chosen_.clear();
    endResetModel();
    emit selectionChanged();
}

void VKContactChoiceModel::setLocked(const QList<std::shared_ptr<KXUserInfo>>& members) {
    beginResetModel();
    lockedAccounts_.clear();
    for (const auto& m : members)
        if (m && !m->imUser.isEmpty() && !lockedAccounts_.contains(m->imUser))
            lockedAccounts_ << m->imUser;
    endResetModel();
    emit selectionChanged();
}

// Gives the first matching row, or -1 when the account is not among the contacts.
int VKContactChoiceModel::rowOfAccount(const QString& account) const {
    for (int r = 0; r < contacts_.size(); ++r)
        if (contacts_[r]->imUser == account) return r;
    return -1;
}

// A contact without an account name is never locked, and a row out of range counts as unlocked.
bool VKContactChoiceModel::isLocked(int row) const {
    return row >= 0 && row < contacts_.size() && !contacts_[row]->imUser.isEmpty() &&
           lockedAccounts_.contains(contacts_[row]->imUser);
}

bool VKContactChoiceModel::isChosen(int row) const {
    return isLocked(row) || chosen_.contains(row);
}

bool VKContactChoiceModel::setChosen(int row, bool chosen) {
    // Setting the state a row already has returns false and emits nothing.
    if (row < 0 || row >= contacts_.size() || isLocked(row) || chosen_.contains(row) == chosen)
        return false;
    if (chosen)
        chosen_ << row;
    else
        chosen_.removeAll(row);
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {ChosenRole});
    emit selectionChanged();
    return true;
}

bool VKContactChoiceModel::toggle(int row) {
    // A locked row reads as chosen, so this asks to unchoose it, and the setter refuses.
    return setChosen(row, !isChosen(row));
}

std::shared_ptr<KXUserInfo> VKContactChoiceModel::userAt(int row) const {
    return row >= 0 && row < contacts_.size() ? contacts_[row] : nullptr;
}

// Locked contacts come first, in the order they were locked, then the chosen ones in order of
// choice. A locked account that is not in the list is left out.
QList<std::shared_ptr<KXUserInfo>> VKContactChoiceModel::selectedContacts() const {
    QList<std::shared_ptr<KXUserInfo>> out;
    for (const QString& account : lockedAccounts_)
        if (const int row = rowOfAccount(account); row >= 0) out << contacts_[row];
    return out + chosenContacts();
}

QList<std::shared_ptr<KXUserInfo>> VKContactChoiceModel::chosenContacts() const {
    QList<std::shared_ptr<KXUserInfo>> out;
    // The rows are valid without a check: the setter admits only existing rows, and a new list
    // clears them.
    for (int row : chosen_) out << contacts_[row];
    return out;
}

int VKContactChoiceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(contacts_.size());
}

QVariant VKContactChoiceModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const KXUserInfo& user = *contacts_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return user.nickName;
        case UserRole:
            return QVariant::fromValue(contacts_[index.row()]);
        case AccountRole:
            return user.imUser;
        case AvatarRole:
            return user.avatar;
        case SectionTitleRole:
            return VKIndexedCollation::sectionTitleForString(user.nickName);
        case ChosenRole:
            // True for locked rows as well; a view that must tell them apart reads LockedRole.
            return isChosen(index.row());
        case LockedRole:
            return isLocked(index.row());
        default:
            return {};
    }
}

QHash<int, QByteArray> VKContactChoiceModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert(UserRole, "user");
    names.insert(AccountRole, "account");
    names.insert(AvatarRole, "avatar");
    names.insert(SectionTitleRole, "sectionTitle");
    names.insert(ChosenRole, "chosen");
    names.insert(LockedRole, "locked");
    return names;
}

}  // namespace kx::app
