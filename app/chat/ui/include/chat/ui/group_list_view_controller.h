#pragma once
// The account's chat groups: a first section with the row that creates a group, then one row per
// group (its subject, or its id when the subject is empty), a search over the subjects as the
// user types, and a pull-down refresh. A tap opens the group's chat. The list follows the chat
// service's group events also while the screen is not shown; openers keep one instance and call
// `reloadDataSource()` on each visit.
#include "chat/vk_group_list_model.h"
#include "chat/vk_group_list_sections_model.h"
#include "core/app_context.h"
#include "core/im_chat_manager.h"
#include "platform/screen.h"
#include "platform/table_view.h"

namespace platform {
class RefreshControl;
}

namespace kx::app {

class VKSearchBar;
class VKSearchDisplayController;

class GroupListViewController : public platform::Screen, public ImChatManagerDelegate {
    Q_OBJECT
public:
    explicit GroupListViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~GroupListViewController() override;

    platform::TableView* tableView() const { return table_; }
    VKGroupListSectionsModel& dataSource() { return sections_; }
    VKSearchBar* searchBar() const { return searchBar_; }
    VKSearchDisplayController* searchController() const { return search_; }
    platform::RefreshControl* refreshHeader() const { return refresh_; }

    void createGroup();
    // Opens the group's chat (the chat screen by its scene id).
    void openGroupChat(const std::shared_ptr<ImGroup>& group);

    // The chat service the screen talks to: the context's unless set (before the screen
    // loads); screens it opens get the same.
    void setChatManager(ImChatManager& chat);

public slots:
    // Empties the list and fills it again from the chat service.
    void reloadDataSource();

signals:
    void groupChatOpened(const QString& groupId);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

    void didUpdateGroupList(const std::vector<std::shared_ptr<ImGroup>>& groups,
                            const std::optional<ImError>& error) override;
    void groupDidUpdateInfo(const std::shared_ptr<ImGroup>& group,
                            const std::optional<ImError>& error) override;

private:
    void showGroups(const std::vector<std::shared_ptr<ImGroup>>& groups);
    void refresh();

    KXAppContext context_;
    ImChatManager* chat_;
    VKGroupListSectionsModel sections_;
    VKGroupListModel searchable_;
    platform::TableView* table_ = nullptr;
    VKSearchBar* searchBar_ = nullptr;
    VKSearchDisplayController* search_ = nullptr;
    platform::RefreshControl* refresh_ = nullptr;
};

}  // namespace kx::app
