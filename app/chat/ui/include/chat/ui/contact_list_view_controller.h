#pragma once
// The account's chat contacts: four fixed rows (applications with the count of those waiting,
// groups, chat rooms, robots), then one section per initial; blocked contacts are in no section.
// A search above the table finds contacts by display name; a pull-down fetches the contacts from
// the server; a row swiped away removes the contact there, a long press offers to block it.
// Chatting with, deleting or blocking oneself is refused.
#include <QPointer>
#include <QStandardItemModel>

#include "chat/contact_list_model.h"
#include "chatkit/ui/vesk_users_list_view_controller.h"
#include "core/app_context.h"

namespace kx::app {

class GroupListViewController;
class VKSearchBar;
class VKSearchDisplayController;

// The kit's user list with the contacts in its rows: its first section holds the four fixed
// rows, its user sections one section per initial.
class ContactListViewController : public VeskUsersListViewController {
    Q_OBJECT
public:
    explicit ContactListViewController(const KXAppContext& context, QWidget* parent = nullptr);

    // The list's rows (its data array), made when the screen loads on the chat service it talks
    // to then (the context's unless another was set before).
    ContactListModel* contacts() const { return contacts_; }
    VKSearchBar* searchBar() const { return searchBar_; }
    VKSearchDisplayController* searchController() const { return search_; }
    qint64 unapplyCount() const;

    // What a tap on a row does (by the contacts model's index).
    void selectRow(const QModelIndex& index);
    // The block offer of a contact row; oneself and the fixed rows have none.
    void cellLongPressAtIndexPath(const QModelIndex& index);
    // The number of waiting applications from the application store.
    void reloadApplyView();

signals:
    // A refusal shown as an alert ("friend.notChatSelf", "friend.notDeleteSelf").
    void refused(const QString& key);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void tableViewDidTriggerHeaderRefresh() override;

private:
    platform::TableViewCell* fixedRowCell(platform::TableView& table, platform::IndexPath path);
    void openChat(const QString& username, const QString& title);
    void pushScene(const QString& scene);
    void rebuildSearchSource();
    void showRefusal(const QString& key);

    KXAppContext context_;
    QPointer<ContactListModel> contacts_;
    QStandardItemModel searchSource_;  // every contact: display name, user name
    VKSearchBar* searchBar_ = nullptr;
    VKSearchDisplayController* search_ = nullptr;
    QPointer<GroupListViewController> groupController_;
};

}  // namespace kx::app
