/*
 * Shows a text message as a picture or animation when its extension names an emotion. One test,
 * `isEmotionMessage`, decides the identifier, the row height and the bubble's treatment, so these
 * agree for a given message. Other messages take the base classes' identifier and height, and the
 * bubble methods leave them untouched. `setCustomBubbleView` puts a placeholder in the bubble's
 * image view, which `setCustomModel` replaces with the emotion or a fallback.
 */
#include "chatkit/ui/custom_message_cell.h"

#include "chatkit/vesk_pictures.h"
#include "chatkit/vk_gif_image.h"

namespace kx::app {

namespace {
const QString kEmotionExtKey = QStringLiteral("vk_emotion");

// A missing message and a missing key both give an empty name, which callers read as "no emotion".
QString emotionNameOf(const IMessageModel& model) {
    const std::shared_ptr<VeskMessage> message = model.message();
    return message ? message->ext().value(kEmotionExtKey).toString() : QString();
}
}  // namespace

CustomMessageCell::CustomMessageCell(const QString& reuseIdentifier, QWidget* parent)
    : VeskBaseMessageCell(reuseIdentifier, parent) {}

// The body must also be text: an image message carrying the same key keeps its ordinary cell.
bool CustomMessageCell::isEmotionMessage(const IMessageModel& model) {
    return model.bodyType() == VeskMessageBodyType::text && !emotionNameOf(model).isEmpty();
}

// Sent and received emotions have separate identifiers, so their cells are not reused for each
// other.
QString CustomMessageCell::cellIdentifierWithModel(const IMessageModel& model) {
    if (isEmotionMessage(model))
        return model.isSender() ? QStringLiteral("VeskMessageCellSendGif")
                                : QStringLiteral("VeskMessageCellRecvGif");
    return VeskMessageCell::cellIdentifierWithModel(model);
}

double CustomMessageCell::cellHeightWithModel(IMessageModel& model) {
    if (isEmotionMessage(model)) return emotionRowHeight;
    return VeskBaseMessageCell::cellHeightWithModel(model, staticMetaObject);
}

bool CustomMessageCell::isCustomBubbleView(const IMessageModel& model) const {
    return isEmotionMessage(model);
}

void CustomMessageCell::setCustomBubbleView(const IMessageModel& model) {
    if (!isEmotionMessage(model)) return;
    bubbleView_->setupGifBubbleView();
    bubbleView_->imageView()->setImage(veskPicture(QStringLiteral("imageDownloadFail")));
}

void CustomMessageCell::setCustomModel(const IMessageModel& model) {
    if (!isEmotionMessage(model)) return;
    VeskPictureView* view = bubbleView_->imageView();
    // The name comes from a peer's message: the bundle lookup refuses names with a path in them.
    const std::optional<VKGifImage> gif = VKGifImage::imageNamed(emotionNameOf(model));
    if (gif && !gif->image().isNull()) {
        view->setImage(gif->image());
        view->setAnimationImages(gif->images());
        view->setAnimationDuration(gif->duration());
        // One frame has nothing to play; stopping also ends an animation left from the row's
        // previous message.
        if (gif->images().size() > 1)
            view->startAnimating();
        else
            view->stopAnimating();
        return;
    }
    // Frames of an earlier emotion must not outlive it in a reused cell.
    view->setAnimationImages({});
    const QImage fallback =
        !model.image().isNull() ? model.image() : veskPicture(model.failImageName());
    // Without any picture the placeholder of the bubble stays.
    view->setImage(!fallback.isNull() ? fallback
                                      : veskPicture(QStringLiteral("imageDownloadFail")));
}

void CustomMessageCell::updateCustomBubbleViewMargin(const QMarginsF& margin,
                                                     const IMessageModel& model) {
    if (isEmotionMessage(model)) bubbleView_->updateGifMargin(margin);
}

}  // namespace kx::app
