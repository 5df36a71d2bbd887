#pragma once
// The group list's two sections for a table: the first holds one row, the creation of a group;
// the second one row per group of the account (its subject, or its id when the subject is
// empty). Each section is a top-level row, its rows are its children. The groups are replaced
// whole.
#include <QAbstractItemModel>
#include <memory>
#include <vector>

#include "core/im_message.h"

namespace kx::app {

class VKGroupListSectionsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { GroupIdRole = Qt::UserRole + 1, IsPublicRole, IsCreateRowRole };
    static constexpr int kCreateSection = 0;
    static constexpr int kGroupSection = 1;

    explicit VKGroupListSectionsModel(QObject* parent = nullptr);

    void setGroups(std::vector<std::shared_ptr<ImGroup>> groups);
    const std::vector<std::shared_ptr<ImGroup>>& groups() const { return groups_; }
    // The group of a row of the second section, else null.
    std::shared_ptr<ImGroup> groupAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::shared_ptr<ImGroup>> groups_;
};

}  // namespace kx::app
