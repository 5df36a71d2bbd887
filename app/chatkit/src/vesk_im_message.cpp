/*
 * Adapts an IM message record to the message interface that the chat kit reads. wrap puts a shared
 * record into a VeskImMessage, the getters read that record afresh at each call, and recordOf
 * takes the same record back out, so a change to the record shows through wrappers made earlier.
 */
#include "chatkit/vesk_im_message.h"

namespace kx::app {

namespace {

// The type is carried over by its number, so the two body type enums must agree value for value; a
// type added to one has to be added to the other.
VeskMessageBody kitBodyOf(const ImMessageBody& b) {
    VeskMessageBody body;
    body.type = static_cast<VeskMessageBodyType>(static_cast<qint64>(b.type));
    body.text = b.text;
    body.size = QSizeF(b.size);
    body.thumbnailSize = QSizeF(b.thumbnailSize);
    body.localPath = b.localPath;
    body.remotePath = b.remotePath;
    body.thumbnailLocalPath = b.thumbnailLocalPath;
    body.thumbnailRemotePath = b.thumbnailRemotePath;
    body.duration = b.duration;
    body.displayName = b.displayName;
    body.fileLength = b.fileLength;
    body.address = b.address;
    body.latitude = b.latitude;
    body.longitude = b.longitude;
    return body;
}

}  // namespace

VeskImMessage::VeskImMessage(ImMessagePtr message) : message_(std::move(message)) {}

std::shared_ptr<VeskMessage> VeskImMessage::wrap(ImMessagePtr message) {
    if (!message) return nullptr;
    return std::make_shared<VeskImMessage>(std::move(message));
}

// A null message, or a VeskMessage of another class, fails the cast and gives null, so callers
// must check the result.
ImMessagePtr VeskImMessage::recordOf(const std::shared_ptr<VeskMessage>& message) {
    const auto* wrapped = dynamic_cast<const VeskImMessage*>(message.get());
    return wrapped ? wrapped->message_ : nullptr;
}

ImMessagePtr VeskImMessage::recordOf(const IMessageModel& model) {
    return recordOf(model.message());
}

QString VeskImMessage::messageId() const {
    return message_ ? message_->messageId : QString();
}

// Converted by number like the body type, with the same need for matching enums; a wrapper without
// a record reports pending.
VeskMessageDeliveryState VeskImMessage::deliveryState() const {
    return message_
               ? static_cast<VeskMessageDeliveryState>(static_cast<qint64>(message_->deliveryState))
               : VeskMessageDeliveryState::pending;
}

ImMessageType VeskImMessage::messageType() const {
    return message_ ? message_->messageType : ImMessageType::chat;
}

bool VeskImMessage::isReadAcked() const {
    return message_ && message_->isReadAcked;
}

QString VeskImMessage::from() const {
    return message_ ? message_->from : QString();
}

QString VeskImMessage::groupSenderName() const {
    return message_ ? message_->groupSenderName : QString();
}

QList<VeskMessageBody> VeskImMessage::bodies() const {
    QList<VeskMessageBody> list;
    if (!message_) return list;
    for (const ImMessageBody& b : message_->bodies) list.append(kitBodyOf(b));
    return list;
}

QVariantMap VeskImMessage::ext() const {
    return message_ ? message_->ext : QVariantMap();
}

}  // namespace kx::app
