#pragma once
// The contact list's rows, as the kit's user list holds them: the first section is four fixed
// rows (applications, groups, chat rooms, robots), then the user sections are one section per
// initial with a user row per contact, sorted by the pinyin initial of the chat account name. A
// name without an initial (empty, or starting with no letter) falls under "#". The account itself
// is no contact of its own: it is in no section and not searched, also where the server's list
// names it. Blocked contacts are in no section, after a reload from the service's cache as after
// a refresh from the server; the search still sees every contact the last refresh fetched. A row
// shows the contact's display name when the owner says how to find it.
#include <QStringList>
#include <functional>
#include <vector>

#include "chatkit/vesk_users_list_model.h"
#include "core/im_chat_manager.h"

namespace kx::app {

class ContactListModel : public VeskUsersListModel, public ImChatManagerDelegate {
    Q_OBJECT
public:
    enum Role {
        PictureRole = VeskUsersListModel::UsernameRole + 1,
        BadgeRole,
        FixedRowRole,
    };
    static constexpr int kFixedSection = kFirstSection;
    static constexpr int kFixedRows = 4;
    enum FixedRow { applyRow = 0, groupRow = 1, chatroomRow = 2, robotRow = 3 };
    // The display name of a chat account name (empty: the name itself is shown).
    using DisplayName = std::function<QString(const QString& username)>;

    explicit ContactListModel(ImChatManager& chat, QObject* parent = nullptr);
    ~ContactListModel() override;

    // How rows find the names they show; applies from the next rebuild.
    void setDisplayName(DisplayName displayName) { displayName_ = std::move(displayName); }

    // From the service's cached contacts.
    void reloadDataSource();
    // From the server; `refreshFinished` follows either way, `hint` on a failure.
    void refresh();
    void setUnapplyCount(qint64 count);
    qint64 unapplyCount() const { return unapplyCount_; }

    const std::vector<ImBuddy>& contactsSource() const { return contactsSource_; }
    // The contact of a row of a contact section, else none.
    QString usernameAt(const QModelIndex& index) const;
    QModelIndex indexOfContact(int section, int row) const;

    // Why the row cannot be chatted with ("friend.notChatSelf"), or empty.
    QString chatRefusal(const QModelIndex& index) const;
    // Deletes the contact on the server, then its conversation and its row (the section stays,
    // empty, until the next rebuild). Oneself: `alert("friend.notDeleteSelf")`.
    void deleteContact(const QModelIndex& index);
    // Blocks what the contact sends; the list changes when the service reports the block list.
    // Oneself: nothing.
    void blockContact(const QModelIndex& index);

    QVariant data(const QModelIndex& index, int role) const override;

    void didUpdateBlockedList(const QStringList& blocked) override;

signals:
    void hint(const QString& text);
    void alert(const QString& key);
    // The server refused the delete: the screen shows "deleteFailed" with the description.
    void deleteFailed(const QString& description);
    void refreshFinished();

protected:
    QVariant firstSectionData(int row, int role) const override;

private:
    QString me() const;
    void sortDataArray(const std::vector<ImBuddy>& contacts);

    ImChatManager& chat_;
    DisplayName displayName_;
    std::vector<ImBuddy> contactsSource_;
    qint64 unapplyCount_ = 0;
};

}  // namespace kx::app
