#pragma once
// The kit's list of every chat conversation, newest first, each row with its latest message and
// date. A tap hands the row to the delegate; a swipe deletes the conversation with its messages
// at once. The rows are made again each time the screen shows and, while it shows, when the
// unread count or the group list changes.
#include <functional>
#include <memory>

#include "chatkit/ui/vesk_refresh_table_view_controller.h"
#include "chatkit/vesk_conversation_list_model.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

class VeskConversationListViewController : public VeskRefreshTableViewController {
    Q_OBJECT
public:
    explicit VeskConversationListViewController(ImChatManager& chat, QWidget* parent = nullptr);
    ~VeskConversationListViewController() override;

    // Set before the screen loads; the model asks it for rows and texts.
    void setDataSource(VeskConversationListDataSource source) { source_ = std::move(source); }
    void setImageLoader(platform::ImageLoader* loader) { images_ = loader; }
    // Made when the screen loads.
    VeskConversationListModel* conversations() const { return model_.get(); }

    // Deletes the row's conversation (and its messages) from the service, then the row.
    void deleteRow(int row);

signals:
    void didSelectConversationModel(const std::shared_ptr<IConversationModel>& model);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void tableViewDidTriggerHeaderRefresh() override;

private:
    void registerNotifications();
    void unregisterNotifications();

    ImChatManager& chat_;
    VeskConversationListDataSource source_;
    platform::ImageLoader* images_ = nullptr;
    std::unique_ptr<VeskConversationListModel> model_;
};

}  // namespace kx::app
