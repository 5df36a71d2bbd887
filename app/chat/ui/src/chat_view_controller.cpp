/*
 * Shows one conversation, be it one-to-one, group or chat room, on top of the kit's message
 * screen, which keeps the rows and the toolbar. The conversation can be chosen until the view
 * loads; viewDidLoad then binds it, sets the look, lets the base load, and adds hooks, bar items
 * and observers. From there the kit calls back through the hooks, while other screens reach this
 * one through the notification center. The long-press menu remembers its message by id, so that
 * its entries still find the right row after a reload.
 */
#include "chat/ui/chat_view_controller.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <utility>

#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_list_select_view_controller.h"
#include "chat/ui/vk_alert_view.h"
#include "chatkit/ui/custom_message_cell.h"
#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/ui/vesk_chat_bar_more_view.h"
#include "chatkit/ui/vesk_chat_toolbar.h"
#include "chatkit/ui/vesk_face_view.h"
#include "chatkit/ui/vesk_message_cell.h"
#include "chatkit/ui/vesk_record_view.h"
#include "chatkit/vesk_emoji.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_message_model.h"
#include "chatkit/vesk_pictures.h"
#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "core/user_info.h"
#include "platform/alert_controller.h"
#include "platform/app_folders.h"
#include "platform/image_loader.h"
#include "platform/image_picker.h"
#include "platform/menu_controller.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/picture_uses.h"
#include "platform/storyboard.h"

namespace kx::app {

namespace {

// A manager passed in wins over the context's own. The result is a reference that the screen
// keeps, so the manager has to outlive the screen.
ImChatManager& chatScreenManager(const KXAppContext& context, ImChatManager* chat) {
    return chat ? *chat : context.chatManager();
}

// Called twice during construction: once for the base class and once for rowContext_, which the
// model hook copies later. Both must describe the same account and picture limits, or rows made by
// the two would differ.
VeskMessageModelContext chatScreenRowContext(const KXAppContext& context, ImChatManager& chat) {
    VeskMessageModelContext rows = VeskMessageModelContext::fromSession(
        context.session(), VeskMessageModelContext::loginAccountOf(chat));
    // A row's thumbnail is read at the size the row shows it on this screen, and kept in the
    // image loader's memory for the next time the rows are made.
    rows.pictureLimits = platform::pictureLimits(platform::PictureUse::chatThumbnail);
    rows.pictures = context.images().memory();
    return rows;
}

// The settings carry the loader's address and not a copy, so the image loader has to live as long
// as the screen that receives them.
VeskMessageScreenSettings chatScreenSettings(const KXAppContext& context) {
    VeskMessageScreenSettings settings;
    settings.pictureFolder =
        platform::appHomeFolder() + QStringLiteral("/Library/appdata/pictures");
    settings.imageLoader = &context.images();
    return settings;
}

// A bubble picture that stretches at the given caps (the rest keeps its drawing).
QImage chatScreenBubble(const QString& name, int leftCap, int topCap) {
    // The caps travel inside the image as text entries: chat_sender_bg with caps 5 and 35 carries
    // leftCapWidth "5" and topCapHeight "35". QImage detaches when setText writes, so other
    // holders of the same picture are not changed.
    QImage picture = chatPicture(name);
    picture.setText(QStringLiteral("leftCapWidth"), QString::number(leftCap));
    picture.setText(QStringLiteral("topCapHeight"), QString::number(topCap));
    return picture;
}

// Frames keep the order of the names, so reordering a list at the caller reorders the animation's
// images.
QVariantList chatScreenFrames(const QStringList& names) {
    QVariantList frames;
    for (const QString& name : names) frames.append(QVariant::fromValue(chatPicture(name)));
    return frames;
}

QIcon chatScreenIcon(const QString& name) {
    return QIcon(QPixmap::fromImage(chatPicture(name)));
}

}  // namespace

// Starts without a conversation, as the storyboard's factory needs. The chatter and type are then
// supplied through the setters before the view loads.
KXChatViewController::KXChatViewController(const KXAppContext& context, ImChatManager* chat,
                                           VKCDDeviceManager* voice, QWidget* parent)
    : KXChatViewController(context, QString(), ImConversationType::chat, chat, voice, parent) {}

// The base class is built before the members, so its arguments come from the constructor's
// parameters and not from context_ or chatManager_. rowContext_ does read chatManager_; since
// members are initialised in declaration order, chatManager_ must stay declared ahead of it.
KXChatViewController::KXChatViewController(const KXAppContext& context, const QString& chatter,
                                           ImConversationType type, ImChatManager* chat,
                                           VKCDDeviceManager* voice, QWidget* parent)
    : VeskMessageViewController(chatScreenManager(context, chat), context.settings(), chatter, type,
                                chatScreenRowContext(context, chatScreenManager(context, chat)),
                                chatScreenSettings(context), voice, parent),
      context_(context),
      chatManager_(chatScreenManager(context, chat)),
      pendingChatter_(chatter),
      pendingType_(type),
      rowContext_(chatScreenRowContext(context, chatManager_)) {
    setObjectName(kChatScene);
}

// The observers added in observeEvents capture a bare this. Removing them here keeps a later post
// from calling into a destroyed screen.
KXChatViewController::~KXChatViewController() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// Before loading, the base may still hold the constructor's chatter, so the pending value is the
// one to report; after loading, the bound conversation answers.
QString KXChatViewController::conversationChatter() const {
    return isViewLoaded() ? chatter() : pendingChatter_;
}

// Ignored once the view is loaded, because viewDidLoad reads the pending values only then and a
// later change would never be bound.
void KXChatViewController::setConversationChatter(const QString& chatter) {
    if (!isViewLoaded()) pendingChatter_ = chatter;
}

int KXChatViewController::conversationTypeValue() const {
    return int(isViewLoaded() ? conversationType() : pendingType_);
}

// The range test runs before the cast, so a number such as 7 or -1 ends as a one-to-one chat and
// not as an enum value without a meaning. Like the chatter, the type is fixed once the view is
// loaded.
void KXChatViewController::setConversationType(int type) {
    if (isViewLoaded()) return;
    // Group chat (1) and chat room (2); anything else is a one-to-one chat.
    pendingType_ = type == 1 || type == 2 ? ImConversationType(type) : ImConversationType::chat;
}

// Loading.

void KXChatViewController::viewDidLoad() {
    // Binds again only if the pending pair differs from what the base was constructed with. A
    // screen from the storyboard has an empty chatter; after the setters supply "g1" and type 1,
    // the pair differs and is bound here. An empty pending chatter leaves the base as it is. This
    // precedes the base's viewDidLoad and the bar setup, which depends on the type.
    if (!pendingChatter_.isEmpty() &&
        (pendingChatter_ != chatter() || pendingType_ != conversationType()))
        bindConversation(pendingChatter_, pendingType_);
    // The look first: the kit's cells and panels take the class values when they first show.
    setupAppearance();
    VeskMessageViewController::viewDidLoad();
    setShowRefreshHeader(true);
    // The hooks go in before the refresh is triggered below, so that messages it brings in already
    // get this screen's models and cells.
    installHooks();
    setupBarButtonItem();
    observeEvents();
    tableViewDidTriggerHeaderRefresh();
    setupEmotions();
}

// Runs on each appearance, so a subject stored in the conversation's ext while another page was on
// top shows on return. An empty subject leaves the present title alone, and one-to-one chats and
// rooms never read it.
void KXChatViewController::viewWillAppear(bool animated) {
    VeskMessageViewController::viewWillAppear(animated);
    if (conversationType() != ImConversationType::groupChat) return;
    const QString subject = conversation()->ext.value(QStringLiteral("groupSubject")).toString();
    if (!subject.isEmpty()) setTitle(subject);
}

// The values are set on the classes' meta objects and not on single cells, so they are not limited
// to this screen's own cells. Loading another chat screen sets the same values again.
void KXChatViewController::setupAppearance() {
    const QMetaObject& cell = VeskBaseMessageCell::staticMetaObject;
    VeskAppearance::setValue(cell, "sendBubbleBackgroundImage",
                             QVariant::fromValue(chatScreenBubble("chat_sender_bg", 5, 35)));
    VeskAppearance::setValue(cell, "recvBubbleBackgroundImage",
                             QVariant::fromValue(chatScreenBubble("chat_receiver_bg", 35, 35)));
    VeskAppearance::setValue(
        cell, "sendMessageVoiceAnimationImages",
        chatScreenFrames({"chat_sender_audio_playing_full", "chat_sender_audio_playing_000",
                          "chat_sender_audio_playing_001", "chat_sender_audio_playing_002",
                          "chat_sender_audio_playing_003"}));
    // chatPicture adds the missing underscore for names with exactly three characters after
    // "chat_receiver_audio_playing": "000" becomes "_000". The "_full" name has five there and is
    // not rewritten, so it must be spelled with its underscore here.
    VeskAppearance::setValue(
        cell, "recvMessageVoiceAnimationImages",
        chatScreenFrames({"chat_receiver_audio_playing_full", "chat_receiver_audio_playing000",
                          "chat_receiver_audio_playing001", "chat_receiver_audio_playing002",
                          "chat_receiver_audio_playing003"}));
    VeskAppearance::setValue(cell, "avatarSize", 40.0);
    // Half of the avatar size of 40, which makes the avatar a circle; the two values have to
    // change together.
    VeskAppearance::setValue(cell, "avatarCornerRadius", 20.0);
    VeskAppearance::setValue(VeskChatBarMoreView::staticMetaObject, "moreViewBackgroundColor",
                             QVariant::fromValue(QColor(240, 242, 247)));
}

void KXChatViewController::setupEmotions() {
    // The toolbar or its face panel may be absent, in which case no emotions are set.
    VeskFaceView* face = chatToolbar() ? chatToolbar()->faceView() : nullptr;
    if (!face) return;
    face->setEmotionManagers(
        {VeskEmotionManager(VeskEmotionManager::emoji, 3, 7, VeskEmoji::allEmoji())});
}

void KXChatViewController::setupBarButtonItem() {
    platform::NavigationItem* item = navigationItem();
    // The bar's own back item ("‹" and the title of the screen below), as on every screen; it
    // leaves through backAction.
    backItem_ = new QAction(this);
    backItem_->setObjectName(QStringLiteral("back"));
    connect(backItem_, &QAction::triggered, this, [this] { backAction(); });
    // The bar triggers backItem_ instead of calling backAction itself, so a press on the bar and a
    // trigger of the action named "back" take the same path.
    item->setBackAction([this] { backItem_->trigger(); });
    // The type cannot change through the setter after loading, so the choice made here stays
    // right. One-to-one chats are cleared from this button, since removeAllMessagesNotified turns
    // them away; groups and rooms get the details button instead.
    if (conversationType() == ImConversationType::chat) {
        rightItem_ = item->setRightItem(QString(), [this] { deleteAllMessages(); });
        rightItem_->setIcon(chatScreenIcon(QStringLiteral("delete")));
        rightItem_->setObjectName(QStringLiteral("delete"));
    } else {
        rightItem_ = item->setRightItem(QString(), [this] { showGroupDetailAction(); });
        rightItem_->setIcon(chatScreenIcon(QStringLiteral("group_detail")));
        rightItem_->setObjectName(QStringLiteral("group_detail"));
    }
}

void KXChatViewController::installHooks() {
    VeskMessageScreenHooks& h = hooks();
    const QImage placeholder = veskPicture(QStringLiteral("VeskUIResource.bundle/user"));
    // Captures copies of the row context and the placeholder, so making a model does not touch the
    // screen object.
    h.modelForMessage = [context = rowContext_,
                         placeholder](const ImMessagePtr& m) -> std::shared_ptr<IMessageModel> {
        auto model = std::make_shared<VeskMessageModel>(VeskImMessage::wrap(m), context);
        model->setAvatarImage(placeholder);
        model->setFailImageName(QStringLiteral("imageDownloadFail"));
        return model;
    };
    h.cellForMessageModel = [this](
                                platform::TableView& table,
                                const std::shared_ptr<IMessageModel>& model) -> VeskMessageCell* {
        // Texts (animated emotions among them) take the app's cell; the rest the kit's.
        if (!model || model->bodyType() != VeskMessageBodyType::text) return nullptr;
        const QString identifier = CustomMessageCell::cellIdentifierWithModel(*model);
        // dequeueCell may yield nothing or a cell of another class; qobject_cast gives null for
        // both, and a new cell is made. The selection style and loader are set only then, as a
        // reused cell already has them.
        auto* cell = qobject_cast<CustomMessageCell*>(table.dequeueCell(identifier));
        if (!cell) {
            cell = VeskMessageCell::make<CustomMessageCell>(identifier, model);
            cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
            cell->setImageLoader(&context_.images());
        }
        // Set on both paths, because a reused cell still shows the message of its earlier row.
        cell->setModel(model);
        return cell;
    };
    // Must pick out the same body type as cellForMessageModel. If the two disagreed, a row would
    // get a height measured for a different kind of cell. The second argument is not needed for
    // either answer.
    h.heightForMessageModel = [](IMessageModel& model, double) {
        return model.bodyType() == VeskMessageBodyType::text
                   ? CustomMessageCell::cellHeightWithModel(model)
                   : 0.0;
    };
    // Taps on messages stay the kit's.
    h.didSelectMessage = [](const std::shared_ptr<IMessageModel>&) { return false; };
    h.didSelectAvatar = [this](const std::shared_ptr<IMessageModel>& m) { avatarSelected(m); };
    // Lets time rows through as well; menuActionsForRow returns an empty list for them, and
    // showMenuForRow then opens nothing.
    h.canLongPressRow = [](int) { return true; };
    h.didLongPressRow = [this](int row) { showMenuForRow(row); };
    h.didSelectRecordView = [this](VeskRecordView* record, int event) {
        recordViewEvent(record, event);
    };
    // An item added to the more panel beyond its own only closes the keyboard (none is added).
    if (VeskChatBarMoreView* more = chatToolbar() ? chatToolbar()->moreView() : nullptr)
        connect(more, &VeskChatBarMoreView::didItemInMoreViewAtIndex, this, [this] {
            if (chatToolbar()) chatToolbar()->endEditing();
        });
}

// The center is shared, so a post can reach several open chat screens at once. Handlers that
// concern one conversation therefore compare its id with chatter() themselves. Passing this as the
// last argument is what lets the destructor remove all five observers in one call.
void KXChatViewController::observeEvents() {
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(
        QStringLiteral("RemoveAllMessages"),
        [this](const platform::Notification& n) { removeAllMessagesNotified(n); }, this);
    center.addObserver(
        QStringLiteral("ExitGroup"), [this](const platform::Notification&) { exitGroup(); }, this);
    center.addObserver(
        QStringLiteral("insertCallMessage"),
        [this](const platform::Notification& n) { insertCallMessage(n); }, this);
    center.addObserver(
        QStringLiteral("callOutWithChatter"),
        [this](const platform::Notification& n) { handleCallNotification(n); }, this);
    center.addObserver(
        QStringLiteral("callControllerClose"),
        [this](const platform::Notification& n) { handleCallNotification(n); }, this);
    // The more panel's call items go out on the bus, where the tab bar places the call.
    connect(this, &VeskMessageViewController::callOutWithChatter, this,
            [](const QString& peer, int type) {
                // The post also comes back to this screen's own observer of the same name. Its
                // object is a map, so handleCallNotification marks the screen as covered.
                platform::NotificationCenter::defaultCenter().post(
                    QStringLiteral("callOutWithChatter"),
                    QVariantMap{{QStringLiteral("chatter"), peer}, {QStringLiteral("type"), type}});
            });
}

// Avatars and the hold-to-talk overlay.

void KXChatViewController::avatarSelected(const std::shared_ptr<IMessageModel>& model) {
    const ImMessagePtr record = model ? VeskImMessage::recordOf(*model) : nullptr;
    if (!record) return;
    // One-to-one: the sender; group and room messages: the member who wrote it.
    QString sender =
        record->messageType == ImMessageType::chat ? record->from : record->groupSenderName;
    // Messages stored before the member was named with them name the member as the sender.
    if (sender.isEmpty()) sender = record->from;
    // An unknown sender gets an empty KXUserInfo, so the page receives an object and not a null
    // pointer.
    std::shared_ptr<KXUserInfo> user = context_.session().getUserInfoByIMUser(sender);
    if (!user) user = std::make_shared<KXUserInfo>();
    if (!storyboard() || !storyboard()->hasScene(kPersonInfoScene)) return;
    std::unique_ptr<platform::Screen> page = storyboard()->instantiate(kPersonInfoScene);
    // Properties are set before the push, so the page has its user by the time it is shown.
    // Ownership passes to the navigation controller only through release(); without a controller
    // the unique_ptr deletes the page.
    page->setProperty("userInfo", QVariant::fromValue(user));
    page->setProperty("pushType", 1);
    if (auto* nav = navigationController()) nav->pushScreen(page.release(), true);
}

// Events 0 to 4 are press, release inside, release outside, drag in and drag out. Only the two
// releases hide the overlay, after the record view has handled them; during drags it stays up.
// Other numbers and a null record do nothing.
void KXChatViewController::recordViewEvent(VeskRecordView* record, int event) {
    switch (event) {
        case 0:
            if (record) record->recordButtonTouchDown();
            break;
        case 1:
            if (record) record->recordButtonTouchUpInside();
            if (record) record->hide();
            break;
        case 2:
            if (record) record->recordButtonTouchUpOutside();
            if (record) record->hide();
            break;
        case 3:
            if (record) record->recordButtonDragInside();
            break;
        case 4:
            if (record) record->recordButtonDragOutside();
            break;
        default:
            break;
    }
}

// The long-press menu.

QStringList KXChatViewController::menuActionsForRow(int row) const {
    const VeskChatRows& rows = rowsModel()->rows();
    // The bounds are tested before the row is indexed, and time rows leave before the model is
    // read below. The empty list tells showMenuForRow to open no menu.
    if (row < 0 || row >= static_cast<int>(rows.size()) || rows[std::size_t(row)].isTimeRow())
        return {};
    switch (rows[std::size_t(row)].model->bodyType()) {
        case VeskMessageBodyType::text:
            // These are text keys, not titles: QT_TRANSLATE_NOOP leaves the string unchanged.
            // showMenuForRow both looks up the title and chooses the action by key, and the order
            // here is the order in the menu.
            return {QStringLiteral(QT_TRANSLATE_NOOP("chatText", "copy")),
                    QStringLiteral(QT_TRANSLATE_NOOP("chatText", "delete")),
                    QStringLiteral(QT_TRANSLATE_NOOP("chatText", "transpond"))};
        case VeskMessageBodyType::image:
            return {QStringLiteral(QT_TRANSLATE_NOOP("chatText", "delete")),
                    QStringLiteral(QT_TRANSLATE_NOOP("chatText", "transpond"))};
        default:
            return {QStringLiteral(QT_TRANSLATE_NOOP("chatText", "delete"))};
    }
}

void KXChatViewController::showMenuForRow(int row) {
    const QStringList actions = menuActionsForRow(row);
    if (actions.isEmpty()) return;
    // Null when the table has no cell for the row; the menu is then still shown, but no target
    // rectangle is set for it.
    platform::TableViewCell* cell = tableView() ? tableView()->cellForRow({0, row}) : nullptr;
    if (cell) cell->setFocus();
    // takeMenuRow only asks whether this is set, as a sign that a menu is pending. The row to act
    // on is found again from menuMessageId_.
    menuIndexPath_ = row;
    // The menu acts on this message wherever its row is when an entry is chosen.
    menuMessageId_ = rowsModel()->rows()[std::size_t(row)].model->messageId();
    QList<platform::MenuItem> items;
    for (const QString& key : actions) {
        platform::MenuItem entry;
        entry.title = chatText(key);
        // The menu controller is shared and can hold these actions longer than the screen lives.
        // The QPointer turns null when the screen is deleted, and the entry then does nothing.
        QPointer<KXChatViewController> self(this);
        // A key other than copy or delete falls through to forwarding, so a new key in
        // menuActionsForRow needs its own branch here.
        if (key == QLatin1String("copy"))
            entry.action = [self] {
                if (self) self->copyMenuAction();
            };
        else if (key == QLatin1String("delete"))
            entry.action = [self] {
                if (self) self->deleteMenuAction();
            };
        else
            entry.action = [self] {
                if (self) self->transpondMenuAction();
            };
        items.append(entry);
    }
    platform::MenuController& menu = platform::MenuController::shared();
    menu.setMenuItems(items);
    auto* messageCell = qobject_cast<VeskMessageCell*>(cell);
    // The bubble's geometry is in its parent's coordinates, so the parent is passed along with it.
    // A cell without a bubble offers its whole rectangle instead.
    if (messageCell && messageCell->bubbleView() && messageCell->bubbleView()->parentWidget())
        menu.setTargetRect(messageCell->bubbleView()->geometry(),
                           messageCell->bubbleView()->parentWidget());
    else if (cell)
        menu.setTargetRect(cell->rect(), cell);
    menu.setMenuVisible(true, true);
    emit menuShown(row, actions);
}

// Works once per opened menu: both remembered values are cleared before any check, so a second
// entry gets nullopt. If the menu opened on row 5 and 20 rows were then added above, the lookup by
// id gives 25, where the old number would hit another message.
std::optional<int> KXChatViewController::takeMenuRow() {
    const bool open = menuIndexPath_.has_value();
    menuIndexPath_.reset();
    const QString messageId = std::exchange(menuMessageId_, QString());
    if (!open) return std::nullopt;
    // Where the remembered message stands now: rows shift when a page or a catch-up reloads
    // them while the menu is open. Row 0 is never acted on (the first time row of a page).
    const int row = rowOfMessage(messageId);
    if (row < 1) return std::nullopt;
    return row;
}

void KXChatViewController::copyMenuAction() {
    if (const auto row = takeMenuRow()) copyRow(*row);
}

void KXChatViewController::deleteMenuAction() {
    if (const auto row = takeMenuRow()) deleteRow(*row);
}

void KXChatViewController::transpondMenuAction() {
    const auto row = takeMenuRow();
    if (!row) return;
    const VeskChatRow& chosen = rowsModel()->rows()[std::size_t(*row)];
    if (chosen.isTimeRow()) return;
    // The navigation controller is checked before the picker is created with new, so leaving early
    // does not leak it. The picker gets its message and starts its list before it is pushed.
    auto* nav = navigationController();
    if (!nav) return;
    auto* picker = new ContactListSelectViewController(context_);
    picker->setMessageModel(chosen.model);
    picker->tableViewDidTriggerHeaderRefresh();
    nav->pushScreen(picker, true);
}

// The bar.

void KXChatViewController::backAction() {
    // A conversation that never got a message does not stay in the list.
    if (!conversation()->latestMessage && messsagesSource().empty() && !chatter().isEmpty())
        chatManager_.removeConversation(chatter(), false, true);
    // Popping comes last, since the conversation and its messages are still read above, and it
    // happens whether or not the conversation was removed.
    if (auto* nav = navigationController()) nav->popScreen(true);
}

// Closes the keyboard first. Groups and rooms open different scenes and receive the same chatter
// under different property names, which must match those the target screens declare.
void KXChatViewController::showGroupDetailAction() {
    if (chatToolbar()) chatToolbar()->endEditing();
    if (conversationType() == ImConversationType::groupChat)
        pushScene(kChatGroupDetailScene, "groupId", chatter());
    else if (conversationType() == ImConversationType::chatRoom)
        pushScene(kChatroomDetailScene, "chatroomId", chatter());
}

void KXChatViewController::pushScene(const QString& scene, const char* property,
                                     const QVariant& value) {
    // Both checks come before instantiate, so no screen is built that could not be pushed. The
    // property is set before the push, and release() then hands the screen to the navigation
    // controller.
    if (!storyboard() || !storyboard()->hasScene(scene)) return;
    auto* nav = navigationController();
    if (!nav) return;
    std::unique_ptr<platform::Screen> screen = storyboard()->instantiate(scene);
    screen->setProperty(property, value);
    nav->pushScreen(screen.release(), true);
}

void KXChatViewController::deleteAllMessages() {
    if (rowsModel()->rowCount() == 0) {
        showHint(chatText(QStringLiteral("message.noMessage")));
        return;
    }
    // While a question is open, another press on the button does not stack a second one.
    if (clearAlert_) return;
    // The answer arrives later, when the screen may already be deleted, so the callback tests the
    // QPointer before using it.
    QPointer<KXChatViewController> self(this);
    clearAlert_ = VKAlertView::showAlertWithTitle(
        chatText(QStringLiteral("prompt")), chatText(QStringLiteral("sureToDelete")),
        [self](int button) {
            // Any button but cancel (index 0) clears.
            if (self && button != 0) self->removeAllMessages(false);
        },
        chatText(QStringLiteral("cancel")), {chatText(QStringLiteral("ok"))}, this);
}

void KXChatViewController::removeAllMessagesNotified(const platform::Notification& notification) {
    if (rowsModel()->rowCount() == 0) {
        showHint(chatText(QStringLiteral("message.noMessage")));
        return;
    }
    // The notification's object holds the id of the conversation to clear. With "g1" and "g2" both
    // open and filled, a post for "g1" clears only that one.
    if (conversationType() == ImConversationType::chat ||
        notification.object.toString() != chatter())
        return;
    removeAllMessages(true);
}

// The manager's stored messages and the screen's rows are cleared together; doing only the first
// would leave rows for messages that no longer exist. The question's answer passes false for no
// hint, a notification passes true.
void KXChatViewController::removeAllMessages(bool withHint) {
    resetMessageTimeIntervalTag();
    chatManager_.removeAllMessages(chatter());
    replaceRowsAndMessages({}, {});
    if (withHint) showHint(chatText(QStringLiteral("message.noMessage")));
}

// The event bus.

void KXChatViewController::exitGroup() {
    auto* nav = navigationController();
    // The post names no group to compare here, so the test is whether this screen is on its
    // controller's stack; popToScreen needs it there.
    if (!nav || !nav->screens().contains(this)) return;
    // First drops the pages above without animation, then leaves the chat with one. From list,
    // chat, details the stack becomes list, chat, and then list, so the user sees a single
    // transition.
    nav->popToScreen(this, false);
    nav->popScreen(true);
}

void KXChatViewController::insertCallMessage(const platform::Notification& notification) {
    // value() gives a null pointer if the object holds another type, and such a post is ignored.
    const ImMessagePtr note = notification.object.value<ImMessagePtr>();
    if (!note) return;
    // The call page stored the note once already; the screen only shows it in its receiver's
    // chat.
    if (note->to == chatter()) addMessageToDataSource(note);
}

// Serves two notifications and tells them apart by the payload alone: a map sets the flag to
// false, anything else, an empty object included, to true. A close posted with a map would
// therefore count as an outgoing call.
void KXChatViewController::handleCallNotification(const platform::Notification& notification) {
    // A call going out (a dictionary) covers the screen; the call page's close uncovers it.
    setIsViewDidAppear(notification.object.type() != QVariant::Map);
}

// The account signed out by the service.

void KXChatViewController::loggedInElsewhere() {
    stopVideoCapture();
}

void KXChatViewController::removedFromServer() {
    stopVideoCapture();
}

void KXChatViewController::stopVideoCapture() {
    platform::ImagePicker* picker = imagePicker();
    // The list must be known to have an entry before first() is called on it, as QList requires. A
    // picker set to something other than movies has no capture to stop here.
    if (!picker || picker->mediaTypes().isEmpty()) return;
    if (picker->mediaTypes().first() == QLatin1String("public.movie")) picker->stopVideoCapture();
}

}  // namespace kx::app
