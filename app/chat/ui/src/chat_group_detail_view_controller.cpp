/*
 * Shows one chat group: a table whose first row is covered by a grid of member tiles, with buttons
 * in the footer. A fetch replaces group_, then reloadDataSource works out the user's role, copies
 * the member names and rebuilds tiles, rows and footer from them. Tiles refer to members by
 * position in names_, so a change to names_ has to be followed by refreshScrollView. Adding,
 * removing, banning and leaving go through submission_, which keeps two such changes from
 * overlapping. Replies reach the screen through a QPointer, because it may be gone by the time
 * they arrive.
 */
#include "chat/ui/chat_group_detail_view_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "chat/chat_log.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_selection_view_controller.h"
#include "chat/ui/contact_view.h"
#include "chat/ui/group_bans_view_controller.h"
#include "chat/ui/group_setting_view_controller.h"
#include "chat/ui/group_subject_changing_view_controller.h"
#include "chat/ui/vk_alert_view.h"
#include "chat/vk_group_conversation.h"
#include "chat/vk_group_details_layout.h"
#include "core/app_manager.h"
#include "core/im_error_text.h"
#include "platform/alert_controller.h"
#include "platform/gestures.h"
#include "platform/navigation_controller.h"
#include "platform/table_roles.h"

namespace kx::app {
namespace {

// Room for two visible buttons, as hidden ones take no space in the layout: 40 top margin + 35 +
// 30 spacing + 35 = 140, which leaves 20 spare. Three visible buttons would need 205.
constexpr int kGroupDetailFooterHeight = 160;

QPushButton* groupDetailButton(const QString& title, const QColor& colour, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setStyleSheet(KXFormSubmission::filledButtonStyle(colour));
    return button;
}

}  // namespace

// Rows, texts and height change inside one model reset, so a view never reads a new row count with
// an old grid height. The number of rows depends on the occupant type.
void GroupDetailRowsModel::setState(int occupantType, const QString& groupId,
                                    const QString& countText, int gridHeight) {
    beginResetModel();
    rows_ = VKGroupDetailsLayout::tableRows(occupantType);
    groupId_ = groupId;
    count_ = countText;
    gridHeight_ = gridHeight;
    endResetModel();
}

// The list is flat: a valid parent is one of the rows, and rows have no children.
int GroupDetailRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

QVariant GroupDetailRowsModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indexes, child indexes and rows past rows_, so rowAt below gets only a
    // row that the model currently has.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row row = rowAt(index.row());
    // The extra 40 is the margin of 20 above and 20 below the grid; viewDidLoad places the grid 20
    // under the row's top. A grid 100 high gives a row of 140. Change both places together.
    if (role == platform::TableRole::RowHeight) return row == Row::grid ? gridHeight_ + 40 : 50;
    if (role == Qt::ToolTipRole) {  // the detail text
        if (row == Row::groupId) return groupId_;
        if (row == Row::occupantCount) return count_;
        return QString();
    }
    if (role != Qt::DisplayRole) return {};
    switch (row) {
        case Row::grid:
            return QString();
        case Row::groupId:
            return chatText(QStringLiteral("group.id"));
        case Row::occupantCount:
            return chatText(QStringLiteral("group.occupantCount"));
        case Row::settings:
            return chatText(QStringLiteral("title.groupSetting"));
        case Row::subject:
            return chatText(QStringLiteral("title.groupSubjectChanging"));
        case Row::bans:
            return chatText(QStringLiteral("title.groupBlackList"));
    }
    return {};
}

// chat_ has to be set before setGroupId runs, since the group is looked up in that manager's list.
ChatGroupDetailViewController::ChatGroupDetailViewController(const KXAppContext& context,
                                                             const QString& groupId,
                                                             QWidget* parent)
    : platform::Screen(parent), context_(context), chat_(&context.chatManager()) {
    setObjectName(QStringLiteral("ChatGroupDetailViewController"));
    setGroupId(groupId);
    ImChatManager& chat = *chat_;
    // Removing before adding leaves one registration even if this screen was already a delegate.
    chat.removeDelegate(this);
    chat.addDelegate(this);
}

ChatGroupDetailViewController::~ChatGroupDetailViewController() {
    // Both registrations hold a plain pointer to this screen, so both have to end here; a later
    // call would reach a destroyed object.
    chat_->removeDelegate(this);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// The old manager is left before chat_ is overwritten, because the destructor deregisters only
// from the current one. The group is then looked up again in the new manager's list. Nothing is
// redrawn or fetched here, so a screen already loaded keeps its tiles until the next refresh.
void ChatGroupDetailViewController::setChatManager(ImChatManager& chat) {
    chat_->removeDelegate(this);
    chat_ = &chat;
    chat_->addDelegate(this);
    setGroupId(groupId());
}

// Takes a copy of the first listed group with this id, so replacing or editing group_ leaves the
// manager's own record alone. An unknown id gives an otherwise blank group carrying just that id.
// Either way group_ is not null afterwards, and the rest of the class dereferences it without
// checking.
void ChatGroupDetailViewController::setGroupId(const QString& groupId) {
    group_.reset();
    for (const auto& g : chat_->groupList())
        if (g && g->groupId == groupId) {
            group_ = std::make_shared<ImGroup>(*g);
            break;
        }
    if (!group_) {
        group_ = std::make_shared<ImGroup>();
        group_->groupId = groupId;
    }
}

// Read from the login info at each call, so it follows a change of manager. Without a "username"
// entry it is an empty string.
QString ChatGroupDetailViewController::me() const {
    return chat_->loginInfo().value(QStringLiteral("username")).toString();
}

// Builds table, grid and footer, then draws what is known locally before asking the server. The
// widgets have to exist before refreshScrollView and the fetch, whose reply uses them.
void ChatGroupDetailViewController::viewDidLoad() {
    // The group's name is the back title beside it (the group chat's own title).
    setTitle(chatText(QStringLiteral("title.groupDetail")));
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        const auto row = rows_.rowAt(index.row());
        const QString id = QStringLiteral("Cell");
        platform::TableViewCell* cell = table.dequeueCell(id);
        if (!cell) cell = new platform::TableViewCell(platform::TableViewCell::Style::Value1, id);
        // A dequeued cell may still carry another row's content, so text, detail, accessory and
        // selection style are set on every pass, including the None cases.
        cell->textLabel()->setText(index.data().toString());
        cell->detailTextLabel()->setText(index.data(Qt::ToolTipRole).toString());
        // These are the rows that rowTapped opens a screen for; a new row of that kind has to be
        // added in both places.
        const bool opens = row == GroupDetailRowsModel::Row::settings ||
                           row == GroupDetailRowsModel::Row::subject ||
                           row == GroupDetailRowsModel::Row::bans;
        cell->setAccessoryType(opens ? platform::TableViewCell::Accessory::DisclosureIndicator
                                     : platform::TableViewCell::Accessory::None);
        cell->setSelectionStyle(row == GroupDetailRowsModel::Row::grid
                                    ? platform::TableViewCell::SelectionStyle::None
                                    : platform::TableViewCell::SelectionStyle::Default);
        return cell;
    });
    table_->setModel(&rows_);
    connect(table_, &platform::TableView::rowTapped, this,
            &ChatGroupDetailViewController::rowTapped);

    // The member grid lies over the first row.
    grid_ = new QWidget(table_->contentWidget());
    grid_->setObjectName(QStringLiteral("memberGrid"));
    addButton_ = new QPushButton(grid_);
    addButton_->setObjectName(QStringLiteral("addMember"));
    addButton_->setFlat(true);
    addButton_->setIcon(
        QIcon(QPixmap::fromImage(chatPicture(QStringLiteral("group_participant_add")))));
    addButton_->setIconSize(QSize(50, 50));
    addButton_->hide();
    connect(addButton_, &QPushButton::clicked, this, &ChatGroupDetailViewController::addContact);
    // A reload can move the first row and put cells above the grid, so the grid is placed and
    // raised again each time. The offset of 20 is the upper half of the 40 added to the row
    // height.
    connect(table_, &platform::TableView::reloaded, this, [this] {
        const QRect row = table_->rectForRow({0, 0});
        grid_->move(10, row.top() + 20);
        grid_->raise();
    });

    footer_ = new QWidget;
    footer_->setFixedHeight(kGroupDetailFooterHeight);
    auto* buttons = new QVBoxLayout(footer_);
    buttons->setContentsMargins(20, 40, 20, 0);
    buttons->setSpacing(30);
    clearButton_ = groupDetailButton(chatText(QStringLiteral("group.removeAllMessages")),
                                     QColor(87, 186, 205), footer_);
    dissolveButton_ =
        groupDetailButton(chatText(QStringLiteral("group.destroy")), QColor(191, 48, 49), footer_);
    exitButton_ =
        groupDetailButton(chatText(QStringLiteral("group.leave")), QColor(191, 48, 49), footer_);
    for (QPushButton* b : {clearButton_, dissolveButton_, exitButton_}) {
        b->setFixedHeight(35);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    // Whether the user owns the group is not known until the first reply, so neither button shows
    // before refreshFooterView picks one.
    dissolveButton_->hide();
    exitButton_->hide();
    connect(clearButton_, &QPushButton::clicked, this, &ChatGroupDetailViewController::clearAction);
    connect(dissolveButton_, &QPushButton::clicked, this,
            &ChatGroupDetailViewController::dissolveAction);
    connect(exitButton_, &QPushButton::clicked, this, &ChatGroupDetailViewController::exitAction);
    // Clearing messages is not a change of the group and does not use submission_, so its button
    // is not handed over.
    submission_->addControl(dissolveButton_);
    submission_->addControl(exitButton_);
    table_->setTableFooterView(footer_);

    platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("GroupBansChanged"),
        [this](const platform::Notification&) {
            // Records are copies here: the group is read again.
            fetchGroupInfo();
        },
        this);
    table_->setGeometry(rect());
    // names_ has not been filled yet, so the rows start with the height of an empty grid, along
    // with the id and count from the local copy.
    rows_.setState(occupantType_, group_->groupId, VKGroupDetailsLayout::occupantCountText(*group_),
                   VKGroupDetailsLayout::gridHeight(0));
    refreshScrollView();
    fetchGroupInfo();
}

// A resize can come before viewDidLoad has built the table. Afterwards the tiles are rebuilt too,
// because their frames are worked out from the width.
void ChatGroupDetailViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    if (!table_) return;
    table_->setGeometry(rect());
    refreshScrollView();
}

// The grid's direct children serve as the list of tiles, so no second list has to be kept in step.
// The add button is a child as well but not a ContactView, so it is left out.
QList<ContactView*> ChatGroupDetailViewController::tiles() const {
    return grid_ ? grid_->findChildren<ContactView*>(QString(), Qt::FindDirectChildrenOnly)
                 : QList<ContactView*>{};
}

// Reads the group again and redraws everything from the reply. On failure a hint is shown, and the
// old group and tiles stay.
void ChatGroupDetailViewController::fetchGroupInfo() {
    hud_.showHudInView(this, chatText(QStringLiteral("loadData")));
    QPointer<ChatGroupDetailViewController> self(this);
    chat_->fetchGroupInfo(
        group_->groupId, true,
        [self](const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error) {
            if (!self) return;
            self->hud_.hideHud();
            if (error || !group) {
                veskShowHint(self, chatText(QStringLiteral("group.fetchInfoFail")));
                return;
            }
            self->group_ = group;
            VKWriteGroupConversationExt(*self->chat_, *group);
            self->reloadDataSource();
        });
}

// The occupant type comes first because both refresh methods read it. names_ is a separate copy,
// which lets a removal drop a name from it directly.
void ChatGroupDetailViewController::reloadDataSource() {
    occupantType_ = VKGroupDetailsLayout::occupantType(*group_, me());
    names_ = group_->occupants;
    refreshScrollView();
    refreshFooterView();
    // Adding members relies on this call: its success path does not hide the progress display
    // itself.
    hud_.hideHud();
}

// Rebuilds all tiles instead of adjusting them, so each index matches names_ again. Pointers to
// earlier tiles are dead after this call.
void ChatGroupDetailViewController::refreshScrollView() {
    if (!grid_) return;
    // Deleted at once, not with deleteLater: tiles waiting for deletion would still be children of
    // the grid and would turn up in tiles().
    for (ContactView* tile : tiles()) delete tile;
    delete longPress_;
    longPress_ = nullptr;
    // With no names loaded the occupant type has not been worked out from a reply, so neither the
    // add button nor the long press is offered yet.
    const bool add =
        !names_.isEmpty() && VKGroupDetailsLayout::showsAddTile(*group_, occupantType_);
    if (!names_.isEmpty() && VKGroupDetailsLayout::hasLongPress(occupantType_)) {
        longPress_ = new platform::GestureRecognizer(grid_);
        connect(longPress_, &platform::GestureRecognizer::longPressBegan, this,
                &ChatGroupDetailViewController::deleteContactBegin);
    }
    const int n = int(names_.size());
    // Leaves 10 on each side, matching the x position of 10 given to the grid: a viewport of 320
    // gives a grid of 300.
    const int width = table_ ? table_->viewport()->width() - 20 : 300;
    grid_->resize(width, VKGroupDetailsLayout::gridHeight(n));
    const QString mine = me();
    for (int i = 0; i < n; ++i) {
        auto* tile =
            new ContactView(VKGroupDetailsLayout::tileFrame(i, width), grid_, &context_.images());
        // The index is the position in names_, and removeMember and banMember look the name up by
        // it.
        tile->setIndex(i);
        tile->setImageInfo(QString(), QStringLiteral("chatListCellHead.png"));
        tile->setRemarkUserInfo(context_.session().getUserInfoByIMUser(names_[i]));
        // Members go through the long press's sheet: the tiles' delete buttons stay hidden.
        if (names_[i] != mine) tile->setEditing(false);
        QPointer<ChatGroupDetailViewController> self(this);
        tile->deleteContact = [self](qint64 index) {
            if (self) self->removeMember(int(index));
        };
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
    }
    addButton_->setVisible(add);
    // Members use positions 0 to n - 1, so n is the first free one: with 5 members the add button
    // is placed for position 5.
    if (add) addButton_->setGeometry(VKGroupDetailsLayout::addTileFrame(n, width));
    // Comes last so that the first row takes the height of the grid just laid out.
    rows_.setState(occupantType_, group_->groupId, VKGroupDetailsLayout::occupantCountText(*group_),
                   VKGroupDetailsLayout::gridHeight(n));
}

// Shows exactly one of the two buttons: type 0, the owner, can dissolve the group, and the others
// can leave it.
void ChatGroupDetailViewController::refreshFooterView() {
    const bool owner = occupantType_ == 0;
    dissolveButton_->setVisible(owner);
    exitButton_->setVisible(!owner);
}

void ChatGroupDetailViewController::rowTapped(const QModelIndex& index) {
    if (auto path = table_->indexPathFor(index)) table_->deselectRow(*path);
    auto* nav = navigationController();
    if (!nav) return;
    switch (rows_.rowAt(index.row())) {
        case GroupDetailRowsModel::Row::settings: {
            auto* screen = new GroupSettingViewController(context_, group_);
            // The new screen is built from the context, but this one may have been given another
            // manager through setChatManager, so that one is passed on. The other two screens need
            // the same.
            screen->setChatManager(*chat_);
            nav->pushScreen(screen, true);
        } break;
        case GroupDetailRowsModel::Row::subject: {
            auto* screen = new GroupSubjectChangingViewController(context_, group_);
            screen->setChatManager(*chat_);
            nav->pushScreen(screen, true);
        } break;
        case GroupDetailRowsModel::Row::bans: {
            auto* screen = new GroupBansViewController(context_, group_);
            screen->setChatManager(*chat_);
            nav->pushScreen(screen, true);
        } break;
        default:
            break;
    }
}

// Opens the picker with the current members. Without a navigation controller nothing takes the
// picker over, so it is deleted here.
void ChatGroupDetailViewController::addContact() {
    if (!submission_->takesPresses()) return;
    QList<std::shared_ptr<KXUserInfo>> members;
    for (const QString& name : group_->occupants) {
        auto user = context_.session().getUserInfoByIMUser(name);
        // The picker matches members by chat account.
        if (user->imUser.isEmpty()) user->imUser = name;
        members << user;
    }
    auto* picker = new ContactSelectionViewController(context_, members);
    QPointer<ChatGroupDetailViewController> self(this);
    picker->didFinishSelectedSources = [self](const QList<std::shared_ptr<KXUserInfo>>& chosen) {
        // If this screen is gone there is nobody to add to, and true lets the picker close.
        return !self || self->didFinishSelectedSources(chosen);
    };
    if (auto* nav = navigationController())
        nav->pushScreen(picker, true);
    else
        delete picker;
}

// The result tells the picker whether to close. It is true as soon as the request is sent, not
// when it succeeds; the outcome is shown on this screen.
bool ChatGroupDetailViewController::didFinishSelectedSources(
    const QList<std::shared_ptr<KXUserInfo>>& chosen) {
    // Another change of the group is under way, or the group was left: the picker goes and
    // nobody is added.
    if (!submission_->takesPresses()) return true;
    // Filling the group exactly is allowed. With a limit of 200 and 198 members, 2 chosen pass and
    // 3 are refused with 201; the picker then stays open for another choice.
    if (chosen.size() + group_->occupants.size() > group_->groupSetting.groupMaxUsersCount) {
        VKAlertView::showAlertWithTitle(chatText(QStringLiteral("group.maxUserCount")), QString(),
                                        {}, chatText(QStringLiteral("ok")), {});
        return false;
    }
    submission_->begin();
    hud_.showHudInView(this, chatText(QStringLiteral("group.addingOccupant")));
    QStringList names;
    for (const auto& user : chosen) names << user->imUser;
    const QString welcome = groupInvitationText(me(), group_->groupSubject);
    QPointer<ChatGroupDetailViewController> self(this);
    chat_->addOccupants(
        names, group_->groupId, welcome,
        [self](const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error) {
            if (!self) return;
            if (error || !group) {
                self->submission_->failed();
                self->hud_.hideHud();
                self->showError(error);
                return;
            }
            self->submission_->ended();
            self->group_ = group;
            self->reloadDataSource();
        });
    return true;
}

// childAt gives the innermost widget, such as a label inside a tile, so the loop climbs the
// parents until it meets a ContactView. A press on a gap or on the add button finds none and is
// ignored.
void ChatGroupDetailViewController::deleteContactBegin(QPoint gridPoint) {
    auto* tile = qobject_cast<ContactView*>(grid_->childAt(gridPoint));
    for (QWidget* w = grid_->childAt(gridPoint); w && !tile; w = w->parentWidget())
        tile = qobject_cast<ContactView*>(w);
    if (!tile || tile->index() < 0 || tile->index() >= names_.size()) return;
    // The owner cannot act on himself (told by chat account: strangers have no record).
    if (names_[int(tile->index())] == me()) return;
    selectedContact_ = tile;
    QPointer<ChatGroupDetailViewController> self(this);
    platform::showActionSheet(
        QString(), chatText(QStringLiteral("cancel")), chatText(QStringLiteral("delete")),
        {chatText(QStringLiteral("friend.block"))},
        [self](int button) {
            if (!self) return;
            // The stored tile is taken and cleared before anything else, so it is forgotten
            // whichever button was pressed.
            ContactView* chosen = self->selectedContact_;
            self->selectedContact_ = nullptr;
            if (!chosen) return;
            // Button 0 is the delete entry and 1 the block entry; any other value, such as
            // cancelling, changes nothing. Deleting goes through the tile's callback to
            // removeMember.
            if (button == 0 && chosen->deleteContact) chosen->deleteContact(chosen->index());
            if (button == 1) self->banMember(int(chosen->index()));
        },
        this);
}

void ChatGroupDetailViewController::removeMember(int index) {
    // The range is tested before begin(), so a bad index does not start a submission that no reply
    // would end.
    if (index < 0 || index >= names_.size() || !submission_->begin()) return;
    hud_.showHudInView(this, chatText(QStringLiteral("group.removingOccupant")));
    QPointer<ChatGroupDetailViewController> self(this);
    // The name is kept instead of the index, because a fetch may replace names_ before the reply
    // comes and the index could then mean another member.
    const QString name = names_[index];
    chat_->removeOccupants(
        {name}, group_->groupId,
        [self, name](const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error) {
            if (!self) return;
            self->hud_.hideHud();
            if (error || !group) {
                self->submission_->failed();
                return self->showError(error);
            }
            // The member's tile goes with it; the next press changes another.
            self->submission_->ended();
            self->group_ = group;
            // The name is taken out of names_ directly, so the tile goes whatever members the
            // reply lists. The user's role does not change, so the footer needs no refresh.
            self->names_.removeAll(name);
            self->refreshScrollView();
        });
}

// Works like removeMember, with the same guards and the same handling of the reply, but asks the
// manager to block the member.
void ChatGroupDetailViewController::banMember(int index) {
    if (index < 0 || index >= names_.size() || !submission_->begin()) return;
    hud_.showHudInView(this, chatText(QStringLiteral("group.ban.adding")));
    QPointer<ChatGroupDetailViewController> self(this);
    const QString name = names_[index];
    chat_->blockOccupants(
        {name}, group_->groupId,
        [self, name](const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error) {
            if (!self) return;
            self->hud_.hideHud();
            if (error || !group) {
                self->submission_->failed();
                return self->showError(error);
            }
            // The member's tile goes with it; the next press changes another.
            self->submission_->ended();
            self->group_ = group;
            self->names_.removeAll(name);
            self->refreshScrollView();
        });
}

// Replies count as failed when the group is missing too, so there may be no error to describe; the
// general text is used then.
void ChatGroupDetailViewController::showError(const std::optional<ImError>& error) {
    veskShowHint(this,
                 error ? imErrorText(*error) : chatText(QStringLiteral("group.fetchInfoFail")));
}

// Deletes nothing itself: after the user confirms, it posts the group id for observers to act on.
// The id is copied, so the answer does not need this screen. Only button 1, the ok entry, posts.
void ChatGroupDetailViewController::clearAction() {
    const QString id = group_->groupId;
    VKAlertView::showAlertWithTitle(
        chatText(QStringLiteral("prompt")), chatText(QStringLiteral("sureToDelete")),
        [id](int button) {
            if (button == 1)
                platform::NotificationCenter::defaultCenter().post(
                    QStringLiteral("RemoveAllMessages"), id);
        },
        chatText(QStringLiteral("cancel")), {chatText(QStringLiteral("ok"))}, this);
}

void ChatGroupDetailViewController::dissolveAction() {
    endGroup(true);
}

void ChatGroupDetailViewController::exitAction() {
    endGroup(false);
}

// Shared by dissolving and leaving, which differ in the texts and in the manager call.
void ChatGroupDetailViewController::endGroup(bool destroy) {
    // The group is left once: the screen goes with the group's chat.
    if (!submission_->begin()) return;
    hud_.showHudInView(
        this, chatText(destroy ? QStringLiteral("group.destroy") : QStringLiteral("group.leave")));
    QPointer<ChatGroupDetailViewController> self(this);
    // Only the error decides here. Unlike the other replies, one without a group is no failure,
    // since the group has just been left.
    auto done = [self, destroy](const std::shared_ptr<ImGroup>&,
                                const std::optional<ImError>& error) {
        if (!self) return;
        self->hud_.hideHud();
        if (error) {
            self->submission_->failed();
            veskShowHint(self, chatText(destroy ? QStringLiteral("group.destroyFail")
                                                : QStringLiteral("group.leaveFail")));
            return;
        }
        self->submission_->succeeded();
        // Posted last: an observer may take this screen down, so nothing after it should use self.
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("ExitGroup"));
    };
    if (destroy)
        chat_->destroyGroup(group_->groupId, done);
    else
        chat_->leaveGroup(group_->groupId, done);
}

// Only logs the list; no state of the screen depends on it, and the error is not looked at.
void ChatGroupDetailViewController::didIgnoreGroupPushNotification(const QStringList& ignored,
                                                                   const std::optional<ImError>&) {
    qCInfo(kxChatLog) << "ignored group list:" << ignored;
}

}  // namespace kx::app
