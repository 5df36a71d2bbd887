#pragma once
// A list in sections as a two-level item model: the sections at the top (internal id 0), their
// rows below (internal id: the section's number plus one). The subclass says how many sections
// and rows it shows now (its search or filter may show another list than its whole one).
#include <QAbstractItemModel>

namespace kx::app {

class KXSectionsTreeModel : public QAbstractItemModel {
public:
    using QAbstractItemModel::QAbstractItemModel;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;

protected:
    virtual int shownSectionCount() const = 0;
    virtual int shownRowCount(int section) const = 0;
};

}  // namespace kx::app
