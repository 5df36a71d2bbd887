/*
 * Lists the user's chat rooms below a fixed entry that leads to the list of all chat rooms. The
 * flat room model is wrapped in a two-level model with an entry section and a room section, which
 * the table shows, while the search works on the flat model directly. Row numbers in the room
 * section equal those of the flat model, so taps and deletions need no conversion. The rooms are
 * read again each time the screen is about to appear, and an opened chat gets its room as
 * properties before it is pushed.
 */
#include "chat/ui/my_chatroom_list_view_controller.h"

#include <QResizeEvent>

#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/contact_texts.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/refresh_control.h"
#include "platform/storyboard.h"
#include "platform/table_roles.h"

namespace kx::app {
namespace {

// Marks an index as a section. Row indexes carry their section number, 0 or 1, in the same field,
// so the largest value cannot be taken for one of them.
constexpr quintptr kMyChatroomSectionId = ~quintptr(0);
constexpr int kMyChatroomEntrySection = 0;
constexpr int kMyChatroomRoomSection = 1;

platform::TableViewCell* myChatroomCell(platform::TableView& table, const QString& id,
                                        const QString& picture, const QString& text) {
    return BaseTableViewCell::pictureRow(table, id, chatPicture(picture), text);
}

}  // namespace

// ---- The two sections.

MyChatroomSectionsModel::MyChatroomSectionsModel(MyChatroomListModel& rooms, QObject* parent)
    : QAbstractItemModel(parent), rooms_(rooms) {
    // Every change of the rooms is small: the sections are laid out again.
    const auto relayout = [this] {
        beginResetModel();
        endResetModel();
    };
    connect(&rooms_, &QAbstractItemModel::modelReset, this, relayout);
    connect(&rooms_, &QAbstractItemModel::rowsInserted, this, relayout);
    connect(&rooms_, &QAbstractItemModel::rowsRemoved, this, relayout);
    connect(&rooms_, &QAbstractItemModel::dataChanged, this, relayout);
}

QModelIndex MyChatroomSectionsModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, kMyChatroomSectionId);
    // The row remembers its section in the internal id, which is all parent() needs. Room 3
    // becomes (3, 0, id 1), and its parent is worked out as (1, 0, section mark).
    return createIndex(row, column, quintptr(parent.row()));
}

// Must stay the exact reverse of index(): a section has no parent, and a row's parent is the
// section whose number it carries.
QModelIndex MyChatroomSectionsModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kMyChatroomSectionId) return {};
    return createIndex(int(child.internalId()), 0, kMyChatroomSectionId);
}

int MyChatroomSectionsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return 2;
    // Rows have no children. Without this check a row index would be taken for a section and the
    // tree would go on without end.
    if (parent.internalId() != kMyChatroomSectionId || parent.column() != 0) return 0;
    // The entry section has its single row even when there are no rooms.
    return parent.row() == kMyChatroomEntrySection ? 1 : rooms_.rowCount();
}

int MyChatroomSectionsModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant MyChatroomSectionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() == kMyChatroomSectionId) return {};  // no header titles
    const bool entry = int(index.internalId()) == kMyChatroomEntrySection;
    switch (role) {
        case Qt::DisplayRole:
            return entry ? contactText(QStringLiteral("title.chatroomlist"))
                         : rooms_.index(index.row()).data();
        case MyChatroomListModel::ChatroomIdRole:
            // The entry stands for no room, so it gives an empty value instead of the id of the
            // room with the same row number.
            return entry ? QVariant() : rooms_.index(index.row()).data(role);
        case IsEntryRole:
            return entry;
        case platform::TableRole::CanEdit:
            // Only rooms can be deleted; the entry stays.
            return !entry;
        default:
            return {};
    }
}

// ---- The screen.

MyChatroomListViewController::MyChatroomListViewController(const KXAppContext& context,
                                                           QWidget* parent)
    : platform::Screen(parent), context_(context), chat_(&context.chatManager()) {
    setObjectName(kMyChatroomListScene);
}

void MyChatroomListViewController::viewDidLoad() {
    // The order matters: the sections model keeps a reference to the rooms model and connects to
    // it in its constructor.
    rooms_ = std::make_unique<MyChatroomListModel>(*chat_, context_.settings());
    sections_ = std::make_unique<MyChatroomSectionsModel>(*rooms_);
    setTitle(contactText(QStringLiteral("title.mychatroom")));
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setRowHeight(kChatRowHeight);
    table_->setUniformRowHeights(true);
    table_->setSectionHeaderHeight(kChatSectionHeaderHeight);
    table_->setTableFooterView(new QWidget);
    searchBar_ = new VKSearchBar;
    table_->setTableHeaderView(searchBar_);
    table_->setSectionViewFactory([this](const QModelIndex& section, bool header) -> QWidget* {
        // Only the room section has a header, an untitled one that sets it apart from the entry.
        // Footers and the entry section get none.
        if (!header || section.row() != kMyChatroomRoomSection) return nullptr;
        return makeChatSectionHeader(QString(), table_);
    });
    table_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        const bool entry = index.data(MyChatroomSectionsModel::IsEntryRole).toBool();
        return myChatroomCell(
            table, QStringLiteral("GroupCell"),
            entry ? QStringLiteral("group_joinpublicgroup") : QStringLiteral("groupPublicHeader"),
            index.data().toString());
    });
    table_->setModel(sections_.get(), platform::TableView::Sections::topLevelRows);
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        if (auto path = table_->indexPathFor(index)) table_->deselectRow(*path);
        // The entry is tested before the row number is used, because row 0 exists in both sections
        // and would otherwise open the first room.
        if (index.data(MyChatroomSectionsModel::IsEntryRole).toBool()) {
            showChatroomList();
            return;
        }
        // The row is checked against the list as it is now, so a tap on a row that no longer
        // exists does nothing.
        if (index.row() < int(rooms_->dataSource().size()))
            openChat(rooms_->dataSource()[size_t(index.row())]);
    });
    connect(table_, &platform::TableView::deleteRequested, this, [this](const QModelIndex& index) {
        // Removing the row from the flat model is enough: its rowsRemoved signal makes the
        // sections model reset itself.
        if (!index.data(MyChatroomSectionsModel::IsEntryRole).toBool())
            rooms_->removeRow(index.row());
    });
    // The model reports a text key, and the screen turns it into words and shows it.
    connect(rooms_.get(), &MyChatroomListModel::hint, this,
            [this](const QString& key) { platform::showHint(this, contactText(key)); });
    // Pulling down ends at once and reads nothing; reloading is left to viewWillAppear().
    refresh_ = platform::addRefreshHeader(table_, [this] { refresh_->endRefreshing(); });

    search_ = new VKSearchDisplayController(searchBar_, table_);
    // The search gets the flat model, so the entry is not among its results and a result's row is
    // used below as a position in dataSource().
    search_->setSourceModel(rooms_.get());
    search_->cellForRowAtIndexPathCompletion = [](platform::TableView& table,
                                                  const QModelIndex& room) {
        return myChatroomCell(table, QStringLiteral("ContactListCell"),
                              QStringLiteral("groupPublicHeader"), room.data().toString());
    };
    search_->didSelectRowAtIndexPathCompletion = [this](const QModelIndex& room) {
        searchBar_->clearFocus();
        if (room.row() < int(rooms_->dataSource().size()))
            openChat(rooms_->dataSource()[size_t(room.row())]);
    };
    table_->setGeometry(rect());
    // The rooms are read each time the screen is about to show.
}

void MyChatroomListViewController::viewWillAppear(bool animated) {
    platform::Screen::viewWillAppear(animated);
    // Rooms joined meanwhile in a chat screen show up.
    if (rooms_) rooms_->reloadDataSource();
}

void MyChatroomListViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    if (table_) table_->setGeometry(rect());
}

void MyChatroomListViewController::showChatroomList() {
    if (!storyboard() || !storyboard()->hasScene(kChatroomListScene)) return;
    // The scene is made only once a navigation controller is known, since release() gives up
    // ownership and pushScreen() has to take it.
    if (auto* nav = navigationController())
        nav->pushScreen(storyboard()->instantiate(kChatroomListScene).release(), true);
}

void MyChatroomListViewController::openChat(const MyChatroom& room) {
    if (!storyboard() || !storyboard()->hasScene(kChatScene)) return;
    // Held by a unique_ptr until the push, so a chat made without a navigation controller is
    // destroyed on return.
    std::unique_ptr<platform::Screen> chat = storyboard()->instantiate(kChatScene);
    // The chat screen learns its room from these properties, so they are set before the push
    // brings it on screen.
    chat->setProperty("conversationChatter", room.chatroomId);
    chat->setProperty("conversationType", int(ImConversationType::chatRoom));
    chat->setTitle(room.chatroomName);
    if (auto* nav = navigationController()) nav->pushScreen(chat.release(), true);
}

}  // namespace kx::app
