#pragma once
// The account's chat contacts: four fixed rows (applications with the count of those waiting,
// groups, chat rooms, robots), then one section per initial; blocked contacts are in no section.
// A search above the table finds contacts by display name; a pull-down fetches the contacts from
// the server; a row swiped away removes the contact there, a long press offers to block it.
// Chatting with, deleting or blocking oneself is refused.
#include <QPointer>
#include <QStandardItemModel>
#include <memory>

#include "chat/contact_list_model.h"
#include "chatkit/ui/vesk_refresh_table_view_controller.h"
#include "core/app_context.h"

namespace kx::app {

class GroupListViewController;
class VKSearchBar;
class VKSearchDisplayController;

class ContactListViewController : public VeskRefreshTableViewController {
    Q_OBJECT
public:
    explicit ContactListViewController(const KXAppContext& context, QWidget* parent = nullptr);

    // The chat service the screen talks to: the context's unless set before the screen loads.
    void setChatManager(ImChatManager& chat) { chat_ = &chat; }
    // Made when the screen loads.
    ContactListModel* contacts() const { return contacts_.get(); }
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
    void openChat(const QString& username, const QString& title);
    void pushScene(const QString& scene);
    void rebuildSearchSource();
    void showRefusal(const QString& key);

    KXAppContext context_;
    ImChatManager* chat_;
    std::unique_ptr<ContactListModel> contacts_;
    QStandardItemModel searchSource_;  // every contact: display name, user name
    VKSearchBar* searchBar_ = nullptr;
    VKSearchDisplayController* search_ = nullptr;
    QPointer<GroupListViewController> groupController_;
};

}  // namespace kx::app
