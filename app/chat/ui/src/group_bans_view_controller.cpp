/*
 * Shows a group's banned members as a grid of tiles and lets the user lift bans one at a time.
 * bans_ is the list that counts: fetchGroupBans and unban change it and then call
 * refreshScrollView, which rebuilds the tiles from it. A long press on the grid turns on editing,
 * which brings out the tiles' delete buttons, and a tap turns it off. On the way out, back tells
 * the rest of the app that bans may have changed.
 */
#include "chat/ui/group_bans_view_controller.h"

#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_view.h"
#include "chat/vk_group_details_layout.h"
#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "core/im_error_text.h"
#include "platform/gestures.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"

namespace kx::app {

// The group record is shared with the caller and written to by this screen, so it must not be
// null, and other holders of the same record see the changes.
GroupBansViewController::GroupBansViewController(const KXAppContext& context,
                                                 std::shared_ptr<ImGroup> group, QWidget* parent)
    : BaseViewController(parent),
      context_(context),
      chat_(&context.chatManager()),
      group_(std::move(group)) {
    setObjectName(QStringLiteral("GroupBansViewController"));
}

// The grid's direct children are the only record of the tiles; no separate list has to be kept in
// step. Before the view is loaded the result is empty.
QList<ContactView*> GroupBansViewController::tiles() const {
    return grid_ ? grid_->findChildren<ContactView*>(QString(), Qt::FindDirectChildrenOnly)
                 : QList<ContactView*>{};
}

void GroupBansViewController::viewDidLoad() {
    setTitle(chatText(QStringLiteral("title.groupBlackList")));
    // The bar's own back item ("‹" and the title of the screen below).
    navigationItem()->setBackAction([this] { this->back(); });
    grid_ = new QWidget(this);
    grid_->setObjectName(QStringLiteral("banGrid"));
    grid_->setGeometry(10, 10, std::max(0, width() - 20), 60);
    gestures_ = new platform::GestureRecognizer(grid_);
    // isEditing_ outlasts the tiles: refreshScrollView reads it, so tiles rebuilt after a lifted
    // ban come back with their delete buttons still showing.
    connect(gestures_, &platform::GestureRecognizer::longPressBegan, this, [this] {
        if (isEditing_) return;
        setScrollViewEditing(true);
        isEditing_ = true;
    });
    connect(gestures_, &platform::GestureRecognizer::tapped, this, [this] {
        if (!isEditing_) return;
        setScrollViewEditing(false);
        isEditing_ = false;
    });
    refreshScrollView();
    fetchGroupBans();
}

// The answer may arrive after the screen has closed, hence the guarded pointer. On an error bans_
// and the tiles stay as they were.
void GroupBansViewController::fetchGroupBans() {
    hud_.showHudInView(this, chatText(QStringLiteral("group.ban.fetching")));
    QPointer<GroupBansViewController> self(this);
    chat_->fetchGroupBans(
        group_->groupId, [self](const QStringList& bans, const std::optional<ImError>& error) {
            if (!self) return;
            self->hud_.hideHud();
            if (error) {
                veskShowHint(
                    self, chatText(QStringLiteral("group.ban.fetchFail")).arg(imErrorText(*error)));
                return;
            }
            // The list handed back: the group records here are copies.
            self->bans_ = bans;
            self->group_->bans = bans;
            self->refreshScrollView();
        });
}

void GroupBansViewController::refreshScrollView() {
    // Deleted at once and not later, so that tiles() finds only the new tiles from here on.
    for (ContactView* tile : tiles()) delete tile;
    const int n = int(bans_.size());
    // The grid gets its size before the tiles are made, because tileFrame works from the grid's
    // width.
    grid_->setGeometry(10, 20, std::max(0, width() - 20), VKGroupDetailsLayout::gridHeight(n));
    const QString me = chat_->loginInfo().value(QStringLiteral("username")).toString();
    for (int i = 0; i < n; ++i) {
        auto* tile = new ContactView(VKGroupDetailsLayout::tileFrame(i, grid_->width()), grid_,
                                     &context_.images());
        tile->setIndex(i);
        tile->setImageInfo(QStringLiteral("chatListCellHead.png"),
                           QStringLiteral("chatListCellHead.png"));
        tile->setRemarkUserInfo(context_.session().getUserInfoByIMUser(bans_[i]));
        // setScrollViewEditing reads this property to tell whose tile it is.
        tile->setProperty("account", bans_[i]);
        // The user's own tile is left out of editing, so it offers no delete button.
        if (bans_[i] != me) tile->setEditing(isEditing_);
        QPointer<GroupBansViewController> self(this);
        // The index is the tile's place in bans_. It stays valid because each change to bans_ is
        // followed by a rebuild of all tiles.
        tile->deleteContact = [self](qint64 index) {
            if (self) self->unban(int(index));
        };
        tile->show();
    }
}

// Only the width follows the screen; the height still fits the number of tiles as set by
// refreshScrollView.
void GroupBansViewController::resizeEvent(QResizeEvent* event) {
    BaseViewController::resizeEvent(event);
    if (!grid_) return;
    grid_->resize(std::max(0, width() - 20), grid_->height());
    // The tiles spread across the grid's new width.
    for (ContactView* tile : tiles())
        tile->setGeometry(VKGroupDetailsLayout::tileFrame(int(tile->index()), grid_->width()));
}

void GroupBansViewController::setScrollViewEditing(bool editing) {
    const QString me = chat_->loginInfo().value(QStringLiteral("username")).toString();
    // Told by chat account: a stranger's record is empty, like any other stranger's.
    for (ContactView* tile : tiles())
        if (tile->property("account").toString() != me) tile->setEditing(editing);
}

// The index is tested before begin(), so an index out of range does not leave a submission open.
// isUpdate_ is set when the request is made, not when it succeeds.
void GroupBansViewController::unban(int index) {
    if (index < 0 || index >= bans_.size() || !submission_->begin()) return;
    isUpdate_ = true;
    hud_.showHudInView(this, chatText(QStringLiteral("group.ban.removing")));
    QPointer<GroupBansViewController> self(this);
    // The account is copied now, as the index may stand for someone else by the time the answer
    // comes.
    const QString name = bans_[index];
    chat_->unblockOccupants(
        {name}, group_->groupId,
        [self, name](const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error) {
            if (!self) return;
            self->hud_.hideHud();
            if (error || !group) {
                self->submission_->failed();
                veskShowHint(self, error ? imErrorText(*error)
                                         : chatText(QStringLiteral("group.setting.fail")));
                return;
            }
            // The lifted ban's tile goes with it; the next press lifts another.
            self->submission_->ended();
            *self->group_ = *group;
            // The assignment above replaced the whole record in place, its bans included, so the
            // local list is shortened by account and written back into the record.
            self->bans_.removeAll(name);
            self->group_->bans = self->bans_;
            self->refreshScrollView();
        });
}

// The notification goes out before the pop, and only if an unban was requested here. The test for
// the top screen keeps a late call from closing another screen.
void GroupBansViewController::back() {
    if (isUpdate_)
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("GroupBansChanged"));
    if (auto* nav = navigationController())
        if (nav->topScreen() == this) nav->popScreen(true);
}

// The first fetch runs in viewDidLoad, so another manager has to be set before the view loads to
// serve it.
void GroupBansViewController::setChatManager(ImChatManager& chat) {
    chat_ = &chat;
}

}  // namespace kx::app
