#pragma once
// The sound of a talking call on the phone's audio hardware: the microphone's input goes to the
// call service and the service's sound of the other party to the output, both in the call's
// format (16-bit mono PCM at the service's rate), each on the stream's own thread. The streams
// run from `start` until `stop` or the end of this object.
#include <memory>

namespace platform {
class AudioDevice;
class AudioStream;
}  // namespace platform

namespace kx::app {

class ImCallManager;

class VKCallSound {
public:
    // `calls` must outlive this object.
    VKCallSound(ImCallManager& calls, std::shared_ptr<platform::AudioDevice> device);
    ~VKCallSound();
    VKCallSound(const VKCallSound&) = delete;
    VKCallSound& operator=(const VKCallSound&) = delete;

    // False when the device has neither stream to give (a machine without sound); a missing
    // microphone alone still plays the other party, a missing output still sends the own voice.
    bool start();
    void stop();
    bool isRunning() const { return input_ != nullptr || output_ != nullptr; }
    bool hasMicrophone() const { return input_ != nullptr; }
    bool hasOutput() const { return output_ != nullptr; }

private:
    ImCallManager& calls_;
    std::shared_ptr<platform::AudioDevice> device_;
    std::unique_ptr<platform::AudioStream> input_;
    std::unique_ptr<platform::AudioStream> output_;
};

}  // namespace kx::app
