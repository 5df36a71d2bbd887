/*
 * Shows the contact list screen: a first section of fixed rows, then the contacts in sections,
 * with a search bar above. ContactListModel supplies the rows and reports back through signals,
 * which this screen turns into hints, alerts and refreshed views. A reset of that model also
 * rebuilds a separate flat model, the one the search runs on. A tap on a contact in the table or
 * in the search results ends in openChat unless it is refused. The contact model exists only from
 * viewDidLoad on, so code that may run earlier tests it first.
 */
#include "chat/ui/contact_list_view_controller.h"

#include <QLabel>

#include "chat/invitation_manager.h"
#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/contact_texts.h"
#include "chat/ui/group_list_view_controller.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "chatkit/ui/vesk_user_cell.h"
#include "core/app_manager.h"
#include "platform/alert_controller.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"

namespace kx::app {
namespace {

// Holds the chat account name of a search result, whose visible text may be a nickname that can't
// be used to open a chat.
constexpr int kContactSearchUsernameRole = Qt::UserRole + 1;

// The name a contact is shown and found by: its display name in the address book, else its chat
// account name.
QString contactDisplayName(const KXAppManager& session, const QString& username) {
    // An empty account name isn't looked up: it would match some other contact that has none
    // either.
    if (username.isEmpty()) return username;
    const std::shared_ptr<KXUserInfo> user = session.getUserInfoByIMUser(username);
    return user && !user->nickName.isEmpty() ? user->nickName : username;
}

}  // namespace

ContactListViewController::ContactListViewController(const KXAppContext& context, QWidget* parent)
    : VeskUsersListViewController(context.session(), context.chatManager(), parent),
      context_(context) {
    setObjectName(kContactListScene);
    setImageLoader(&context.images());
}

qint64 ContactListViewController::unapplyCount() const {
    return contacts_ ? contacts_->unapplyCount() : 0;
}

void ContactListViewController::viewDidLoad() {
    // The contact sections are the list's rows: in place before the list shows them.
    contacts_ = new ContactListModel(chatManager());
    contacts_->setDisplayName([session = &context_.session()](const QString& username) {
        return contactDisplayName(*session, username);
    });
    setUsers(contacts_);
    VKUserListDataSource source;
    // These two callbacks give the base list its fixed section: how many rows it has, and a cell
    // for each through fixedRowCell.
    source.numberOfRowInUserListViewController = [] {
        return qint64(ContactListModel::kFixedRows);
    };
    source.cellForFirstSectionRow = [this](platform::TableView& t, platform::IndexPath path) {
        return fixedRowCell(t, path);
    };
    setDataSource(std::move(source));
    VeskUsersListViewController::viewDidLoad();
    setShowRefreshHeader(true);
    setTitle(contactText(QStringLiteral("title.contactlist")));
    platform::TableView* table = tableView();
    table->setRowHeight(kChatRowHeight);
    table->setSectionHeaderHeight(kChatSectionHeaderHeight);
    searchBar_ = new VKSearchBar;
    table->setTableHeaderView(searchBar_);
    table->setSectionViewFactory([this](const QModelIndex& section, bool header) -> QWidget* {
        if (!header || section.row() == ContactListModel::kFixedSection) return nullptr;
        return makeChatSectionHeader(section.data().toString(), tableView());
    });
    // The list's own cells, each contact row told its index and reporting its long press here.
    table->setCellFactory([this](platform::TableView& t, const QModelIndex& index) {
        platform::TableViewCell* cell = cellForRow(t, index);
        // Cells are reused, so the factory can meet the same cell many times. The index is set
        // anew each time, and Qt::UniqueConnection keeps one long press from being reported twice;
        // it works only with a member function as the slot, not with a lambda.
        if (auto* user = qobject_cast<VeskUserCell*>(cell)) {
            user->setIndexPath(index);
            connect(user, &VeskUserCell::cellLongPressAtIndexPath, this,
                    &ContactListViewController::cellLongPressAtIndexPath, Qt::UniqueConnection);
        }
        return cell;
    });
    connect(table, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        if (auto path = tableView()->indexPathFor(index)) tableView()->deselectRow(*path);
        selectRow(index);
    });
    connect(table, &platform::TableView::deleteRequested, this,
            [this](const QModelIndex& index) { contacts_->deleteContact(index); });
    connect(contacts_, &ContactListModel::alert, this, &ContactListViewController::showRefusal);
    connect(contacts_, &ContactListModel::deleteFailed, this, [this](const QString& text) {
        platform::showHint(this, contactText(QStringLiteral("deleteFailed")).arg(text));
    });
    // The text is a key to translate here, unlike in deleteFailed above, where it goes into the
    // translated message as it is.
    connect(contacts_, &ContactListModel::hint, this, [this](const QString& text) {
        platform::ProgressOverlay::dismiss(this);
        platform::showHint(this, contactText(text));
    });
    connect(contacts_, &ContactListModel::refreshFinished, this, [this] {
        platform::ProgressOverlay::dismiss(this);
        tableViewDidFinishTriggerHeader(true, true);
    });
    // A reset changes the contact sections, so the side index and the search model are renewed
    // together. Position 0 in the index leads to section 1, position 4 to section 5.
    connect(contacts_, &QAbstractItemModel::modelReset, this, [this] {
        const QStringList titles = contacts_->sectionTitles();
        // The index lists the contact sections; section 0 holds the fixed rows.
        tableView()->setSectionIndexTitles(
            titles, [](const QString&, int position) { return position + 1; });
        rebuildSearchSource();
    });

    search_ = new VKSearchDisplayController(searchBar_, table);
    search_->setSourceModel(&searchSource_);
    search_->cellForRowAtIndexPathCompletion = [](platform::TableView& t,
                                                  const QModelIndex& contact) {
        const QString id = QStringLiteral("ContactListCell");
        auto* cell = static_cast<BaseTableViewCell*>(t.dequeueCell(id));
        if (!cell) cell = new BaseTableViewCell(platform::TableViewCell::Style::Default, id);
        cell->avatarView()->setPixmap(
            QPixmap::fromImage(chatPicture(QStringLiteral("chatListCellHead.png"))));
        // The result shows the name the search found.
        cell->setUsername(contact.data().toString());
        return static_cast<platform::TableViewCell*>(cell);
    };
    // The account name comes from its own role, not from the visible text. The user's own entry is
    // refused; with no login name known, that test is skipped.
    search_->didSelectRowAtIndexPathCompletion = [this](const QModelIndex& contact) {
        const QString name = contact.data(kContactSearchUsernameRole).toString();
        const QString me = chatManager().loginInfo().value(QStringLiteral("username")).toString();
        if (!me.isEmpty() && me == name) {
            showRefusal(QStringLiteral("friend.notChatSelf"));
            return;
        }
        searchBar_->clearFocus();
        auto user = context_.session().getUserInfoByIMUser(name);
        openChat(name, user ? user->nickName : QString());
    };
    // Adding a friend: the bar's "addContact.png" item.
    QAction* add =
        navigationItem()->setRightItem(QString(), [this] { pushScene(kAddFriendScene); });
    add->setIcon(QIcon(QPixmap::fromImage(chatPicture(QStringLiteral("addContact.png")))));
    add->setObjectName(QStringLiteral("addContact"));
    // The first load comes after the connections above, so that a reset it causes also fills the
    // side index and the search model.
    contacts_->reloadDataSource();
    reloadApplyView();
}

platform::TableViewCell* ContactListViewController::fixedRowCell(platform::TableView& table,
                                                                 platform::IndexPath path) {
    // The applications row has a cell of its own, for its badge; the others share the user row's.
    const QModelIndex row = contacts_->rowIndex(ContactListModel::kFixedSection, path.row);
    const QString id = path.row == ContactListModel::applyRow
                           ? QStringLiteral("addFriend")
                           : VeskUserCell::cellIdentifierWithModel(nullptr);
    auto* cell = static_cast<VeskUserCell*>(table.dequeueCell(id));
    if (!cell) cell = new VeskUserCell(id);
    cell->avatarView()->setImage(chatPicture(row.data(ContactListModel::PictureRole).toString()));
    // The fixed rows carry the keys of their titles.
    cell->setTitle(contactText(row.data().toString()));
    if (path.row == ContactListModel::applyRow)
        cell->avatarView()->setBadge(row.data(ContactListModel::BadgeRole).toLongLong());
    return cell;
}

void ContactListViewController::viewWillAppear(bool animated) {
    VeskUsersListViewController::viewWillAppear(animated);
    // Applications may have been answered on another screen, so the count is read again on each
    // appearance; the test covers an appearance before viewDidLoad.
    if (contacts_) reloadApplyView();
}

// Counts the stored applications of the logged-in account. Without a login, or when the store
// returns nothing, the count becomes 0, which also replaces a number left from before.
void ContactListViewController::reloadApplyView() {
    const QString me = chatManager().loginInfo().value(QStringLiteral("username")).toString();
    qint64 count = 0;
    if (!me.isEmpty()) {
        InvitationManager store(context_.settings());
        if (auto entries = store.applyEntitiesWithLoginUser(me)) count = qint64(entries->size());
    }
    contacts_->setUnapplyCount(count);
}

void ContactListViewController::tableViewDidTriggerHeaderRefresh() {
    contacts_->refresh();
}

// Rebuilds the search model from the contacts, one top-level item each. The account name goes
// along in its own role because two contacts may share a nickname, and the shown text alone
// couldn't tell them apart.
void ContactListViewController::rebuildSearchSource() {
    searchSource_.clear();
    for (const ImBuddy& contact : contacts_->contactsSource()) {
        // Found by the name its row shows.
        auto* item = new QStandardItem(contactDisplayName(context_.session(), contact.username));
        item->setData(contact.username, kContactSearchUsernameRole);
        searchSource_.appendRow(item);
    }
}

// Sections are top-level rows and the list's rows are their children, so an index without a parent
// is a section and is ignored. Rows of the fixed section open other screens; the rest are
// contacts.
void ContactListViewController::selectRow(const QModelIndex& index) {
    if (!index.isValid() || !index.parent().isValid()) return;
    if (index.parent().row() == ContactListModel::kFixedSection) {
        switch (index.row()) {
            case ContactListModel::applyRow:
                pushScene(kApplyScene);
                break;
            case ContactListModel::groupRow:
                if (groupController_) {
                    groupController_->reloadDataSource();
                    if (auto* nav = navigationController()) nav->pushScreen(groupController_, true);
                } else {
                    auto group = std::make_unique<GroupListViewController>(context_);
                    group->setChatManager(chatManager());
                    groupController_ = group.get();
                    if (auto* nav = navigationController()) nav->pushScreen(group.release(), true);
                }
                break;
            case ContactListModel::chatroomRow:
                pushScene(kChatroomListScene);
                break;
            default:
                break;  // robots: nothing yet
        }
        return;
    }
    // The model answers with the key of a reason; an empty key means the chat is allowed.
    const QString refusal = contacts_->chatRefusal(index);
    if (!refusal.isEmpty()) {
        showRefusal(refusal);
        return;
    }
    // Titled with the name the row shows.
    const std::shared_ptr<IUserModel> row =
        contacts_->userModelAt(index.parent().row(), index.row());
    openChat(contacts_->usernameAt(index), row ? row->nickname() : QString());
}

// Offers to block the pressed contact. No sheet appears for an entry without an account name or
// for the user's own.
void ContactListViewController::cellLongPressAtIndexPath(const QModelIndex& index) {
    const QString name = contacts_->usernameAt(index);
    const QString me = chatManager().loginInfo().value(QStringLiteral("username")).toString();
    if (name.isEmpty() || name == me) return;
    // The list can change while the sheet is open. A persistent index follows its row through
    // inserts and moves, and turns invalid when the row is removed or the model is reset, so the
    // wrong contact isn't blocked.
    const QPersistentModelIndex row(index);
    platform::showActionSheet(
        QString(), contactText(QStringLiteral("cancel")),
        contactText(QStringLiteral("friend.block")), {},
        [this, row, guard = QPointer<ContactListViewController>(this)](int button) {
            // The guard is tested first, since the rest uses this, which may be gone by the time a
            // button is pressed. Button 0 is the block button.
            if (!guard || button != 0 || !row.isValid()) return;
            platform::showSpinner(this, contactText(QStringLiteral("wait")));
            contacts_->blockContact(row);
            platform::ProgressOverlay::dismiss(this);
        });
}

// Pushes a one-to-one chat, titled with the account name if no title is given. The chat is made
// before the navigation controller is asked for, and without one the unique_ptr destroys it again.
void ContactListViewController::openChat(const QString& username, const QString& title) {
    if (!storyboard() || !storyboard()->hasScene(kChatScene)) return;
    std::unique_ptr<platform::Screen> chat = storyboard()->instantiate(kChatScene);
    chat->setProperty("conversationChatter", username);
    chat->setProperty("conversationType", int(ImConversationType::chat));
    chat->setTitle(title.isEmpty() ? username : title);
    if (auto* nav = navigationController()) nav->pushScreen(chat.release(), true);
}

// The scene is instantiated only when there is a controller to take it, so release() doesn't leave
// a screen without an owner.
void ContactListViewController::pushScene(const QString& scene) {
    if (!storyboard() || !storyboard()->hasScene(scene)) return;
    if (auto* nav = navigationController())
        nav->pushScreen(storyboard()->instantiate(scene).release(), true);
}

// The untranslated key is emitted before the alert is shown, so listeners can tell refusals apart
// whatever the language.
void ContactListViewController::showRefusal(const QString& key) {
    emit refused(key);
    platform::showAlert(contactText(QStringLiteral("prompt")), contactText(key),
                        contactText(QStringLiteral("ok")), {}, {}, this);
}

}  // namespace kx::app
