#pragma once
// Plays 16-bit linear PCM through an audio output queue of the platform, fed through a ring of
// entries (listening to a camera, recording playback). Three output buffers circulate: each
// played buffer is filled again from the ring or, when the ring is empty, with 20 ms of
// silence, so the output never stops for want of data. An entry longer than a buffer is played
// over as many buffers as it needs, never cut.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/audio_queue.h"
#include "video/cyscle_buffer.h"

namespace kx::app {

class KXAudioPlayer {
public:
    static constexpr int kBufferBytes = 1650;
    static constexpr int kRingSlots = 300;
    static constexpr int kRingSlotBytes = 4096;
    static constexpr int kMaxWaiting = 200;
    static constexpr int kSilenceBytes = 320;  // 20 ms of 8000 Hz mono

    // The format is 16-bit whatever `bitsPerChannel` says. Null device: the default one.
    KXAudioPlayer(int bitsPerChannel, int sampleRate, int channels,
                  std::shared_ptr<platform::AudioDevice> device = nullptr);
    ~KXAudioPlayer();
    KXAudioPlayer(const KXAudioPlayer&) = delete;
    KXAudioPlayer& operator=(const KXAudioPlayer&) = delete;

    // Primes the three buffers with `bytes` of silence each (at most a buffer), then starts.
    void startWithEmptyDataSize(int bytes);
    void start();
    // Stops the output at once (not after what is queued) and empties the ring.
    void stop();
    // Queued only while running and while at most 200 entries wait; otherwise dropped.
    bool enqueueData(const void* bytes, qint64 length);
    void resetAudioData();
    // Lets go of the output queue at once; the player plays nothing afterwards.
    void dispose();

    bool isRunning() const { return running_.load(); }
    const platform::PcmFormat& format() const { return format_; }
    qint64 waitingEntries() const { return audioData_.count(); }

private:
    void refill(platform::AudioOutputQueue& queue, platform::AudioQueueBuffer& buffer);

    platform::PcmFormat format_;
    KXCyscleBuffer audioData_;
    std::mutex audioLock_;  // taking entries out of the ring, emptying it
    platform::PcmEntryFeeder feeder_;
    std::atomic<bool> running_{false};
    std::unique_ptr<platform::AudioOutputQueue> queue_;
    platform::AudioQueueBuffer* buffers_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace kx::app
