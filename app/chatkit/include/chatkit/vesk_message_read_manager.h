#pragma once
// What happens when the user opens a message: pictures go to a full-screen browser, and one voice
// message at a time plays. The manager keeps the playing row, moves the playing flag between
// rows, marks a voice message played (in the row and, once, in the message's stored extension
// "isPlayed") and stops the player when the playing row is tapped again. Main thread only.
#include <QVariantList>
#include <functional>
#include <memory>

#include "chatkit/i_message_model.h"
#include "core/im_message.h"

namespace kx::app {

class VeskMessageReadManager {
public:
    struct Hooks {
        std::function<void()> stopPlaying;                           // ends the voice playback
        std::function<void(const ImMessagePtr&)> storeExt;           // writes the extension
        std::function<void(const QVariantList& photos)> showPhotos;  // the full-screen browser
    };
    using UpdateView = std::function<void(const std::shared_ptr<IMessageModel>& previous,
                                          const std::shared_ptr<IMessageModel>& current)>;

    explicit VeskMessageReadManager(Hooks hooks);

    // Pictures (QImage) and addresses (QUrl or text) in order; other items are left out. An
    // empty list shows the photos of the previous call.
    void showBrowserWithImages(const QVariantList& images);
    const QVariantList& photos() const { return photos_; }

    // True when the caller is to start playing the model's voice file; false for a model that
    // is not a voice message, or when the tap stopped the playing model.
    bool prepareMessageAudioModel(const std::shared_ptr<IMessageModel>& model,
                                  const UpdateView& updateView);
    // The row that was playing (null when none); called when playback ended.
    std::shared_ptr<IMessageModel> stopMessageAudioModel();
    const std::shared_ptr<IMessageModel>& audioMessageModel() const { return audio_; }

private:
    Hooks hooks_;
    QVariantList photos_;
    std::shared_ptr<IMessageModel> audio_;
};

}  // namespace kx::app
