/*
 * Builds outgoing messages and hands them to the chat manager. The text, location, voice, video
 * and image methods each fill a body of their type, and send wraps it in a record with receiver,
 * type, ext and encryption flag before it calls sendMessage. Pictures are first written as JPEG
 * files into the picture folder, because the body refers to them by path. The image methods return
 * null without sending when there is no usable picture body.
 */
#include "chatkit/vesk_sdk_helper.h"

#include <QDir>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "chatkit/chatkit_log.h"
#include "chatkit/vesk_emoticons.h"

namespace kx::app {

namespace {

constexpr int kThumbnailSide = 200;

// A small copy of a picture goes along with a picture or video message, so both sides show it
// in its row before anyone opens the message.
void attachThumbnail(ImMessageBody& body, const QImage& picture, const QString& path) {
    // Shrinks within the limit and keeps the proportions: 1600 x 1200 becomes 200 x 150, while a
    // picture of at most 200 on both sides keeps its size.
    const QImage small = picture.width() > kThumbnailSide || picture.height() > kThumbnailSide
                             ? picture.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                                              Qt::SmoothTransformation)
                             : picture;
    // A failure here leaves the body's thumbnail fields untouched and is not reported to the
    // caller, so the message still goes out, without a thumbnail.
    if (small.isNull() || !small.save(path, "JPEG", 70)) {
        qCWarning(kxChatkitLog) << "the thumbnail could not be written";
        return;
    }
    body.thumbnailLocalPath = path;
    body.thumbnailSize = small.size();
    // The file was just written here, so the sender's side has nothing to download for it.
    body.thumbnailDownloadStatus = ImAttachmentDownloadStatus::succeeded;
}

}  // namespace

VeskSDKHelper::VeskSDKHelper(ImChatManager& chat, QString pictureFolder)
    : chat_(chat), pictureFolder_(std::move(pictureFolder)) {}

// Any number other than 1 and 2, unknown ones included, is taken as a one-to-one chat.
ImMessageType VeskSDKHelper::messageTypeFromConversationType(int conversationType) {
    switch (conversationType) {
        case 1:
            return ImMessageType::groupChat;
        case 2:
            return ImMessageType::chatRoom;
        default:
            return ImMessageType::chat;
    }
}

ImMessagePtr VeskSDKHelper::send(ImMessageBody body, const QString& to, ImMessageType type,
                                 bool requireEncryption, const QVariantMap& ext,
                                 ImProgressDelegate* progress) {
    auto message = std::make_shared<ImMessage>();
    message->to = to;
    // For an outgoing message the receiver also names the conversation it belongs to.
    message->conversationChatter = to;
    message->bodies.push_back(std::move(body));
    message->isEncrypted = requireEncryption;
    message->messageType = type;
    message->ext = ext;
    message->isOutgoing = true;
    return chat_.sendMessage(message, progress);
}

ImMessagePtr VeskSDKHelper::sendTextMessage(const QString& text, const QString& to,
                                            ImMessageType type, bool requireEncryption,
                                            const QVariantMap& ext) {
    ImMessageBody body;
    body.type = ImMessageBodyType::text;
    // Emoticons travel in their common form; VeskMessageModel converts them to the system form for
    // display.
    body.text = VeskConvertToCommonEmoticonsHelper::convertToCommonEmoticons(text);
    return send(std::move(body), to, type, requireEncryption, ext, nullptr);
}

ImMessagePtr VeskSDKHelper::sendLocationMessage(double latitude, double longitude,
                                                const QString& address, const QString& to,
                                                ImMessageType type, bool requireEncryption,
                                                const QVariantMap& ext) {
    ImMessageBody body;
    body.type = ImMessageBodyType::location;
    body.latitude = latitude;
    body.longitude = longitude;
    body.address = address;
    return send(std::move(body), to, type, requireEncryption, ext, nullptr);
}

// Works from its arguments and uses no member, so the picture can be encoded and written apart
// from the sending; sendImageBody then takes the result.
std::optional<ImMessageBody> VeskSDKHelper::imageMessageBody(const QImage& image,
                                                             const QString& pictureFolder,
                                                             double quality) {
    // NaN has to be caught before the clamp, which would let it through to lround, where the
    // result is unspecified.
    if (image.isNull() || !std::isfinite(quality)) return std::nullopt;
    quality = std::clamp(quality, 0.0, 1.0);
    if (!QDir().mkpath(pictureFolder)) return std::nullopt;
    // A fresh UUID names each file, so a new picture does not overwrite one that an earlier
    // message still points to.
    const QString path =
        QDir(pictureFolder)
            .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg"));
    // The 0 to 1 scale becomes Qt's 0 to 100: a quality of 0.756 gives 76.
    if (!image.save(path, "JPEG", static_cast<int>(std::lround(quality * 100)))) {
        qCWarning(kxChatkitLog) << "the picture to send could not be written";
        return std::nullopt;
    }
    ImMessageBody body;
    body.type = ImMessageBodyType::image;
    body.localPath = path;
    // chopped(4) takes off ".jpg", so a picture "abc.jpg" gets its thumbnail beside it as
    // "abc-thumb.jpg".
    attachThumbnail(body, image, path.chopped(4) + QStringLiteral("-thumb.jpg"));
    body.displayName = QStringLiteral("image.jpg");
    body.size = image.size();
    body.imageQuality = quality;
    return body;
}

ImMessagePtr VeskSDKHelper::sendImageBody(ImMessageBody body, const QString& to, ImMessageType type,
                                          bool requireEncryption, const QVariantMap& ext,
                                          ImProgressDelegate* progress) {
    // Checked before the body is moved on: one of another type, or without a local file path, is
    // refused with null and nothing is sent.
    if (body.type != ImMessageBodyType::image || body.localPath.isEmpty()) return nullptr;
    return send(std::move(body), to, type, requireEncryption, ext, progress);
}

ImMessagePtr VeskSDKHelper::sendImageMessage(const QImage& image, const QString& to,
                                             ImMessageType type, bool requireEncryption,
                                             const QVariantMap& ext, ImProgressDelegate* progress,
                                             double quality) {
    std::optional<ImMessageBody> body = imageMessageBody(image, pictureFolder_, quality);
    if (!body) return nullptr;
    return sendImageBody(std::move(*body), to, type, requireEncryption, ext, progress);
}

ImMessagePtr VeskSDKHelper::sendVoiceMessage(const QString& localPath, qint64 durationSeconds,
                                             const QString& to, ImMessageType type,
                                             bool requireEncryption, const QVariantMap& ext,
                                             ImProgressDelegate* progress) {
    ImMessageBody body;
    body.type = ImMessageBodyType::voice;
    body.localPath = localPath;
    body.displayName = QStringLiteral("audio");
    body.duration = durationSeconds;
    return send(std::move(body), to, type, requireEncryption, ext, progress);
}

ImMessagePtr VeskSDKHelper::sendVideoMessage(const QString& localPath, const QString& to,
                                             ImMessageType type, bool requireEncryption,
                                             const QVariantMap& ext, ImProgressDelegate* progress,
                                             const QImage& firstFrame) {
    ImMessageBody body;
    body.type = ImMessageBodyType::video;
    body.localPath = localPath;
    body.displayName = QStringLiteral("video.mp4");
    // The thumbnail is the frame the caller took off the GUI thread; without one (no video the
    // decoders read) the message goes without, and the other side shows its video placeholder.
    if (!firstFrame.isNull() && QDir().mkpath(pictureFolder_)) {
        // Set before the thumbnail is tried, so the frame's size goes along even if the thumbnail
        // cannot be written; VeskMessageModel takes both its sizes for a video from it.
        body.size = firstFrame.size();
        attachThumbnail(body, firstFrame,
                        QDir(pictureFolder_)
                            .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                      QStringLiteral("-video-thumb.jpg")));
    }
    return send(std::move(body), to, type, requireEncryption, ext, progress);
}

}  // namespace kx::app
