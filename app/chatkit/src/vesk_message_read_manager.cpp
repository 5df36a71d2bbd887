/*
 * Handles showing pictures and playing voice messages from the chat. audio_ holds the one voice
 * model in play: prepareMessageAudioModel starts or stops it and marks it as heard, and
 * stopMessageAudioModel lets go of it. Showing, stopping the sound and storing go out through
 * hooks, which may be left unset.
 */
#include "chatkit/vesk_message_read_manager.h"

#include <QImage>
#include <QUrl>

#include "chatkit/vesk_im_message.h"

namespace kx::app {

namespace {
const QString kIsPlayed = QStringLiteral("isPlayed");
}

VeskMessageReadManager::VeskMessageReadManager(Hooks hooks) : hooks_(std::move(hooks)) {}

void VeskMessageReadManager::showBrowserWithImages(const QVariantList& images) {
    // An empty list shows the photos of the last call again. Items that are not an image, a URL or
    // a string are dropped.
    if (!images.isEmpty()) {
        QVariantList photos;
        for (const QVariant& item : images) {
            if (item.canConvert<QImage>() && item.userType() == QMetaType::QImage)
                photos.append(item);
            else if (item.userType() == QMetaType::QUrl)
                photos.append(item);
            else if (item.userType() == QMetaType::QString)
                photos.append(QUrl::fromUserInput(item.toString()));
        }
        photos_ = photos;
    }
    if (hooks_.showPhotos) hooks_.showPhotos(photos_);
}

bool VeskMessageReadManager::prepareMessageAudioModel(const std::shared_ptr<IMessageModel>& model,
                                                      const UpdateView& updateView) {
    if (!model || model->bodyType() != VeskMessageBodyType::voice) return false;
    const std::shared_ptr<IMessageModel> previous = audio_;
    audio_ = model;
    // Asking for the message that is already playing stops it, and false tells the caller that
    // there is nothing to play.
    if (model->isMediaPlaying()) {
        model->setIsMediaPlaying(false);
        audio_.reset();
        if (hooks_.stopPlaying) hooks_.stopPlaying();
        if (updateView) updateView(previous, nullptr);
        return false;
    }
    model->setIsMediaPlaying(true);
    // Without the second test, starting the same model again would clear the flag set one line
    // above.
    if (previous && previous != model) previous->setIsMediaPlaying(false);
    if (!model->isMediaPlayed()) {
        model->setIsMediaPlayed(true);
        if (const ImMessagePtr record = VeskImMessage::recordOf(*model)) {
            if (!record->ext.value(kIsPlayed).toBool()) {
                record->ext.insert(kIsPlayed, true);
                if (hooks_.storeExt) hooks_.storeExt(record);
            }
        }
    }
    if (updateView) updateView(previous, model);
    return true;
}

std::shared_ptr<IMessageModel> VeskMessageReadManager::stopMessageAudioModel() {
    // Hands the model back only if it was playing. Only the flag and audio_ change; stopPlaying is
    // not called here.
    if (!audio_ || audio_->bodyType() != VeskMessageBodyType::voice) return nullptr;
    std::shared_ptr<IMessageModel> result = audio_->isMediaPlaying() ? audio_ : nullptr;
    audio_->setIsMediaPlaying(false);
    audio_.reset();
    return result;
}

}  // namespace kx::app
