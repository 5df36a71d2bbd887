/*
 * Serves a two-level tree of sections and rows, sized by shownSectionCount() and shownRowCount().
 * A section's index carries internal id 0 and a row's index its section number plus one, so
 * parent() can rebuild the section from the id without any node objects.
 */
#include "video/sections_tree_model.h"

namespace kx::app {

QModelIndex KXSectionsTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const int sections = shownSectionCount();
    if (!parent.isValid()) return row < sections ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || parent.row() >= sections) return {};
    if (row >= shownRowCount(parent.row())) return {};
    // Row 4 of section 2 gets id 3, and parent() turns 3 back into section 2.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex KXSectionsTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int KXSectionsTreeModel::rowCount(const QModelIndex& parent) const {
    const int sections = shownSectionCount();
    if (!parent.isValid()) return sections;
    if (parent.internalId() != 0 || parent.row() >= sections) return 0;
    return shownRowCount(parent.row());
}

int KXSectionsTreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.internalId() != 0 ? 0 : 1;
}

}  // namespace kx::app
