/*
 * Joins a call's audio to one sound device: captured PCM goes from the input stream to the call
 * manager, and the output stream pulls its playback PCM from there. Both streams share one 16-bit
 * mono format. Either direction may fail alone, which is logged and leaves the other in place.
 */
#include "chat/ui/vk_call_sound.h"

#include "chat/chat_log.h"
#include "core/im_call_manager.h"
#include "platform/audio_device.h"

namespace kx::app {

VKCallSound::VKCallSound(ImCallManager& calls, std::shared_ptr<platform::AudioDevice> device)
    : calls_(calls), device_(std::move(device)) {}

VKCallSound::~VKCallSound() {
    stop();
}

bool VKCallSound::start() {
    if (isRunning()) return true;
    if (!device_) return false;
    platform::PcmFormat format;
    format.sampleRate = kCallSoundRate;
    format.channels = 1;
    format.bitsPerChannel = 16;
    ImCallManager* calls = &calls_;
    // Each stream stops (and waits for its callback) before this object lets `calls` go.
    input_ = device_->openInput(format, [calls](const char* data, qint64 length) {
        calls->processCaptureAudio(data, length);
    });
    // A stream that opens but won't start is dropped at once, so a non-null pointer left by
    // start() means a started stream.
    if (input_ && !input_->start()) input_.reset();
    output_ = device_->openOutput(
        format, [calls](char* data, qint64 length) { calls->readPlaybackAudio(data, length); });
    if (output_ && !output_->start()) output_.reset();
    if (!input_) qCWarning(kxChatLog) << "call: no microphone on" << device_->name();
    if (!output_) qCWarning(kxChatLog) << "call: no sound output on" << device_->name();
    return isRunning();
}

void VKCallSound::stop() {
    if (input_) input_->stop();
    if (output_) output_->stop();
    input_.reset();
    output_.reset();
}

}  // namespace kx::app
