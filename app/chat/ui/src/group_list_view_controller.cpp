/*
 * Lists the user's groups under a section with a row for creating one, and opens a group's chat on
 * a tap. showGroups feeds two models with the same groups: sections_ for the table and searchable_
 * for the search by name. Groups arrive from fetches started here and from the chat manager's
 * delegate calls, for which the screen signs up in viewDidLoad and signs off in its destructor.
 */
#include "chat/ui/group_list_view_controller.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>

#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/create_group_view_controller.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "core/im_service.h"
#include "core/ui/core_scenes.h"
#include "platform/navigation_controller.h"
#include "platform/refresh_control.h"

namespace kx::app {

GroupListViewController::GroupListViewController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent), context_(context), chat_(&context.chatManager()) {
    setObjectName(QStringLiteral("GroupListViewController"));
}

// The manager must not go on calling a screen that is gone. It also means that the manager has to
// outlive this screen.
GroupListViewController::~GroupListViewController() {
    chat_->removeDelegate(this);
}

void GroupListViewController::viewDidLoad() {
    setTitle(chatText(QStringLiteral("title.group")));
    ImChatManager& chat = *chat_;
    // Removing first keeps the screen registered once, even if the view is loaded a second time.
    chat.removeDelegate(this);
    chat.addDelegate(this);

    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setRowHeight(kChatRowHeight);
    table_->setUniformRowHeights(true);
    table_->setTableFooterView(new QWidget);
    searchBar_ = new VKSearchBar;
    table_->setTableHeaderView(searchBar_);
    // Only the header of the group section gets a view; for footers and the other sections the
    // factory returns nullptr.
    table_->setSectionViewFactory([this](const QModelIndex& section, bool header) -> QWidget* {
        if (!header || section.row() != VKGroupListSectionsModel::kGroupSection) return nullptr;
        return makeChatSectionHeader(QString(), table_);
    });
    // The create row and the groups share one cell identifier, so a reused cell may come from
    // either kind of row; picture and name are therefore set each time.
    table_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        const QString id = QStringLiteral("GroupCell");
        auto* cell = static_cast<BaseTableViewCell*>(table.dequeueCell(id));
        if (!cell) cell = new BaseTableViewCell(platform::TableViewCell::Style::Default, id);
        const bool create = index.data(VKGroupListSectionsModel::IsCreateRowRole).toBool();
        cell->avatarView()->setPixmap(QPixmap::fromImage(chatPicture(
            create ? QStringLiteral("group_creategroup") : QStringLiteral("group_header"))));
        cell->setUsername(create ? chatText(QStringLiteral("group.create.group"))
                                 : index.data().toString());
        return static_cast<platform::TableViewCell*>(cell);
    });
    // The top-level rows of sections_ become the table's sections, and their children the rows.
    // The model is set once the factories that draw it are in place.
    table_->setModel(&sections_, platform::TableView::Sections::topLevelRows);
    // The highlight is removed first, whatever the row. A row that is neither the create row nor a
    // group gives no group from groupAt, and the tap ends there.
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        if (auto path = table_->indexPathFor(index)) table_->deselectRow(*path);
        if (index.data(VKGroupListSectionsModel::IsCreateRowRole).toBool())
            createGroup();
        else if (auto group = sections_.groupAt(index))
            openGroupChat(group);
    });
    refresh_ = platform::addRefreshHeader(table_, [this] { refresh(); });

    search_ = new VKSearchDisplayController(searchBar_, table_);
    // Search runs over the flat list of groups, not over the sections, so the create row cannot
    // turn up among the results and a result's row is a row of searchable_.
    search_->setSourceModel(&searchable_, VKGroupListModel::SubjectRole);
    search_->cellForRowAtIndexPathCompletion = [](platform::TableView& table,
                                                  const QModelIndex& group) {
        const QString id = QStringLiteral("ContactListCell");
        auto* cell = static_cast<BaseTableViewCell*>(table.dequeueCell(id));
        if (!cell) cell = new BaseTableViewCell(platform::TableViewCell::Style::Default, id);
        const bool isPublic = group.data(VKGroupListModel::IsPublicRole).toBool();
        cell->avatarView()->setPixmap(
            QPixmap::fromImage(chatPicture(isPublic ? QStringLiteral("groupPublicHeader")
                                                    : QStringLiteral("groupPrivateHeader"))));
        cell->setUsername(group.data(VKGroupListModel::SubjectRole).toString());
        return static_cast<platform::TableViewCell*>(cell);
    };
    search_->didSelectRowAtIndexPathCompletion = [this](const QModelIndex& group) {
        openGroupChat(searchable_.groupAt(group.row()));
    };
    connect(search_, &VKSearchDisplayController::searchEnded, this, [this] {
        // The bar goes back to the top of the table.
        table_->setContentOffset(0);
    });
    table_->setGeometry(rect());
    reloadDataSource();
}

void GroupListViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    if (table_) table_->setGeometry(rect());
}

// The one place where the models are filled. Setting both together keeps the search from offering
// a group that the table no longer shows.
void GroupListViewController::showGroups(const std::vector<std::shared_ptr<ImGroup>>& groups) {
    sections_.setGroups(groups);
    searchable_.setGroups(groups);
}

// Empties the list before it asks, so old groups are not on show while the answer is awaited. The
// error is ignored here, unlike in refresh.
void GroupListViewController::reloadDataSource() {
    showGroups({});
    QPointer<GroupListViewController> self(this);
    chat_->fetchMyGroups(
        [self](const std::vector<std::shared_ptr<ImGroup>>& groups, const std::optional<ImError>&) {
            // With an error: whatever groups came with it (the service's last list).
            if (self) self->showGroups(groups);
        });
}

// Unlike reloadDataSource, this leaves the current list on screen until the answer comes, and
// keeps it if the answer is an error. The header is closed straight away and does not wait for the
// answer.
void GroupListViewController::refresh() {
    QPointer<GroupListViewController> self(this);
    chat_->fetchMyGroups([self](const std::vector<std::shared_ptr<ImGroup>>& groups,
                                const std::optional<ImError>& error) {
        if (self && !error) self->showGroups(groups);
    });
    refresh_->endRefreshing();
}

// The event carries the list: shown as it is (fetching again would raise it again).
void GroupListViewController::didUpdateGroupList(
    const std::vector<std::shared_ptr<ImGroup>>& groups, const std::optional<ImError>&) {
    showGroups(groups);
}

// The changed group passed in is not used; the whole list is fetched again, so a new name reaches
// both models.
void GroupListViewController::groupDidUpdateInfo(const std::shared_ptr<ImGroup>&,
                                                 const std::optional<ImError>& error) {
    if (!error) reloadDataSource();
}

// The form gets this screen's manager, which may differ from the one in the context, so that the
// group is created through the same manager that lists it.
void GroupListViewController::createGroup() {
    auto* form = new CreateGroupViewController(context_);
    form->setChatManager(*chat_);
    if (auto* nav = navigationController())
        nav->pushScreen(form, true);
    else
        delete form;
}

// The signal goes out first, so listeners hear of the tap even when the storyboard has no chat
// scene to open. The chat screen is told its group through properties by name, with the type as an
// int.
void GroupListViewController::openGroupChat(const std::shared_ptr<ImGroup>& group) {
    if (!group) return;
    emit groupChatOpened(group->groupId);
    if (!storyboard() || !storyboard()->hasScene(kChatScene)) return;
    std::unique_ptr<platform::Screen> chat = storyboard()->instantiate(kChatScene);
    chat->setProperty("conversationChatter", group->groupId);
    chat->setProperty("conversationType", int(ImConversationType::groupChat));
    chat->setTitle(group->groupSubject);
    // Ownership is released only when there is a controller to take the screen; otherwise the
    // unique_ptr deletes it on return.
    if (auto* nav = navigationController()) nav->pushScreen(chat.release(), true);
}

// To be called before the view loads: viewDidLoad registers with the manager held in chat_ and the
// destructor signs off from the one held then, so the two must be the same.
void GroupListViewController::setChatManager(ImChatManager& chat) {
    chat_ = &chat;
}

}  // namespace kx::app
