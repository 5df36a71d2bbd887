#pragma once
// The chat-room screens: every room of the service with a search by subject (a tap opens the
// room's chat), and one room's details: its members as tiles five to a row, its id, description
// and member count.
#include <QLabel>
#include <QScrollArea>
#include <memory>

#include "chat/chatroom_models.h"
#include "core/app_context.h"
#include "platform/screen.h"
#include "platform/table_view.h"

class QLabel;
class QScrollArea;

namespace platform {
class RefreshControl;
}

namespace kx::app {

class VKSearchBar;
class VKSearchDisplayController;

// Registers the room screens' scenes (called from the chat folder's registration).
void registerChatroomScenes(platform::Storyboard& board, const KXAppContext& context);

class ChatroomListViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit ChatroomListViewController(const KXAppContext& context, QWidget* parent = nullptr);

    // The chat service the screen talks to: the context's unless set before the screen loads.
    void setChatManager(ImChatManager& chat) { chat_ = &chat; }
    // Made when the screen loads.
    ChatroomListModel& dataSource() { return *rooms_; }
    platform::TableView* tableView() const { return table_; }
    VKSearchBar* searchBar() const { return searchBar_; }
    void openChat(const std::shared_ptr<ImChatroom>& room);

public slots:
    void reloadDataSource();

signals:
    void chatOpened(const QString& chatroomId);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KXAppContext context_;
    ImChatManager* chat_;
    std::unique_ptr<ChatroomListModel> rooms_;
    platform::TableView* table_ = nullptr;
    VKSearchBar* searchBar_ = nullptr;
    VKSearchDisplayController* search_ = nullptr;
    platform::RefreshControl* refresh_ = nullptr;
};

class ChatroomDetailViewController : public platform::Screen {
    Q_OBJECT
public:
    ChatroomDetailViewController(const KXAppContext& context, const QString& chatroomId,
                                 QWidget* parent = nullptr);

    void setChatManager(ImChatManager& chat) { chat_ = &chat; }
    // Made for the room of the constructor, or of the property "chatroomId".
    ChatroomDetailModel& dataSource();
    // The tiles' frame and how many tile rows it holds.
    QWidget* tilesView() const { return tiles_; }
    int tileRows() const { return tileRows_; }
    // The detail of the id, description and count rows.
    QString rowDetail(int row) const;
    QLabel* rowLabel(int row) const { return row >= 0 && row < 3 ? rows_[row] : nullptr; }
    // What scrolls: the tiles with the rows below them.
    QScrollArea* scrollView() const { return scroll_; }

public slots:
    void refreshScrollView();

protected:
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where member tile `k` goes in the tiles' frame of its present width.
    QRect tileFrame(int k) const;

    KXAppContext context_;
    ImChatManager* chat_;
    std::unique_ptr<ChatroomDetailModel> detail_;
    QScrollArea* scroll_ = nullptr;
    QWidget* tiles_ = nullptr;
    int tileRows_ = 0;
    QLabel* rows_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace kx::app
