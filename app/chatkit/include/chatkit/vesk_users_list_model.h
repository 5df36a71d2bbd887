#pragma once
// The rows of the kit's user list as a sectioned Qt item model: each top-level row is a section,
// its children the rows. The first section holds as many rows as its owner says (the owner draws
// them; a subclass may give their data); they are kept out of editing (no delete button) unless
// the subclass's data says otherwise. The sections after it are the list's user sections, the
// data array of the list: one `IUserModel` per row, each section with a title (empty for the plain
// list). The plain list has one user section: one row per contact of the address book, the last
// contact first; each contact gets a row, also one without a chat account name, named by the
// contact's display name and avatar when the address book has them. A subclass (the contact list)
// puts sections of its own there instead.
#include <QAbstractItemModel>
#include <QList>
#include <QStringList>
#include <memory>
#include <vector>

#include "chatkit/vesk_user_model.h"
#include "core/user_info.h"

namespace kx::app {

class VeskUsersListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using UserRows = std::vector<std::shared_ptr<IUserModel>>;
    static constexpr int kFirstSection = 0;
    // The first user section; the plain list has no other.
    static constexpr int kUsersSection = 1;
    enum Role {
        // The contact's chat account name (user rows).
        UsernameRole = Qt::UserRole + 1,
    };

    explicit VeskUsersListModel(QObject* parent = nullptr);

    // Makes the rows again from `contacts` (walked from the last to the first), as one untitled
    // user section, with `firstSectionRows` rows in the first section.
    void reload(const QList<std::shared_ptr<KXUserInfo>>& contacts, int firstSectionRows);
    void setFirstSectionRowCount(int rows);
    int firstSectionRowCount() const { return firstSectionRows_; }

    // Replaces the user sections: `rows[i]` under `titles[i]` becomes section i + 1 (a missing
    // title is empty). No section at all leaves only the first one.
    void setUserSections(const QStringList& titles, std::vector<UserRows> rows);
    int userSectionCount() const { return int(sections_.size()); }
    // The titles of the user sections, in section order.
    QStringList sectionTitles() const;

    // The rows of the first user section (none when there is no user section).
    const UserRows& userModels() const;
    // The model of a row of the first user section; null outside the rows.
    std::shared_ptr<IUserModel> userModelAt(int row) const;
    // The model of a row of any section; null outside the user rows.
    std::shared_ptr<IUserModel> userModelAt(int section, int row) const;
    // Takes a row out of a user section; the section stays, also when it is left empty.
    bool removeUserRow(int section, int row);
    // A row of a section (invalid outside them).
    QModelIndex rowIndex(int section, int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

protected:
    // The data of a row of the first section; none here.
    virtual QVariant firstSectionData(int row, int role) const;
    // Tells the views that a row of the first section shows something else now.
    void firstSectionRowChanged(int row);

private:
    struct UserSection {
        QString title;
        UserRows rows;
    };
    std::vector<UserSection> sections_;
    int firstSectionRows_ = 0;
};

}  // namespace kx::app
