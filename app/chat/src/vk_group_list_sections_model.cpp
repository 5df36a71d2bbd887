/*
 * Two-level model with two sections: one holds a single "create" row, the other the groups. The
 * tree is encoded in the index's internal id alone, so no node objects are needed; parent and
 * child lookups and the data method all depend on that encoding. Setting the groups resets the
 * model, and null entries are dropped so each group row can be dereferenced.
 */
#include "chat/vk_group_list_sections_model.h"

#include "chat/vk_group_list_model.h"

namespace kx::app {

// Sections have the internal id 0; a row of section s has s + 1.
VKGroupListSectionsModel::VKGroupListSectionsModel(QObject* parent) : QAbstractItemModel(parent) {}

void VKGroupListSectionsModel::setGroups(std::vector<std::shared_ptr<ImGroup>> groups) {
    beginResetModel();
    groups_.clear();
    for (auto& g : groups)
        if (g) groups_.push_back(std::move(g));
    endResetModel();
}

std::shared_ptr<ImGroup> VKGroupListSectionsModel::groupAt(const QModelIndex& index) const {
    // Section headings, the create row and indexes of another model all give null.
    if (!index.isValid() || index.model() != this || index.internalId() != kGroupSection + 1)
        return nullptr;
    return index.row() < int(groups_.size()) ? groups_[std::size_t(index.row())] : nullptr;
}

QModelIndex VKGroupListSectionsModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, quintptr(0));
    // The section's row plus one keeps its children apart from id 0: a child of section row 1 gets
    // id 2, and parent() subtracts one to return to row 1.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex VKGroupListSectionsModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(int(child.internalId()) - 1, 0, quintptr(0));
}

int VKGroupListSectionsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return 2;
    // Rows inside a section have no children, which ends the tree at two levels.
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    return parent.row() == kCreateSection ? 1 : int(groups_.size());
}

int VKGroupListSectionsModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant VKGroupListSectionsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (index.internalId() == 0) return role == Qt::DisplayRole ? QString() : QVariant();
    if (index.internalId() == kCreateSection + 1)
        return role == IsCreateRowRole ? QVariant(true) : QVariant();
    // The range check above and the two id checks leave only group rows here, so the row is a
    // valid position in the list.
    const ImGroup& g = *groups_[std::size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return VKGroupListModel::titleOf(g);
        case GroupIdRole:
            return g.groupId;
        case IsPublicRole:
            return g.isPublic;
        case IsCreateRowRole:
            return false;
        default:
            return {};
    }
}

}  // namespace kx::app
