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

    virtual double cellHeight()
        const = 0;  // row height measured by the cell layout; -1 until measured
    virtual void setCellHeight(double value) = 0;
    virtual std::shared_ptr<VeskMessage> message() const = 0;  // the wrapped message
    virtual QString messageId() const = 0;  // read from the message at every call
    virtual VeskMessageDeliveryState messageStatus()
        const = 0;  // read from the message at every call
    virtual VeskMessageBodyType bodyType()
        const = 0;  // the type of the first body (none without bodies)
    virtual bool isMessageRead()
        const = 0;  // the message's read acknowledgement; setting it changes nothing
    virtual void setIsMessageRead(bool value) = 0;
    virtual bool isSender() const = 0;  // the signed-in chat account wrote the message
    virtual void setIsSender(bool value) = 0;
    virtual QString nickname() const = 0;  // the sender's display name
    virtual void setNickname(const QString& value) = 0;
    virtual QString avatarURLPath() const = 0;  // the address of the sender's avatar
    virtual void setAvatarURLPath(const QString& value) = 0;
    virtual QImage avatarImage() const = 0;  // placeholder avatar, set by whoever makes the model
    virtual void setAvatarImage(const QImage& value) = 0;
    virtual QString text() const = 0;  // a text message's text, emoticon codes as emoji
    virtual void setText(const QString& value) = 0;
    virtual VeskAttributedText attrBody() const = 0;  // `text` with its emotion pictures
    virtual void setAttrBody(const VeskAttributedText& value) = 0;
    virtual QString failImageName() const = 0;  // the picture shown when a picture cannot be loaded
    virtual void setFailImageName(const QString& value) = 0;
    virtual QSizeF imageSize() const = 0;  // size of the picture or video
    virtual void setImageSize(const QSizeF& value) = 0;
    virtual QSizeF thumbnailImageSize() const = 0;  // size of the thumbnail
    virtual void setThumbnailImageSize(const QSizeF& value) = 0;
    virtual QImage image() const = 0;  // the picture shown in the bubble
    virtual void setImage(const QImage& value) = 0;
    virtual QImage thumbnailImage() const = 0;  // the thumbnail, when its file is on the phone
    virtual void setThumbnailImage(const QImage& value) = 0;
    virtual QString address() const = 0;  // a location's address
    virtual void setAddress(const QString& value) = 0;
    virtual double latitude() const = 0;  // degrees
    virtual void setLatitude(double value) = 0;
    virtual double longitude() const = 0;  // degrees
    virtual void setLongitude(double value) = 0;
    virtual bool isMediaPlaying() const = 0;  // a voice message plays now
    virtual void setIsMediaPlaying(bool value) = 0;
    virtual bool isMediaPlayed() const = 0;  // the voice message was played on this phone
    virtual void setIsMediaPlayed(bool value) = 0;
    virtual double mediaDuration() const = 0;  // a voice message's length in whole seconds
    virtual void setMediaDuration(double value) = 0;
    virtual QString fileIconName() const = 0;  // picture name of the file icon
    virtual void setFileIconName(const QString& value) = 0;
    virtual QString fileName() const = 0;  // a file message's display name
    virtual void setFileName(const QString& value) = 0;
    virtual QString fileSizeDes() const = 0;  // a file message's size text
    virtual void setFileSizeDes(const QString& value) = 0;
    virtual float progress() const = 0;  // attachment transfer, 0 to 1
    virtual void setProgress(float value) = 0;
    virtual QString fileLocalPath() const = 0;  // the attachment on the phone
    virtual void setFileLocalPath(const QString& value) = 0;
    virtual QString thumbnailFileLocalPath() const = 0;  // the thumbnail on the phone
    virtual void setThumbnailFileLocalPath(const QString& value) = 0;
    virtual QString fileURLPath() const = 0;  // the attachment's address
    virtual void setFileURLPath(const QString& value) = 0;
    virtual QString thumbnailFileURLPath() const = 0;  // the thumbnail's address
    virtual void setThumbnailFileURLPath(const QString& value) = 0;
};

}  // namespace kx::app
