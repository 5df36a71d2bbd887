/*
 * Plays PCM data handed over in pieces: callers put entries into a ring, and the output queue's
 * callback drains them into its buffers. When the ring has nothing to give, the callback plays
 * silence, so the buffers keep circulating. The running flag gates both ends, and one lock covers
 * the callback's reading and the clearing of the ring.
 */
#include "video/audio_player.h"

#include <algorithm>
#include <cstring>

namespace kx::app {

KXAudioPlayer::KXAudioPlayer(int bitsPerChannel, int sampleRate, int channels,
                             std::shared_ptr<platform::AudioDevice> device)
    : audioData_(kRingSlots, kRingSlotBytes) {
    (void)bitsPerChannel;  // every caller passes 16, and 16 is what the output plays
    format_.sampleRate = sampleRate;
    format_.channels = channels;
    format_.bitsPerChannel = 16;
    queue_ = std::make_unique<platform::AudioOutputQueue>(
        format_,
        [this](platform::AudioOutputQueue& queue, platform::AudioQueueBuffer& buffer) {
            refill(queue, buffer);
        },
        std::move(device));
    for (auto*& buffer : buffers_) buffer = queue_->allocateBuffer(kBufferBytes);
    queue_->setVolume(1.0);
}

KXAudioPlayer::~KXAudioPlayer() {
    // The output thread calls into this object: it ends before the ring and the lock go.
    running_ = false;
    queue_.reset();
}

// Primes the queue with silent buffers; it is their coming back through refill that brings in the
// real data. The size is held within a buffer's capacity.
void KXAudioPlayer::startWithEmptyDataSize(int bytes) {
    if (!queue_) return;
    const int n = std::clamp(bytes, 0, kBufferBytes);
    for (auto* buffer : buffers_) {
        if (!buffer) continue;
        std::memset(buffer->data.data(), 0, size_t(n));
        buffer->byteSize = n;
        (void)queue_->enqueueBuffer(buffer);
    }
    start();
}

void KXAudioPlayer::start() {
    if (!queue_) return;
    // Set before the queue starts, so that the first refill already reads the ring.
    running_ = true;
    (void)queue_->start();
}

void KXAudioPlayer::stop() {
    running_ = false;
    if (queue_) queue_->stop();
    resetAudioData();
}

// False means the piece was not taken: the player is stopped or too many entries are waiting,
// which bounds the delay.
bool KXAudioPlayer::enqueueData(const void* bytes, qint64 length) {
    if (!running_ || audioData_.count() > kMaxWaiting) return false;
    return audioData_.enqueue(bytes, length);
}

void KXAudioPlayer::resetAudioData() {
    // The feeder is reset together with the ring, so that no rest of an old entry is played after
    // a restart.
    std::lock_guard guard(audioLock_);
    audioData_.reset();
    feeder_.reset();
}

void KXAudioPlayer::dispose() {
    running_ = false;
    if (queue_) queue_->dispose();
}

void KXAudioPlayer::refill(platform::AudioOutputQueue& queue, platform::AudioQueueBuffer& buffer) {
    int filled = 0;
    if (running_) {
        std::lock_guard guard(audioLock_);
        filled = feeder_.fill(buffer.data.data(), buffer.capacity(), [this] {
            qint64 length = 0;
            const uint8_t* entry = audioData_.dequeue(&length);
            return std::pair<const char*, int>(reinterpret_cast<const char*>(entry), int(length));
        });
    }
    // A buffer is filled with silence rather than held back, since one not put back would never be
    // refilled.
    if (filled <= 0) {
        filled = std::min(kSilenceBytes, buffer.capacity());
        std::memset(buffer.data.data(), 0, size_t(filled));
    }
    buffer.byteSize = filled;
    (void)queue.enqueueBuffer(&buffer);
}

}  // namespace kx::app
