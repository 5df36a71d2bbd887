#pragma once
// A row of a chat: what a message cell draws, worked out once from one message. Any object that
// conforms may stand in a message row; the cells see only this interface. The getters of the
// message's id, delivery state and body type read the message at every call.
#include <QImage>
#include <QSizeF>
#include <QString>
#include <memory>

#include "chatkit/vesk_emoticons.h"
#include "chatkit/vesk_message.h"

namespace kx::app {

class IMessageModel {
public:
    virtual ~IMessageModel() = default;

    // Row height measured by the cell layout; -1 until measured.
    virtual double cellHeight() const = 0;
    virtual void setCellHeight(double value) = 0;
    // The wrapped message.
    virtual std::shared_ptr<VeskMessage> message() const = 0;
    // Read from the message at every call.
    virtual QString messageId() const = 0;
    // Read from the message at every call.
    virtual VeskMessageDeliveryState messageStatus() const = 0;
    // The type of the first body (none without bodies).
    virtual VeskMessageBodyType bodyType() const = 0;
    // The message's read acknowledgement; setting it changes nothing.
    virtual bool isMessageRead() const = 0;
    virtual void setIsMessageRead(bool value) = 0;
    // The signed-in chat account wrote the message.
    virtual bool isSender() const = 0;
    virtual void setIsSender(bool value) = 0;
    // The sender's display name.
    virtual QString nickname() const = 0;
    // What ends the display name to mark it as one a room gave ("（群昵称）"), or empty: it stays
    // in view however long the name before it.
    virtual QString nicknameMark() const { return {}; }
    virtual void setNickname(const QString& value) = 0;
    // The address of the sender's avatar.
    virtual QString avatarURLPath() const = 0;
    virtual void setAvatarURLPath(const QString& value) = 0;
    // Placeholder avatar, set by whoever makes the model.
    virtual QImage avatarImage() const = 0;
    virtual void setAvatarImage(const QImage& value) = 0;
    // A text message's text, emoticon codes as emoji.
    virtual QString text() const = 0;
    virtual void setText(const QString& value) = 0;
    // `text` with its emotion pictures.
    virtual VeskAttributedText attrBody() const = 0;
    virtual void setAttrBody(const VeskAttributedText& value) = 0;
    // The picture shown when a picture cannot be loaded.
    virtual QString failImageName() const = 0;
    virtual void setFailImageName(const QString& value) = 0;
    // Size of the picture or video.
    virtual QSizeF imageSize() const = 0;
    virtual void setImageSize(const QSizeF& value) = 0;
    // Size of the thumbnail.
    virtual QSizeF thumbnailImageSize() const = 0;
    virtual void setThumbnailImageSize(const QSizeF& value) = 0;
    // The picture shown in the bubble.
    virtual QImage image() const = 0;
    virtual void setImage(const QImage& value) = 0;
    // The thumbnail, when its file is on the phone.
    virtual QImage thumbnailImage() const = 0;
    virtual void setThumbnailImage(const QImage& value) = 0;
    // A location's address.
    virtual QString address() const = 0;
    virtual void setAddress(const QString& value) = 0;
    // Degrees.
    virtual double latitude() const = 0;
    virtual void setLatitude(double value) = 0;
    // Degrees.
    virtual double longitude() const = 0;
    virtual void setLongitude(double value) = 0;
    // A voice message plays now.
    virtual bool isMediaPlaying() const = 0;
    virtual void setIsMediaPlaying(bool value) = 0;
    // The voice message was played on this phone.
    virtual bool isMediaPlayed() const = 0;
    virtual void setIsMediaPlayed(bool value) = 0;
    // A voice message's length in whole seconds.
    virtual double mediaDuration() const = 0;
    virtual void setMediaDuration(double value) = 0;
    // Picture name of the file icon.
    virtual QString fileIconName() const = 0;
    virtual void setFileIconName(const QString& value) = 0;
    // A file message's display name.
    virtual QString fileName() const = 0;
    virtual void setFileName(const QString& value) = 0;
    // A file message's size text.
    virtual QString fileSizeDes() const = 0;
    virtual void setFileSizeDes(const QString& value) = 0;
    // Attachment transfer, 0 to 1.
    virtual float progress() const = 0;
    virtual void setProgress(float value) = 0;
    // The attachment on the phone.
    virtual QString fileLocalPath() const = 0;
    virtual void setFileLocalPath(const QString& value) = 0;
    // The thumbnail on the phone.
    virtual QString thumbnailFileLocalPath() const = 0;
    virtual void setThumbnailFileLocalPath(const QString& value) = 0;
    // The attachment's address.
    virtual QString fileURLPath() const = 0;
    virtual void setFileURLPath(const QString& value) = 0;
    // The thumbnail's address.
    virtual QString thumbnailFileURLPath() const = 0;
    virtual void setThumbnailFileURLPath(const QString& value) = 0;
};

}  // namespace kx::app
