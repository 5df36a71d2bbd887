#pragma once
// The public groups: every public group of the service, fifty at a time as the list is scrolled
// to its end (one fetch at a time; the footer shows loading, the end or a failure), a search by
// subject among the loaded groups and by exact group id on the server; and one group's page with
// its owner and description, where a group open to all is joined at once and one that needs
// approval gets an application with a short message.
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <memory>

#include "chat/public_group_list_model.h"
#include "core/app_context.h"
#include "core/ui/form_submission.h"
#include "platform/screen.h"
#include "platform/table_view.h"

namespace platform {
class RefreshControl;
}

namespace kx::app {

class VKSearchBar;
class VKSearchDisplayController;

// Registers the public group screens' scenes (called from the chat folder's registration).
void registerPublicGroupScenes(platform::Storyboard& board, const KXAppContext& context);

// The list's footer: nothing, a spinner while the next page loads, or "noMore" /
// "loadDataFailed" (states of PublicGroupListModel::FooterState; others change nothing).
class GettingMoreFooterView : public QWidget {
    Q_OBJECT
public:
    explicit GettingMoreFooterView(QWidget* parent = nullptr);
    int state() const { return state_; }
    void setState(int state);
    bool isSpinning() const { return spinning_; }
    QLabel* label() const { return label_; }

private:
    int state_ = 0;
    bool spinning_ = false;
    QLabel* activity_;
    QLabel* label_;
};

class PublicGroupListViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit PublicGroupListViewController(const KXAppContext& context, QWidget* parent = nullptr);

    void setChatManager(ImChatManager& chat) { chat_ = &chat; }
    // Made when the screen loads.
    PublicGroupListModel* dataSource() const { return groups_.get(); }
    platform::TableView* tableView() const { return table_; }
    VKSearchBar* searchBar() const { return searchBar_; }
    VKSearchDisplayController* searchController() const { return search_; }
    GettingMoreFooterView* footerView() const { return footer_; }

    // The first page afresh (also the pull-down).
    void reloadDataSource();
    // The table is about to show `row`: the last row fetches the next page.
    void willDisplayRow(int row);
    // The search button: the results stay when there are some; else the typed id is looked up.
    void searchBarSearchButtonClicked();
    void openGroup(const std::shared_ptr<ImGroup>& group);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KXAppContext context_;
    ImChatManager* chat_;
    std::unique_ptr<PublicGroupListModel> groups_;
    // The group the server found for a typed id, searched in place of the loaded list.
    QStandardItemModel found_;
    std::shared_ptr<ImGroup> foundGroup_;
    platform::TableView* table_ = nullptr;
    VKSearchBar* searchBar_ = nullptr;
    VKSearchDisplayController* search_ = nullptr;
    GettingMoreFooterView* footer_ = nullptr;
    platform::RefreshControl* refresh_ = nullptr;
};

class PublicGroupDetailViewController : public platform::Screen {
    Q_OBJECT
public:
    PublicGroupDetailViewController(const KXAppContext& context, const QString& groupId,
                                    QWidget* parent = nullptr);

    void setChatManager(ImChatManager& chat) { chat_ = &chat; }
    QString groupId() const { return property("groupId").toString(); }
    std::shared_ptr<ImGroup> group() const { return group_; }
    QLabel* nameLabel() const { return name_; }
    QPushButton* footerButton() const { return join_; }
    // The owner and description rows' details.
    QString rowDetail(int row) const;

    void fetchGroupInfo();
    bool isJoined(const std::shared_ptr<ImGroup>& group) const;
    // By the group's style: joins an open group, asks for a message for one that needs approval.
    // One join or application per press until its answer, and none once one succeeded
    // (KXFormSubmission).
    void joinAction();
    void joinGroup(const QString& groupId);
    void applyJoinGroup(const QString& groupId, const QString& subject, const QString& message);

signals:
    void messageAsked();

protected:
    void viewDidLoad() override;

private:
    void reloadSubviewsInfo();

    KXAppContext context_;
    ImChatManager* chat_;
    std::shared_ptr<ImGroup> group_;
    QLabel* name_ = nullptr;
    QLabel* details_[2] = {nullptr, nullptr};
    QPushButton* join_ = nullptr;
    KXFormSubmission* submission_ = new KXFormSubmission(this);
};

}  // namespace kx::app
