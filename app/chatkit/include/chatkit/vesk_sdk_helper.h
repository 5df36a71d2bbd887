#pragma once
// The kit's message builders: each makes a message of one body for a receiver, hands it to the
// chat service and returns the service's record at once; the outcome comes later as the
// service's send event. A picture is written as a JPEG file (at the given quality) into the
// helper's picture folder first, as the service sends attachments from files.
#include <QImage>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "core/im_chat_manager.h"

namespace kx::app {

class VeskSDKHelper {
public:
    static constexpr double defaultImageQuality = 0.6;

    VeskSDKHelper(ImChatManager& chat, QString pictureFolder);

    // Emoji become their bracketed text codes.
    ImMessagePtr sendTextMessage(const QString& text, const QString& to, ImMessageType type,
                                 bool requireEncryption, const QVariantMap& ext);
    ImMessagePtr sendLocationMessage(double latitude, double longitude, const QString& address,
                                     const QString& to, ImMessageType type, bool requireEncryption,
                                     const QVariantMap& ext);
    // Null (nothing sent) when the picture cannot be written. Encodes on the calling thread:
    // a screen sending a photo makes the body off the GUI thread (imageMessageBody) and sends
    // it with sendImageBody.
    ImMessagePtr sendImageMessage(const QImage& image, const QString& to, ImMessageType type,
                                  bool requireEncryption, const QVariantMap& ext,
                                  ImProgressDelegate* progress,
                                  double quality = defaultImageQuality);
    // The body of a picture message: the picture written as a JPEG file (at `quality`) into
    // `pictureFolder`, with its thumbnail; nothing when it cannot be written. Safe on any
    // thread: encoding a photo takes long, so screens make it on the global queue.
    static std::optional<ImMessageBody> imageMessageBody(const QImage& image,
                                                         const QString& pictureFolder,
                                                         double quality = defaultImageQuality);
    // Sends a body made by imageMessageBody; null when it is none.
    ImMessagePtr sendImageBody(ImMessageBody body, const QString& to, ImMessageType type,
                               bool requireEncryption, const QVariantMap& ext,
                               ImProgressDelegate* progress);
    QString pictureFolder() const { return pictureFolder_; }
    ImMessagePtr sendVoiceMessage(const QString& localPath, qint64 durationSeconds,
                                  const QString& to, ImMessageType type, bool requireEncryption,
                                  const QVariantMap& ext, ImProgressDelegate* progress);
    // The video goes with `firstFrame` as its thumbnail (taken off the GUI thread with
    // vkVideoFirstFrame); without one it goes without. The helper decodes nothing itself.
    ImMessagePtr sendVideoMessage(const QString& localPath, const QString& to, ImMessageType type,
                                  bool requireEncryption, const QVariantMap& ext,
                                  ImProgressDelegate* progress, const QImage& firstFrame = {});

    // Whether the message screen's picture picker is up.
    bool isShowingImagePicker() const { return isShowingImagePicker_; }
    void setIsShowingImagePicker(bool showing) { isShowingImagePicker_ = showing; }

    // The message type of a conversation type (0, 1, 2 kept; anything else one-to-one).
    static ImMessageType messageTypeFromConversationType(int conversationType);

private:
    ImMessagePtr send(ImMessageBody body, const QString& to, ImMessageType type,
                      bool requireEncryption, const QVariantMap& ext, ImProgressDelegate* progress);

    ImChatManager& chat_;
    QString pictureFolder_;
    bool isShowingImagePicker_ = false;
};

}  // namespace kx::app
