#include "chat/ui/contact_list_select_view_controller.h"

#include <QDir>
#include <QImage>

#include "chat/chat_log.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chatkit/i_message_model.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_sdk_helper.h"
#include "core/app_manager.h"
#include "core/ui/core_scenes.h"
#include "platform/dispatch.h"
#include "platform/navigation_controller.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"
#include "platform/storyboard.h"

namespace kx::app {

namespace {
// A forwarded picture is sent as it was received, without further compression.
constexpr double kForwardedImageQuality = 1.0;
}  // namespace

ContactListSelectViewController::ContactListSelectViewController(const KXAppContext& context,
                                                                 QWidget* parent)
    : VeskUsersListViewController(context.session(), context.chatManager(), parent),
      context_(context),
      pictureFolder_(
          QDir(context.session().documentPath()).filePath(QStringLiteral("ChatPictures"))) {
    setImageLoader(&context.images());
    // The picker is its own data source and delegate; the rows may be loaded before it shows.
    VKUserListDataSource source;
    source.modelForBuddy = [](const ImBuddy& buddy) -> std::shared_ptr<IUserModel> {
        return std::make_shared<VeskUserModel>(buddy);
    };
    source.userModelForIndexPath = [this](platform::IndexPath path) {
        return userModelForRow(path);
    };
    setDataSource(std::move(source));
    connect(this, &VeskUsersListViewController::didSelectUserModel, this,
            &ContactListSelectViewController::userListViewControllerDidSelectUserModel);
}

ContactListSelectViewController::~ContactListSelectViewController() = default;

void ContactListSelectViewController::setMessageModel(std::shared_ptr<IMessageModel> model) {
    messageModel_ = std::move(model);
}

void ContactListSelectViewController::viewDidLoad() {
    VeskUsersListViewController::viewDidLoad();
    setTitle(chatText(QStringLiteral("title.chooseContact")));
}

void ContactListSelectViewController::tableViewDidTriggerHeaderRefresh() {
    VeskUsersListViewController::tableViewDidTriggerHeaderRefresh();
}

std::shared_ptr<IUserModel> ContactListSelectViewController::userModelForRow(
    platform::IndexPath path) const {
    if (path.section != VeskUsersListModel::kUsersSection) return nullptr;
    std::shared_ptr<IUserModel> model = users()->userModelAt(path.row);
    if (!model) return nullptr;
    const QString username = model->buddy().username;
    // Without a chat account name the lookup would find another contact without one: the row
    // keeps the name and avatar of its own contact.
    if (username.isEmpty()) return model;
    const std::shared_ptr<KXUserInfo> user = session().getUserInfoByIMUser(username);
    model->setNickname(user ? user->nickName : QString());
    model->setAvatarURLPath(user ? user->avatar : QString());
    return model;
}

void ContactListSelectViewController::userListViewControllerDidSelectUserModel(
    const std::shared_ptr<IUserModel>& model) {
    // One forward at a time (a picture's download ends the one under way), and none once one
    // went: the picker is on its way out.
    if (!model || !submission_->takesPresses()) return;
    const QString to = model->buddy().username;
    if (to.isEmpty()) {
        // A contact without a chat account can neither receive the message nor be chatted with.
        failForward();
        return;
    }
    if (!messageModel_) {
        openChatWith(model);
        return;
    }
    switch (messageModel_->bodyType()) {
        case VeskMessageBodyType::text: {
            // The extension travels too, so an animated emotion arrives as the picture it is.
            const std::shared_ptr<VeskMessage> message = messageModel_->message();
            VeskSDKHelper helper(chatManager(), pictureFolder_);
            submission_->begin();
            helper.sendTextMessage(messageModel_->text(), to, ImMessageType::chat, false,
                                   message ? message->ext() : QVariantMap());
            submission_->succeeded();
            openChatWith(model);
            return;
        }
        case VeskMessageBodyType::image:
            forwardImage(model);
            return;
        default:
            // Only texts and pictures are forwarded; any other message only opens the chat.
            openChatWith(model);
            return;
    }
}

void ContactListSelectViewController::forwardImage(const std::shared_ptr<IUserModel>& model) {
    const ImMessagePtr record = VeskImMessage::recordOf(*messageModel_);
    if (!record) {
        failForward();
        return;
    }
    submission_->begin();
    hud_.showHudInView(this, chatText(QStringLiteral("transponding")));
    QPointer<ContactListSelectViewController> self(this);
    const std::shared_ptr<IMessageModel> forwarded = messageModel_;
    chatManager().fetchMessage(
        record, nullptr,
        [self, model, forwarded](const ImMessagePtr& message, const std::optional<ImError>& error) {
            // The user left the picker meanwhile: nothing is sent.
            if (!self) return;
            if (error) {
                self->failForward();
                return;
            }
            const ImMessageBody* body = message ? message->firstBody() : nullptr;
            const QString path = body ? body->localPath : forwarded->fileLocalPath();
            if (path.isEmpty()) {
                self->failForward();
                return;
            }
            self->sendForwardedPicture(path, model);
        });
}

void ContactListSelectViewController::sendForwardedPicture(
    const QString& path, const std::shared_ptr<IUserModel>& model) {
    // The file came from a peer: read by the size-checked reader and written again for sending
    // on the global queue, never on the GUI thread; the picker sends once it is ready.
    struct Prepared {
        bool read = false;
        std::optional<ImMessageBody> body;
    };
    platform::dispatchToGlobalThenMain(
        this,
        [path, folder = pictureFolder_,
         limits = platform::pictureLimits(platform::PictureUse::forwardedPicture)] {
            Prepared prepared;
            const QImage image = platform::readPicture(path, limits);
            prepared.read = !image.isNull();
            if (prepared.read)
                prepared.body =
                    VeskSDKHelper::imageMessageBody(image, folder, kForwardedImageQuality);
            return prepared;
        },
        [this, path, model](const Prepared& prepared) {
            if (!prepared.read) {
                qCWarning(kxChatLog).noquote() << QStringLiteral("Read %1 failed!").arg(path);
                failForward();
                return;
            }
            VeskSDKHelper helper(chatManager(), pictureFolder_);
            if (!prepared.body || !helper.sendImageBody(*prepared.body, model->buddy().username,
                                                        ImMessageType::chat, false, {}, nullptr)) {
                failForward();
                return;
            }
            submission_->succeeded();
            hud_.hideHud();
            openChatWith(model);
        });
}

void ContactListSelectViewController::failForward() {
    submission_->failed();
    hud_.hideHud();
    lastHint_ = QStringLiteral(QT_TRANSLATE_NOOP("chatText", "transpondFail"));
    veskShowHint(this, chatText(lastHint_));
}

void ContactListSelectViewController::openChatWith(const std::shared_ptr<IUserModel>& model) {
    platform::NavigationController* nav = navigationController();
    if (!nav) return;
    QList<platform::Screen*> stack = nav->screens();
    // The picker is made by the chat screen, so the storyboard is the one of a screen below it.
    platform::Storyboard* board = storyboard();
    for (int i = int(stack.size()) - 1; !board && i >= 0; --i) board = stack.at(i)->storyboard();
    if (!board || !board->hasScene(kChatScene)) return;
    const QString username = model->buddy().username;
    std::unique_ptr<platform::Screen> chat = board->instantiate(kChatScene);
    chat->setProperty("conversationChatter", username);
    chat->setProperty("conversationType", int(ImConversationType::chat));
    chat->setTitle(model->nickname().isEmpty() ? username : model->nickname());
    // The picker goes, and so does the chat it came from unless that is the stack's root.
    const int at = int(stack.indexOf(this));
    if (at >= 0) stack = stack.mid(0, at);
    if (stack.size() > 1) stack.removeLast();
    stack.append(chat.release());
    nav->setScreens(stack, true);
}

}  // namespace kx::app
