#pragma once
// The app's system sounds play on the default audio output: for one test, a virtual device that
// hears them stands in, and the output before it is put back on every way out.
#include <QByteArray>
#include <algorithm>
#include <memory>

#include "platform/audio_device.h"
#include "platform/virtual_audio_device.h"

namespace kx::app::testing {

class HeardOutput {
public:
    HeardOutput() : saved_(platform::defaultAudioDevice()) {
        platform::setDefaultAudioDevice(device_);
    }
    ~HeardOutput() { platform::setDefaultAudioDevice(saved_); }
    HeardOutput(const HeardOutput&) = delete;
    HeardOutput& operator=(const HeardOutput&) = delete;

    // Anything but silence was played.
    bool heardSound() const {
        const QByteArray pcm = device_->played();
        return std::any_of(pcm.begin(), pcm.end(), [](char b) { return b != 0; });
    }

private:
    std::shared_ptr<platform::VirtualAudioDevice> device_ =
        std::make_shared<platform::VirtualAudioDevice>();
    std::shared_ptr<platform::AudioDevice> saved_;
};

}  // namespace kx::app::testing
