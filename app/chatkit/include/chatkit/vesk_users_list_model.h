#pragma once
// The rows of the kit's user list as a sectioned Qt item model: two top-level rows are the two
// sections, their children the rows. The first section holds as many rows as its owner says (the
// owner draws them); the second one `IUserModel` per contact of the address book, the last contact
// first. Each contact gets a row, also one without a chat account name; the row is named by the
// contact's display name and avatar when the address book has them.
#include <QAbstractItemModel>
#include <QList>
#include <memory>
#include <vector>

#include "chatkit/vesk_user_model.h"
#include "core/user_info.h"

namespace kx::app {

class VeskUsersListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kFirstSection = 0;
    static constexpr int kUsersSection = 1;
    enum Role {
        // The contact's chat account name (user rows).
        UsernameRole = Qt::UserRole + 1,
    };

    explicit VeskUsersListModel(QObject* parent = nullptr);

    // Makes the rows again from `contacts` (walked from the last to the first), with
    // `firstSectionRows` rows in the first section.
    void reload(const QList<std::shared_ptr<KXUserInfo>>& contacts, int firstSectionRows);
    void setFirstSectionRowCount(int rows);
    int firstSectionRowCount() const { return firstSectionRows_; }

    const std::vector<std::shared_ptr<IUserModel>>& userModels() const { return users_; }
    // The user row's model; null outside the rows.
    std::shared_ptr<IUserModel> userModelAt(int row) const;
    // A row of a section (invalid outside them).
    QModelIndex rowIndex(int section, int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::shared_ptr<IUserModel>> users_;
    int firstSectionRows_ = 0;
};

}  // namespace kx::app
