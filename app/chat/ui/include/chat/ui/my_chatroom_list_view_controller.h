#pragma once
// The chat rooms the signed-in account joined before, by name regardless of case, with a search
// by name; the first row opens the list of every room. Deleting a row forgets the room here only.
#include <memory>

#include "chat/chatroom_models.h"
#include "core/app_context.h"
#include "platform/screen.h"
#include "platform/table_view.h"

namespace platform {
class RefreshControl;
}

namespace kx::app {

class VKSearchBar;
class VKSearchDisplayController;

// The table's two sections: the entry row, then the remembered rooms.
class MyChatroomSectionsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { IsEntryRole = Qt::UserRole + 100 };
    explicit MyChatroomSectionsModel(MyChatroomListModel& rooms, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    MyChatroomListModel& rooms_;
};

class MyChatroomListViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit MyChatroomListViewController(const KXAppContext& context, QWidget* parent = nullptr);

    void setChatManager(ImChatManager& chat) { chat_ = &chat; }
    // Made when the screen loads.
    MyChatroomListModel* dataSource() const { return rooms_.get(); }
    platform::TableView* tableView() const { return table_; }
    VKSearchBar* searchBar() const { return searchBar_; }
    VKSearchDisplayController* searchController() const { return search_; }

    // Pushes the list of every room.
    void showChatroomList();
    void openChat(const MyChatroom& room);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KXAppContext context_;
    ImChatManager* chat_;
    std::unique_ptr<MyChatroomListModel> rooms_;
    std::unique_ptr<MyChatroomSectionsModel> sections_;
    platform::TableView* table_ = nullptr;
    VKSearchBar* searchBar_ = nullptr;
    VKSearchDisplayController* search_ = nullptr;
    platform::RefreshControl* refresh_ = nullptr;
};

}  // namespace kx::app
