#pragma once
// The row model of one chat message. Made once per row (on the message screen's queue), it works
// out on which side the message stands, the sender's name and avatar from the company's address
// book, the text with emoji and emotion pictures, picture sizes and pictures, the voice length
// and whether it was played, the file name and size text, and the attachment's paths. It never
// goes back to the address book: a contact's later change shows in rows made afterwards.
#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "chatkit/i_message_model.h"
#include "core/user_info.h"
#include "platform/picture_cache.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"

namespace kx::app {

class KXAppManager;
class ImChatManager;

// What making a model reads of the session and the chat service.
struct VeskMessageModelContext {
    // The signed-in chat account ("username" of the chat service's login information).
    QString loginAccount;
    // The address book's record of a chat account name, never null (an empty record when the
    // book does not know the name).
    std::function<std::shared_ptr<KXUserInfo>(const QString&)> userByIMUser;
    VeskEmotionSources emotions = VeskEmotionSources::app();
    // Thumbnails from peers are read no larger than a row shows them; past these bounds they
    // are not decoded (the row keeps its placeholder). The screen sets its screen's pixel ratio.
    platform::PictureLimits pictureLimits =
        platform::pictureLimits(platform::PictureUse::chatThumbnail, 1);
    // Where read thumbnails are kept (the image loader's memory), so that the rows made again
    // (the chat opened again, a page, a message) do not decode them again; none: read each time.
    std::shared_ptr<platform::PictureCache> pictures;

    // Read on the main thread: the lookups then search a copy of the session's contacts and
    // user, so models can be made on another thread while the session replaces its book.
    static VeskMessageModelContext fromSession(const KXAppManager& session,
                                               const QString& loginAccount);
    // The signed-in chat account of the chat service ("username" of its login information).
    static QString loginAccountOf(const ImChatManager& chat);
};

// The size text of a file of `bytes`: "512B", "1.50kB", "3.00MB", "2.06GB", "1.00TB"; empty for
// a negative or unknown size.
QString veskFileSizeText(double bytes);

class VeskMessageModel : public IMessageModel {
public:
    VeskMessageModel(std::shared_ptr<VeskMessage> message, const VeskMessageModelContext& context);

    // The first body of the message (none without bodies), and the message's kind.
    const std::optional<VeskMessageBody>& firstMessageBody() const { return firstMessageBody_; }
    ImMessageType messageType() const;
    // A file message's size in bytes.
    double fileSize() const { return fileSize_; }
    void setFileSize(double value) { fileSize_ = value; }

    double cellHeight() const override;
    void setCellHeight(double value) override;
    std::shared_ptr<VeskMessage> message() const override;
    QString messageId() const override;
    VeskMessageDeliveryState messageStatus() const override;
    VeskMessageBodyType bodyType() const override;
    bool isMessageRead() const override;
    void setIsMessageRead(bool value) override;
    bool isSender() const override;
    void setIsSender(bool value) override;
    QString nickname() const override;
    QString nicknameMark() const override { return nicknameMark_; }
    void setNickname(const QString& value) override;
    QString avatarURLPath() const override;
    void setAvatarURLPath(const QString& value) override;
    QImage avatarImage() const override;
    void setAvatarImage(const QImage& value) override;
    QString text() const override;
    void setText(const QString& value) override;
    VeskAttributedText attrBody() const override;
    void setAttrBody(const VeskAttributedText& value) override;
    QString failImageName() const override;
    void setFailImageName(const QString& value) override;
    QSizeF imageSize() const override;
    void setImageSize(const QSizeF& value) override;
    QSizeF thumbnailImageSize() const override;
    void setThumbnailImageSize(const QSizeF& value) override;
    QImage image() const override;
    void setImage(const QImage& value) override;
    QImage thumbnailImage() const override;
    void setThumbnailImage(const QImage& value) override;
    QString address() const override;
    void setAddress(const QString& value) override;
    double latitude() const override;
    void setLatitude(double value) override;
    double longitude() const override;
    void setLongitude(double value) override;
    bool isMediaPlaying() const override;
    void setIsMediaPlaying(bool value) override;
    bool isMediaPlayed() const override;
    void setIsMediaPlayed(bool value) override;
    double mediaDuration() const override;
    void setMediaDuration(double value) override;
    QString fileIconName() const override;
    void setFileIconName(const QString& value) override;
    QString fileName() const override;
    void setFileName(const QString& value) override;
    QString fileSizeDes() const override;
    void setFileSizeDes(const QString& value) override;
    float progress() const override;
    void setProgress(float value) override;
    QString fileLocalPath() const override;
    void setFileLocalPath(const QString& value) override;
    QString thumbnailFileLocalPath() const override;
    void setThumbnailFileLocalPath(const QString& value) override;
    QString fileURLPath() const override;
    void setFileURLPath(const QString& value) override;
    QString thumbnailFileURLPath() const override;
    void setThumbnailFileURLPath(const QString& value) override;

private:
    std::shared_ptr<VeskMessage> message_;
    std::optional<VeskMessageBody> firstMessageBody_;
    double cellHeight_ = -1;
    bool isSender_ = false;
    QString nickname_;
    QString nicknameMark_;
    QString avatarURLPath_;
    QImage avatarImage_;
    QString text_;
    VeskAttributedText attrBody_;
    QString failImageName_;
    QSizeF imageSize_;
    QSizeF thumbnailImageSize_;
    QImage image_;
    QImage thumbnailImage_;
    QString address_;
    double latitude_ = 0;
    double longitude_ = 0;
    bool isMediaPlaying_ = false;
    bool isMediaPlayed_ = false;
    double mediaDuration_ = 0;
    QString fileIconName_;
    QString fileName_;
    QString fileSizeDes_;
    double fileSize_ = 0;
    float progress_ = 0;
    QString fileLocalPath_;
    QString thumbnailFileLocalPath_;
    QString fileURLPath_;
    QString thumbnailFileURLPath_;
};

}  // namespace kx::app
