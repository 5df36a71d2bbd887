#pragma once
// The contact list's table: section 0 holds four fixed rows (applications, groups, chat rooms,
// robots), then one section per initial with the account's contacts (the account itself last
// among them), sorted by the pinyin initial of the chat account name. A name without an initial
// (empty, or starting with no letter) falls under "#". Blocked contacts are in no section, after
// a reload from the service's cache as after a refresh from the server; the search still sees
// every contact the last refresh fetched. Each section is a top-level row, its rows are its
// children.
#include <QAbstractItemModel>
#include <QStringList>
#include <vector>

#include "core/im_chat_manager.h"

namespace kx::app {

class ContactListModel : public QAbstractItemModel, public ImChatManagerDelegate {
    Q_OBJECT
public:
    enum Role {
        UsernameRole = Qt::UserRole + 1,
        PictureRole,
        BadgeRole,
        FixedRowRole,
    };
    static constexpr int kFixedSection = 0;
    static constexpr int kFixedRows = 4;
    enum FixedRow { applyRow = 0, groupRow = 1, chatroomRow = 2, robotRow = 3 };

    explicit ContactListModel(ImChatManager& chat, QObject* parent = nullptr);
    ~ContactListModel() override;

    // From the service's cached contacts.
    void reloadDataSource();
    // From the server; `refreshFinished` follows either way, `hint` on a failure.
    void refresh();
    void setUnapplyCount(qint64 count);
    qint64 unapplyCount() const { return unapplyCount_; }

    const std::vector<ImBuddy>& contactsSource() const { return contactsSource_; }
    const QStringList& sectionTitles() const { return sectionTitles_; }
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

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void didUpdateBlockedList(const QStringList& blocked) override;

signals:
    void hint(const QString& text);
    void alert(const QString& key);
    // The server refused the delete: the screen shows "deleteFailed" with the description.
    void deleteFailed(const QString& description);
    void refreshFinished();

private:
    QString me() const;
    void sortDataArray(const std::vector<ImBuddy>& contacts);

    ImChatManager& chat_;
    std::vector<ImBuddy> contactsSource_;
    std::vector<std::vector<ImBuddy>> sections_;  // contact sections, beside sectionTitles_
    QStringList sectionTitles_;
    qint64 unapplyCount_ = 0;
};

}  // namespace kx::app
