/*
 * Turns a chat message into the values a chat row shows. The constructor does the work once: it
 * takes the first body, finds the writer's name and avatar through the context, decides the side,
 * then fills the fields of that body's type. After that the presentation fields are plain storage,
 * while id, type, delivery state and read flag are asked of the message at each call. fromSession
 * builds the context but takes the login account as an argument, which loginAccountOf can supply.
 */
#include "chatkit/vesk_message_model.h"

#include <cmath>

#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "platform/shown_text.h"

namespace kx::app {

// Login info without a "username" gives an empty account, and with an empty account no message
// counts as the user's own.
QString VeskMessageModelContext::loginAccountOf(const ImChatManager& chat) {
    return chat.loginInfo().value(QStringLiteral("username")).toString();
}

// The lookup captures its own copy of the contact list and of the user pointer, so it does not
// need the session afterwards, but it does not see contacts added after this call either; a
// changed address book needs a new context.
VeskMessageModelContext VeskMessageModelContext::fromSession(const KXAppManager& session,
                                                             const QString& loginAccount) {
    const QList<std::shared_ptr<KXUserInfo>> contacts = session.contactsList();
    const std::shared_ptr<KXUserInfo> user = session.userInfo();
    VeskMessageModelContext context;
    context.loginAccount = loginAccount;
    // The session's own rule: contacts first, then the signed-in user; nobody while the book is
    // empty; an empty name matches nobody.
    context.userByIMUser = [contacts, user](const QString& name) {
        if (!contacts.isEmpty() && !name.isEmpty()) {
            for (const auto& contact : contacts)
                if (contact && contact->imUser == name) return contact;
            if (user && user->imUser == name) return user;
        }
        // Nobody is an empty record and not a null pointer, so the model's constructor still takes
        // its name and avatar from it.
        return std::make_shared<KXUserInfo>();
    };
    return context;
}

// Units step by 1024, and the first bound above the value picks the unit: 1536 is below 1024 *
// 1024, so 1536 / 1024 gives "1.50kB", and 5242880 gives "5.00MB". Plain bytes lose any fraction.
// A negative, infinite or NaN size gives an empty string.
QString veskFileSizeText(double bytes) {
    if (!std::isfinite(bytes) || bytes < 0) return {};
    constexpr double kB = 1024.0, MB = kB * 1024, GB = MB * 1024, TB = GB * 1024;
    if (bytes < kB) return QStringLiteral("%1B").arg(static_cast<qint64>(bytes));
    if (bytes < MB) return QString::asprintf("%.2fkB", bytes / kB);
    if (bytes < GB) return QString::asprintf("%.2fMB", bytes / MB);
    if (bytes < TB) return QString::asprintf("%.2fGB", bytes / GB);
    return QString::asprintf("%.2fTB", bytes / TB);
}

namespace {

// A peer's thumbnail, read at the size a row shows it, from the cache when it is there.
QImage readThumbnail(const QString& path, const VeskMessageModelContext& context) {
    if (path.isEmpty()) return {};
    return context.pictures
               ? platform::readPictureCached(*context.pictures, path, context.pictureLimits)
               : platform::readPicture(path, context.pictureLimits);
}

}  // namespace

// The order matters: the sender must be known before name, avatar and side, and the side before
// the image case, which chooses its fields by it. A null message leaves the members at their
// defaults; a message without bodies still gets name, avatar and side.
VeskMessageModel::VeskMessageModel(std::shared_ptr<VeskMessage> message,
                                   const VeskMessageModelContext& context)
    : message_(std::move(message)) {
    if (!message_) return;
    const QList<VeskMessageBody> bodies = message_->bodies();
    if (!bodies.isEmpty()) firstMessageBody_ = bodies.first();

    // In a group or a room the writer is the group sender, not the group.
    const QString sender = message_->messageType() == ImMessageType::chat
                               ? message_->from()
                               : message_->groupSenderName();
    const std::shared_ptr<KXUserInfo> user =
        context.userByIMUser ? context.userByIMUser(sender) : nullptr;
    if (user) {
        nickname_ = user->nickName;
        avatarURLPath_ = user->avatar;
    }
    // A sender the room names only by a nickname (its account is not known) is shown by that
    // nickname, marked as one: never as the person of the address book it may equal.
    const QString roomNickname = imRoomNicknameOf(sender);
    if (!roomNickname.isEmpty() && message_->messageType() != ImMessageType::chat) {
        // Shown without the blanks at its ends and shut in an isolate: neither a run of spaces
        // nor a direction mark may push the mark out of view or turn it around.
        nicknameMark_ = message_->messageType() == ImMessageType::groupChat
                            ? QStringLiteral("（群昵称）")
                            : QStringLiteral("（聊天室昵称）");
        nickname_ = platform::isolatedText(platform::shownName(roomNickname)) + nicknameMark_;
        // The lookup above may have matched a contact whose account equals this string; its avatar
        // is dropped so that the contact's face does not stand beside a mere nickname.
        avatarURLPath_.clear();
    }
    // The side is the sender's own account, whether or not the address book knows it.
    isSender_ = !context.loginAccount.isEmpty() && sender == context.loginAccount;

    if (!firstMessageBody_) return;
    const VeskMessageBody& body = *firstMessageBody_;
    switch (body.type) {
        case VeskMessageBodyType::text:
            // The attributed text is built from the converted text, so this conversion has to come
            // first. It is the counterpart of convertToCommonEmoticons, which sendTextMessage
            // applies on the way out.
            text_ = VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(body.text);
            attrBody_ = VeskEmotionEscape::attStringFromTextForChatting(text_, context.emotions);
            break;
        case VeskMessageBodyType::image:
            thumbnailImageSize_ = body.thumbnailSize;
            thumbnailImage_ = readThumbnail(body.thumbnailLocalPath, context);
            // Without a thumbnail of its own (its sender made none) the picture, once here, is
            // read as small as its row shows it.
            if (thumbnailImage_.isNull() && body.thumbnailRemotePath.isEmpty())
                thumbnailImage_ = readThumbnail(body.localPath, context);
            imageSize_ = body.size;
            fileLocalPath_ = body.localPath;
            // For the user's own picture the thumbnail serves as the image and no remote path is
            // set; for a received one image_ keeps its default and the remote path tells where the
            // full picture is.
            if (isSender_)
                image_ = thumbnailImage_;
            else
                fileURLPath_ = body.remotePath;
            thumbnailFileURLPath_ = body.thumbnailRemotePath;
            break;
        case VeskMessageBodyType::video:
            // A video uses body.size for both sizes; sendVideoMessage sets it from the first
            // frame.
            thumbnailImageSize_ = body.size;
            thumbnailImage_ = readThumbnail(body.thumbnailLocalPath, context);
            imageSize_ = body.size;
            image_ = thumbnailImage_;
            fileLocalPath_ = body.localPath;
            fileURLPath_ = body.remotePath;
            break;
        case VeskMessageBodyType::location:
            address_ = body.address;
            latitude_ = body.latitude;
            longitude_ = body.longitude;
            break;
        case VeskMessageBodyType::voice: {
            mediaDuration_ = static_cast<double>(body.duration);
            // This is the key that VeskMessageReadManager writes into the record's ext, so a voice
            // message heard once is still marked as played when a new model is built for it. A
            // missing key gives an invalid value and counts as not played.
            const QVariant played = message_->ext().value(QStringLiteral("isPlayed"));
            isMediaPlayed_ = played.isValid() && played.toBool();
            fileLocalPath_ = body.localPath;
            fileURLPath_ = body.remotePath;
            break;
        }
        case VeskMessageBodyType::file:
            // drawPicture in vesk_pictures.cpp knows this name, so veskPicture can supply the icon
            // even when no such file is shipped.
            fileIconName_ = QStringLiteral("chat_item_file");
            fileName_ = body.displayName;
            fileSize_ = static_cast<double>(body.fileLength);
            fileSizeDes_ = veskFileSizeText(fileSize_);
            break;
        default:
            break;
    }
}

ImMessageType VeskMessageModel::messageType() const {
    return message_ ? message_->messageType() : ImMessageType::chat;
}

std::shared_ptr<VeskMessage> VeskMessageModel::message() const {
    return message_;
}

QString VeskMessageModel::messageId() const {
    return message_ ? message_->messageId() : QString();
}

VeskMessageDeliveryState VeskMessageModel::messageStatus() const {
    return message_ ? message_->deliveryState() : VeskMessageDeliveryState::pending;
}

// Reads the bodies anew instead of using firstMessageBody_; a null message and an empty body list
// both give none. prepareMessageAudioModel relies on this to refuse anything but voice.
VeskMessageBodyType VeskMessageModel::bodyType() const {
    if (!message_) return VeskMessageBodyType::none;
    const QList<VeskMessageBody> bodies = message_->bodies();
    return bodies.isEmpty() ? VeskMessageBodyType::none : bodies.first().type;
}

bool VeskMessageModel::isMessageRead() const {
    return message_ && message_->isReadAcked();
}

double VeskMessageModel::cellHeight() const {
    return cellHeight_;
}
// The height is only stored. No setter below resets it, so it stays through a change of text or
// size until it is set again.
void VeskMessageModel::setCellHeight(double value) {
    cellHeight_ = value;
}
// Ignores its argument: the read flag belongs to the message, and isMessageRead asks for it there.
void VeskMessageModel::setIsMessageRead(bool) {}
bool VeskMessageModel::isSender() const {
    return isSender_;
}
// Changes the flag alone; the image or remote path that the constructor chose by side stays as it
// was.
void VeskMessageModel::setIsSender(bool value) {
    isSender_ = value;
}
QString VeskMessageModel::nickname() const {
    return nickname_;
}
// Replaces the whole name, including any nickname mark the constructor appended; the isolate and
// the mark are not put on again.
void VeskMessageModel::setNickname(const QString& value) {
    nickname_ = value;
}
QString VeskMessageModel::avatarURLPath() const {
    return avatarURLPath_;
}
void VeskMessageModel::setAvatarURLPath(const QString& value) {
    avatarURLPath_ = value;
}
QImage VeskMessageModel::avatarImage() const {
    return avatarImage_;
}
void VeskMessageModel::setAvatarImage(const QImage& value) {
    avatarImage_ = value;
}
QString VeskMessageModel::text() const {
    return text_;
}
// Does not rebuild attrBody_, so a caller that changes the text must set the attributed text too
// to keep the two alike.
void VeskMessageModel::setText(const QString& value) {
    text_ = value;
}
VeskAttributedText VeskMessageModel::attrBody() const {
    return attrBody_;
}
void VeskMessageModel::setAttrBody(const VeskAttributedText& value) {
    attrBody_ = value;
}
QString VeskMessageModel::failImageName() const {
    return failImageName_;
}
void VeskMessageModel::setFailImageName(const QString& value) {
    failImageName_ = value;
}
QSizeF VeskMessageModel::imageSize() const {
    return imageSize_;
}
void VeskMessageModel::setImageSize(const QSizeF& value) {
    imageSize_ = value;
}
QSizeF VeskMessageModel::thumbnailImageSize() const {
    return thumbnailImageSize_;
}
void VeskMessageModel::setThumbnailImageSize(const QSizeF& value) {
    thumbnailImageSize_ = value;
}
QImage VeskMessageModel::image() const {
    return image_;
}
void VeskMessageModel::setImage(const QImage& value) {
    image_ = value;
}
QImage VeskMessageModel::thumbnailImage() const {
    return thumbnailImage_;
}
void VeskMessageModel::setThumbnailImage(const QImage& value) {
    thumbnailImage_ = value;
}
QString VeskMessageModel::address() const {
    return address_;
}
void VeskMessageModel::setAddress(const QString& value) {
    address_ = value;
}
double VeskMessageModel::latitude() const {
    return latitude_;
}
void VeskMessageModel::setLatitude(double value) {
    latitude_ = value;
}
double VeskMessageModel::longitude() const {
    return longitude_;
}
void VeskMessageModel::setLongitude(double value) {
    longitude_ = value;
}
bool VeskMessageModel::isMediaPlaying() const {
    return isMediaPlaying_;
}
void VeskMessageModel::setIsMediaPlaying(bool value) {
    isMediaPlaying_ = value;
}
bool VeskMessageModel::isMediaPlayed() const {
    return isMediaPlayed_;
}
void VeskMessageModel::setIsMediaPlayed(bool value) {
    isMediaPlayed_ = value;
}
double VeskMessageModel::mediaDuration() const {
    return mediaDuration_;
}
void VeskMessageModel::setMediaDuration(double value) {
    mediaDuration_ = value;
}
QString VeskMessageModel::fileIconName() const {
    return fileIconName_;
}
void VeskMessageModel::setFileIconName(const QString& value) {
    fileIconName_ = value;
}
QString VeskMessageModel::fileName() const {
    return fileName_;
}
void VeskMessageModel::setFileName(const QString& value) {
    fileName_ = value;
}
QString VeskMessageModel::fileSizeDes() const {
    return fileSizeDes_;
}
void VeskMessageModel::setFileSizeDes(const QString& value) {
    fileSizeDes_ = value;
}
float VeskMessageModel::progress() const {
    return progress_;
}
void VeskMessageModel::setProgress(float value) {
    progress_ = value;
}
QString VeskMessageModel::fileLocalPath() const {
    return fileLocalPath_;
}
void VeskMessageModel::setFileLocalPath(const QString& value) {
    fileLocalPath_ = value;
}
QString VeskMessageModel::thumbnailFileLocalPath() const {
    return thumbnailFileLocalPath_;
}
void VeskMessageModel::setThumbnailFileLocalPath(const QString& value) {
    thumbnailFileLocalPath_ = value;
}
QString VeskMessageModel::fileURLPath() const {
    return fileURLPath_;
}
void VeskMessageModel::setFileURLPath(const QString& value) {
    fileURLPath_ = value;
}
QString VeskMessageModel::thumbnailFileURLPath() const {
    return thumbnailFileURLPath_;
}
void VeskMessageModel::setThumbnailFileURLPath(const QString& value) {
    thumbnailFileURLPath_ = value;
}

}  // namespace kx::app
