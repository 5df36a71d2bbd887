/*
 * Flat, read-only list model over a set of chat groups that is replaced as a whole. Null groups
 * are dropped on the way in, so every row has a group behind it and the data lookup can
 * dereference it directly.
 */
#include "chat/vk_group_list_model.h"

namespace kx::app {

VKGroupListModel::VKGroupListModel(QObject* parent) : QAbstractListModel(parent) {}

void VKGroupListModel::setGroups(std::vector<std::shared_ptr<ImGroup>> groups) {
    beginResetModel();
    groups_.clear();
    for (auto& g : groups)
        if (g) groups_.push_back(std::move(g));
    endResetModel();
}

// Gives null for a row out of range, so callers can pass an unchecked row.
std::shared_ptr<ImGroup> VKGroupListModel::groupAt(int row) const {
    return row >= 0 && row < int(groups_.size()) ? groups_[std::size_t(row)] : nullptr;
}

QString VKGroupListModel::titleOf(const ImGroup& group) {
    // A group without a subject is shown by its id, so its row is not blank.
    return group.groupSubject.isEmpty() ? group.groupId : group.groupSubject;
}

int VKGroupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(groups_.size());
}

QVariant VKGroupListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ImGroup& g = *groups_[std::size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return titleOf(g);
        case GroupIdRole:
            return g.groupId;
        case IsPublicRole:
            return g.isPublic;
        case SubjectRole:
            // The raw subject, possibly empty, unlike the display text with its fallback.
            return g.groupSubject;
        default:
            return {};
    }
}

QHash<int, QByteArray> VKGroupListModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert(GroupIdRole, "groupId");
    names.insert(IsPublicRole, "isPublic");
    names.insert(SubjectRole, "subject");
    return names;
}

}  // namespace kx::app
