/*
 * Builds two chat room screens and registers them as storyboard scenes: a searchable list of
 * rooms, and one room's details with a tile per occupant. In the list, one model feeds both the
 * table and the search, and a tap in either ends in openChat. The detail screen creates its model
 * on first use from the property "chatroomId", which therefore has to be set before viewDidLoad.
 * After that the model's signals drive the screen, and each reset rebuilds the tiles and the rows'
 * texts.
 */
#include "chat/ui/chatroom_view_controllers.h"

#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_view.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "core/app_manager.h"
#include "core/ui/core_scenes.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/refresh_control.h"
#include "platform/storyboard.h"

namespace kx::app {
namespace {

constexpr int kChatroomTileSize = 60;
constexpr int kChatroomTilesPerRow = 5;

platform::TableViewCell* chatroomCell(platform::TableView& table, const QString& id,
                                      const QString& text) {
    return BaseTableViewCell::pictureRow(table, id,
                                         chatPicture(QStringLiteral("groupPublicHeader")), text);
}

}  // namespace

void registerChatroomScenes(platform::Storyboard& board, const KXAppContext& context) {
    board.addScene(kChatroomListScene,
                   [context] { return std::make_unique<ChatroomListViewController>(context); });
    // The room's id comes as the property "chatroomId" before the screen loads.
    board.addScene(kChatroomDetailScene, [context] {
        return std::make_unique<ChatroomDetailViewController>(context, QString());
    });
}

// ---- All rooms.

ChatroomListViewController::ChatroomListViewController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent), context_(context), chat_(&context.chatManager()) {
    setObjectName(kChatroomListScene);
}

void ChatroomListViewController::viewDidLoad() {
    rooms_ = std::make_unique<ChatroomListModel>(*chat_);
    setTitle(chatText(QStringLiteral("title.chatroomlist")));
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setRowHeight(kChatRowHeight);
    table_->setUniformRowHeights(true);
    table_->setTableFooterView(new QWidget);
    searchBar_ = new VKSearchBar;
    table_->setTableHeaderView(searchBar_);
    table_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        return chatroomCell(table, QStringLiteral("GroupCell"), index.data().toString());
    });
    table_->setModel(rooms_.get());
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        if (auto path = table_->indexPathFor(index)) table_->deselectRow(*path);
        openChat(rooms_->chatroomAt(index.row()));
    });
    // The pull indicator ends as soon as reloadDataSource returns; a load still running is shown
    // by the spinner tied to loadingChanged.
    refresh_ = platform::addRefreshHeader(table_, [this] {
        reloadDataSource();
        refresh_->endRefreshing();
    });
    search_ = new VKSearchDisplayController(searchBar_, table_);
    // The selection callback below passes the row straight to chatroomAt, so the index it receives
    // has to be one of rooms_, not a position in the filtered results.
    search_->setSourceModel(rooms_.get());
    search_->cellForRowAtIndexPathCompletion = [](platform::TableView& table,
                                                  const QModelIndex& room) {
        return chatroomCell(table, QStringLiteral("ContactListCell"), room.data().toString());
    };
    search_->didSelectRowAtIndexPathCompletion = [this](const QModelIndex& room) {
        openChat(rooms_->chatroomAt(room.row()));
    };
    connect(rooms_.get(), &ChatroomListModel::loadingChanged, this, [this](bool loading) {
        platform::ProgressOverlay::dismiss(this);
        if (loading) platform::showSpinner(this, chatText(QStringLiteral("loadData")));
    });
    table_->setGeometry(rect());
    // Last, because the load may report through loadingChanged at once, and the spinner must
    // already be connected.
    reloadDataSource();
}

void ChatroomListViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    if (table_) table_->setGeometry(rect());
}

void ChatroomListViewController::reloadDataSource() {
    if (rooms_) rooms_->reloadDataSource();
}

// A null room is ignored. The signal goes out before the storyboard is checked, so listeners hear
// of the choice even where no chat scene is registered.
void ChatroomListViewController::openChat(const std::shared_ptr<ImChatroom>& room) {
    if (!room) return;
    emit chatOpened(room->chatroomId);
    if (!storyboard() || !storyboard()->hasScene(kChatScene)) return;
    std::unique_ptr<platform::Screen> chat = storyboard()->instantiate(kChatScene);
    chat->setProperty("conversationChatter", room->chatroomId);
    chat->setProperty("conversationType", int(ImConversationType::chatRoom));
    chat->setTitle(room->chatroomSubject);
    // Ownership passes to the navigation controller only here; without one the unique_ptr destroys
    // the unused chat screen.
    if (auto* nav = navigationController()) nav->pushScreen(chat.release(), true);
}

// ---- One room's details.

ChatroomDetailViewController::ChatroomDetailViewController(const KXAppContext& context,
                                                           const QString& chatroomId,
                                                           QWidget* parent)
    : platform::Screen(parent), context_(context), chat_(&context.chatManager()) {
    setObjectName(kChatroomDetailScene);
    // An empty id leaves the property unset, which is how the scene factory makes the screen:
    // whoever instantiates it sets the property afterwards.
    if (!chatroomId.isEmpty()) setProperty("chatroomId", chatroomId);
}

// Creates the model on the first call and returns the same one afterwards. The property is read
// just that once, so a later change of it doesn't switch rooms.
ChatroomDetailModel& ChatroomDetailViewController::dataSource() {
    if (!detail_)
        detail_ = std::make_unique<ChatroomDetailModel>(*chat_, property("chatroomId").toString());
    return *detail_;
}

void ChatroomDetailViewController::viewDidLoad() {
    ChatroomDetailModel& detail = dataSource();
    // The tiles and the rows scroll together: a big room's tiles never push the rows off.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("detailScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    auto* content = new QWidget(scroll_);
    scroll_->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 20, 10, 0);
    tiles_ = new QWidget(content);
    // Laid out by the content's layout after the screen is resized: the tiles follow its width.
    tiles_->installEventFilter(this);
    layout->addWidget(tiles_);
    // The order is tied to refreshScrollView, which fills rows_[0] with the id, rows_[1] with the
    // description and rows_[2] with the count; change both together.
    static const char* const titles[] = {QT_TRANSLATE_NOOP("chatText", "chatroom.id"),
                                         QT_TRANSLATE_NOOP("chatText", "chatroom.description"),
                                         QT_TRANSLATE_NOOP("chatText", "chatroom.occupantCount")};
    for (int i = 0; i < 3; ++i) {
        auto* row = new QWidget(content);
        row->setFixedHeight(kChatRowHeight);
        auto* h = new QHBoxLayout(row);
        h->addWidget(new platform::Label(chatText(QString::fromLatin1(titles[i])), row));
        rows_[i] = platform::elidingLabel(row);
        rows_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(rows_[i]);
        layout->addWidget(row);
    }
    layout->addStretch();
    connect(&detail, &ChatroomDetailModel::modelReset, this,
            &ChatroomDetailViewController::refreshScrollView);
    connect(&detail, &ChatroomDetailModel::titleChanged, this,
            [this](const QString& title) { setTitle(title); });
    connect(&detail, &ChatroomDetailModel::loadingChanged, this, [this](bool loading) {
        platform::ProgressOverlay::dismiss(this);
        if (loading) platform::showSpinner(this, chatText(QStringLiteral("loadData")));
    });
    connect(&detail, &ChatroomDetailModel::hint, this,
            [this](const QString& key) { platform::showHint(this, chatText(key)); });
    // Shows what the model holds already, then asks for the rest; the signals are connected above,
    // so an answer that comes at once isn't lost.
    refreshScrollView();
    detail.fetchChatroomInfo();
}

void ChatroomDetailViewController::refreshScrollView() {
    if (!tiles_) return;
    // Deleted at once rather than with deleteLater, so a resize caused by the new height below
    // doesn't find stale tiles to move.
    qDeleteAll(tiles_->findChildren<ContactView*>(QString(), Qt::FindDirectChildrenOnly));
    ChatroomDetailModel& detail = dataSource();
    const QStringList members = detail.occupants();
    tileRows_ = ChatroomDetailModel::tileRows(int(members.size()));
    tiles_->setFixedHeight(tileRows_ * kChatroomTileSize);
    for (int k = 0; k < members.size(); ++k) {
        auto* tile = new ContactView(tileFrame(k), tiles_, &context_.images());
        // The index is what eventFilter later uses to place the tile again, so it must equal the k
        // given to tileFrame.
        tile->setIndex(k);
        tile->setImageInfo(QStringLiteral("chatListCellHead.png"),
                           QStringLiteral("chatListCellHead.png"));
        tile->setRemarkUserInfo(context_.session().getUserInfoByIMUser(members.at(k)));
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
    }
    rows_[0]->setText(detail.chatroom().chatroomId);
    rows_[1]->setText(detail.chatroom().chatroomDescription);
    rows_[2]->setText(detail.occupantCountText());
}

// Places tile k inside tiles_, with room being the x of the fifth column. For a width of 380, room
// is 320 and the columns start at 0, 80, 160, 240 and 320, so k = 7 lands at (160, 60). A frame
// narrower than 300 is treated as 300: the tiles then touch without overlapping and run past the
// right edge.
QRect ChatroomDetailViewController::tileFrame(int k) const {
    // Five a row, the first at the left edge and the fifth at the right edge of the tiles' frame.
    const int room =
        std::max(tiles_->width(), kChatroomTilesPerRow * kChatroomTileSize) - kChatroomTileSize;
    // Multiplying before dividing keeps the last column exact: with room = 303 the fifth tile
    // starts at 4 * 303 / 4 = 303, while 303 / 4 * 4 would give 300.
    return {(k % kChatroomTilesPerRow) * room / (kChatroomTilesPerRow - 1),
            (k / kChatroomTilesPerRow) * kChatroomTileSize, kChatroomTileSize, kChatroomTileSize};
}

// Moves the existing tiles when tiles_ changes size, without rebuilding them; the event then still
// goes to the base class.
bool ChatroomDetailViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tiles_ && event->type() == QEvent::Resize) {
        const QList<ContactView*> tiles =
            tiles_->findChildren<ContactView*>(QString(), Qt::FindDirectChildrenOnly);
        for (ContactView* tile : tiles) tile->setGeometry(tileFrame(int(tile->index())));
    }
    return platform::Screen::eventFilter(watched, event);
}

// Gives the text shown in row 0, 1 or 2; a row out of range or not built yet gives an empty
// string.
QString ChatroomDetailViewController::rowDetail(int row) const {
    return row >= 0 && row < 3 && rows_[row] ? rows_[row]->text() : QString();
}

}  // namespace kx::app
