#pragma once
// Captures the microphone as 8000 Hz mono 16-bit PCM in 20 ms buffers (320 bytes) through an
// audio input queue of the platform and hands each buffer to its delegate on the queue's thread
// (talk-back encodes and sends it there, so the delegate returns quickly).
#include <atomic>
#include <memory>

#include "platform/audio_queue.h"

namespace kx::app {

class KXAudioRecorder;

class KXAudioRecorderDelegate {
public:
    virtual ~KXAudioRecorderDelegate() = default;
    // `numberPackets` carries the number of captured bytes.
    virtual void KXAudioQueueInputBufferingCallack(KXAudioRecorder* recorder, const char* buffer,
                                                   qint64 startTime, int numberPackets) = 0;
};

// What the buffer size is worked out from: the phone's stream description.
struct KXStreamDescription {
    double sampleRate = 8000;
    int bytesPerFrame = 2;
    int bytesPerPacket = 2;
    int framesPerPacket = 1;
};

class KXAudioRecorder {
public:
    // Null device: the default one.
    explicit KXAudioRecorder(std::shared_ptr<platform::AudioDevice> device = nullptr);
    ~KXAudioRecorder();
    KXAudioRecorder(const KXAudioRecorder&) = delete;
    KXAudioRecorder& operator=(const KXAudioRecorder&) = delete;

    // Makes the input queue with three 20 ms buffers, queued.
    void initAudioRecorder();
    void start();
    // At once: once this returns the delegate is not called again until the next start.
    void stop();
    bool isRunning() const { return running_.load(); }

    // Not owned; set before `start`.
    void setAudioRecorderDelegate(KXAudioRecorderDelegate* delegate) { delegate_ = delegate; }

    // Bytes of `seconds` of sound in `format`; `maxPacketSize` stands for the queue's largest
    // packet when the format gives no packet size.
    static int ComputeRecordBufferSize(const KXStreamDescription& format, double seconds,
                                       int maxPacketSize = 0);
    static const KXStreamDescription& recordFormat();

private:
    void captured(platform::AudioInputQueue& queue, platform::AudioQueueBuffer& buffer,
                  qint64 startSample, int byteCount);

    std::shared_ptr<platform::AudioDevice> device_;
    std::unique_ptr<platform::AudioInputQueue> queue_;
    platform::AudioQueueBuffer* buffers_[3] = {nullptr, nullptr, nullptr};
    std::atomic<bool> running_{false};
    std::atomic<KXAudioRecorderDelegate*> delegate_{nullptr};
};

}  // namespace kx::app
