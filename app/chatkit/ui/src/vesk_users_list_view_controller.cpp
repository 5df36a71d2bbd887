/*
 * Lists contacts in a sectioned table whose first section gets its cells and row count from the
 * source_ callbacks. A header refresh passes the session's contacts and that row count to users_,
 * then reloads the table. cellForRow and didSelectRow turn an index into a section and row and get
 * the user from userModelForIndexPath. The screen stays registered as a delegate of the current
 * chat manager until destruction, so that manager has to outlive it or be replaced first.
 */
#include "chatkit/ui/vesk_users_list_view_controller.h"

#include <QMetaMethod>
#include <algorithm>
#include <limits>

#include "chatkit/ui/vesk_user_cell.h"
#include "core/app_manager.h"

namespace kx::app {

VeskUsersListViewController::VeskUsersListViewController(KXAppManager& session, ImChatManager& chat,
                                                         QWidget* parent)
    : VeskRefreshTableViewController(platform::TableView::Style::Plain, parent),
      session_(session),
      chat_(&chat),
      users_(new VeskUsersListModel(this)) {
    chat_->addDelegate(this);
}

VeskUsersListViewController::~VeskUsersListViewController() {
    chat_->removeDelegate(this);
}

void VeskUsersListViewController::setChatManager(ImChatManager& chat) {
    if (&chat == chat_) return;
    chat_->removeDelegate(this);
    chat_ = &chat;
    chat_->addDelegate(this);
}

void VeskUsersListViewController::setUsers(VeskUsersListModel* rows) {
    // Takes ownership of rows and deletes the old model. Once the table exists the call is
    // ignored, since the table already uses users_; a model refused for that reason is not
    // adopted.
    if (!rows || rows == users_ || tableView()) return;
    rows->setParent(this);
    delete users_;
    users_ = rows;
}

void VeskUsersListViewController::viewDidLoad() {
    VeskRefreshTableViewController::viewDidLoad();
    platform::TableView* table = tableView();
    table->setRowHeight(int(VeskUserCell::cellHeightWithModel(nullptr)));
    table->setUniformRowHeights(true);
    table->setCellFactory(
        [this](platform::TableView& t, const QModelIndex& index) { return cellForRow(t, index); });
    table->setModel(users_, platform::TableView::Sections::topLevelRows);
    connect(table, &platform::TableView::rowTapped, this,
            &VeskUsersListViewController::didSelectRow);
}

platform::TableViewCell* VeskUsersListViewController::cellForRow(platform::TableView& table,
                                                                 const QModelIndex& index) {
    // Top-level rows are sections, so the parent's row is the section number: the third child of
    // the second top-level row is section 1, row 2.
    const platform::IndexPath path{index.parent().row(), index.row()};
    if (path.section == VeskUsersListModel::kFirstSection) {
        if (source_.cellForFirstSectionRow)
            if (platform::TableViewCell* cell = source_.cellForFirstSectionRow(table, path))
                return cell;
        return new platform::TableViewCell;
    }
    const QString identifier = VeskUserCell::cellIdentifierWithModel(nullptr);
    // The cast relies on this identifier belonging only to VeskUserCell objects.
    auto* cell = static_cast<VeskUserCell*>(table.dequeueCell(identifier));
    if (!cell) {
        cell = new VeskUserCell(identifier);
        cell->setImageLoader(images_);
    }
    if (std::shared_ptr<IUserModel> model = userModelForIndexPath(path)) cell->setModel(model);
    return cell;
}

std::shared_ptr<IUserModel> VeskUsersListViewController::userModelForIndexPath(
    platform::IndexPath path) const {
    // When set, the callback decides alone: a null result from it does not fall back to users_.
    if (source_.userModelForIndexPath) return source_.userModelForIndexPath(path);
    return users_->userModelAt(path.section, path.row);
}

void VeskUsersListViewController::didSelectRow(const QModelIndex& index) {
    // An index without a parent is a section, not a row inside one.
    if (!index.isValid() || !index.parent().isValid()) return;
    const platform::IndexPath path{index.parent().row(), index.row()};
    if (tableView()) tableView()->deselectRow(path);
    if (!isSignalConnected(
            QMetaMethod::fromSignal(&VeskUsersListViewController::didSelectUserModel)))
        return;
    if (std::shared_ptr<IUserModel> model = userModelForIndexPath(path))
        emit didSelectUserModel(model);
}

void VeskUsersListViewController::tableViewDidTriggerHeaderRefresh() {
    qint64 firstRows = 0;
    if (source_.numberOfRowInUserListViewController)
        firstRows = source_.numberOfRowInUserListViewController();
    // Clamped before the narrowing to int: -1 becomes 0, and 3000000000 becomes 2147483647 instead
    // of an unrelated value.
    firstRows = std::clamp<qint64>(firstRows, 0, std::numeric_limits<int>::max());
    users_->reload(session_.contactsList(), int(firstRows));
    tableViewDidFinishTriggerHeader(true, true);
}

}  // namespace kx::app
