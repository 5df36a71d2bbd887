/*
 * Runs the conversation list screen: it owns the list model, feeds the table's cells from it and
 * turns taps and delete requests into a signal or a removal. viewDidLoad() creates the model, and
 * the other methods depend on that. Each appearance reloads the list and then registers the model
 * with the chat manager; disappearing or destruction takes it off again.
 */
#include "chatkit/ui/vesk_conversation_list_view_controller.h"

#include "chatkit/ui/vesk_conversation_cell.h"

namespace kx::app {

VeskConversationListViewController::VeskConversationListViewController(ImChatManager& chat,
                                                                       QWidget* parent)
    : VeskRefreshTableViewController(platform::TableView::Style::Plain, parent), chat_(chat) {}

// The body runs before members are destroyed, so model_ is still alive while it is removed from
// the chat manager.
VeskConversationListViewController::~VeskConversationListViewController() {
    unregisterNotifications();
}

void VeskConversationListViewController::viewDidLoad() {
    VeskRefreshTableViewController::viewDidLoad();
    model_ = std::make_unique<VeskConversationListModel>(chat_);
    model_->setDataSource(source_);
    // The model listens only while the screen shows.
    unregisterNotifications();
    platform::TableView* table = tableView();
    table->setRowHeight(60);
    table->setUniformRowHeights(true);
    table->setCellFactory([this](platform::TableView& t, const QModelIndex& index) {
        auto* cell = static_cast<VeskConversationCell*>(
            t.dequeueCell(VeskConversationCell::cellIdentifier()));
        // The loader is given once, when a cell is made, and before setModel(), which uses it to
        // fetch the avatar.
        if (!cell) {
            cell = new VeskConversationCell;
            cell->setImageLoader(images_);
        }
        if (index.row() < model_->rowCount()) {
            cell->setModel(model_->modelAt(index.row()));
            // setModel() leaves these two labels alone, so they are filled here from the model's
            // roles.
            cell->detailLabel()->setText(
                index.data(VeskConversationListModel::LatestMessageTitleRole).toString());
            cell->timeLabel()->setText(
                index.data(VeskConversationListModel::LatestMessageTimeRole).toString());
        }
        return static_cast<platform::TableViewCell*>(cell);
    });
    table->setModel(model_.get());
    connect(table, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        if (auto path = tableView()->indexPathFor(index)) tableView()->deselectRow(*path);
        // A row for which the model returns null emits nothing.
        if (auto row = model_->modelAt(index.row())) emit didSelectConversationModel(row);
    });
    connect(table, &platform::TableView::deleteRequested, this,
            [this](const QModelIndex& index) { deleteRow(index.row()); });
}

void VeskConversationListViewController::viewWillAppear(bool animated) {
    VeskRefreshTableViewController::viewWillAppear(animated);
    if (!model_) return;
    // Reloading on each appearance picks up what changed while the model was not registered.
    tableViewDidTriggerHeaderRefresh();
    registerNotifications();
}

void VeskConversationListViewController::viewWillDisappear(bool animated) {
    VeskRefreshTableViewController::viewWillDisappear(animated);
    unregisterNotifications();
}

// Uses model_ unchecked, so it must not run before viewDidLoad(); viewWillAppear() tests for that
// first.
void VeskConversationListViewController::tableViewDidTriggerHeaderRefresh() {
    model_->reload();
    tableViewDidFinishTriggerHeader(true, true);
}

void VeskConversationListViewController::deleteRow(int row) {
    if (model_ && row >= 0 && row < model_->rowCount()) model_->removeConversation(row);
}

void VeskConversationListViewController::registerNotifications() {
    // Removing first keeps repeated calls from adding the model a second time.
    unregisterNotifications();
    if (model_) chat_.addDelegate(model_.get());
}

void VeskConversationListViewController::unregisterNotifications() {
    if (model_) chat_.removeDelegate(model_.get());
}

}  // namespace kx::app
