#pragma once
// The kit's list of chat contacts: the company's address book from the session, one
// `VeskUserCell` per contact, the last contact of the book first. A data source may give the rows
// of a first section (and draw them) and decide each row's model; a tap hands the row's model on
// through `didSelectUserModel`. The screen listens to the chat service from its creation to its
// end (subclasses answer the events); nothing loads the rows but
// `tableViewDidTriggerHeaderRefresh`.
#include <QPointer>
#include <functional>
#include <memory>

#include "chatkit/ui/vesk_refresh_table_view_controller.h"
#include "chatkit/vesk_users_list_model.h"
#include "core/im_chat_manager.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

class KXAppManager;

// Every entry is optional.
struct VKUserListDataSource {
    // The number of rows of the first section (none: 0).
    std::function<qint64()> numberOfRowInUserListViewController;
    // A model for a contact; for adopters, this list does not ask it.
    std::function<std::shared_ptr<IUserModel>(const ImBuddy&)> modelForBuddy;
    // The model of a row, for its cell and for a tap; null keeps a cell's model and sends no tap.
    std::function<std::shared_ptr<IUserModel>(platform::IndexPath)> userModelForIndexPath;
    // The cell of a row of the first section (none: an empty row).
    std::function<platform::TableViewCell*(platform::TableView&, platform::IndexPath)>
        cellForFirstSectionRow;
};

class VeskUsersListViewController : public VeskRefreshTableViewController,
                                    public ImChatManagerDelegate {
    Q_OBJECT
public:
    // Registers with `chat` at once; leaves it when it goes.
    VeskUsersListViewController(KXAppManager& session, ImChatManager& chat,
                                QWidget* parent = nullptr);
    ~VeskUsersListViewController() override;

    KXAppManager& session() const { return session_; }
    ImChatManager& chatManager() const { return *chat_; }
    // Moves the registration to another chat service.
    void setChatManager(ImChatManager& chat);
    const VKUserListDataSource& dataSource() const { return source_; }
    void setDataSource(VKUserListDataSource source) { source_ = std::move(source); }
    void setImageLoader(platform::ImageLoader* loader) { images_ = loader; }

    // Only stored; this class neither makes nor shows a search bar.
    bool showSearchBar() const { return showSearchBar_; }
    void setShowSearchBar(bool show) { showSearchBar_ = show; }
    QWidget* searchBar() const { return searchBar_; }
    void setSearchBar(QWidget* bar) { searchBar_ = bar; }

    // The rows (the list's data array); made with the screen, so they can be loaded before it
    // shows.
    VeskUsersListModel* users() const { return users_; }
    // The model of a row as its cell and a tap take it: the data source's when it decides,
    // otherwise the user row's (null in the first section).
    std::shared_ptr<IUserModel> userModelForIndexPath(platform::IndexPath path) const;
    // A tap on a row: deselected; its model handed on when anyone listens and there is one.
    void didSelectRow(const QModelIndex& index);

    // Loads the rows from the session's address book and ends the header's refresh.
    void tableViewDidTriggerHeaderRefresh() override;

signals:
    void didSelectUserModel(const std::shared_ptr<IUserModel>& model);
    // For subclasses that delete rows; this list never does.
    void didDeleteUserModel(const std::shared_ptr<IUserModel>& model);

protected:
    void viewDidLoad() override;
    // A subclass that keeps sections of its own puts its model of them in place of the rows,
    // before the screen loads; the screen owns it from then on.
    void setUsers(VeskUsersListModel* rows);
    // The cell of a row: the data source's for the first section, a user row (made or reused,
    // with its model) for the others.
    platform::TableViewCell* cellForRow(platform::TableView& table, const QModelIndex& index);

private:
    KXAppManager& session_;
    ImChatManager* chat_;
    VKUserListDataSource source_;
    platform::ImageLoader* images_ = nullptr;
    VeskUsersListModel* users_;
    bool showSearchBar_ = false;
    QPointer<QWidget> searchBar_;
};

}  // namespace kx::app
