#pragma once
// The phone's audio output and input queues. The client allocates a few buffers, fills and
// enqueues them; the device plays (or fills) them in order and hands each back through the
// client's callback, on the stream's own thread, to be filled and enqueued again.
#include <QByteArray>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_device.h"

namespace platform {

// One buffer of a queue: `data.size()` is its capacity, `byteSize` what it holds.
struct AudioQueueBuffer {
    QByteArray data;
    int byteSize = 0;

    int capacity() const { return static_cast<int>(data.size()); }
};

// What both queues share: the buffers they own, the ones waiting, the stream of their device and
// whether they run. The stream is opened by the queue itself, after its callback is set.
class AudioQueue {
public:
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    // False when the format is bad or the device refused it: the queue then does nothing.
    bool isValid() const { return stream_ != nullptr; }
    const PcmFormat& format() const { return format_; }

    // A buffer owned by the queue, `capacity` zero bytes; null for a capacity outside 1..1 MiB.
    AudioQueueBuffer* allocateBuffer(int capacity);
    bool start();
    // At once: what the device had in flight is dropped.
    void stop();
    bool isRunning() const;

protected:
    // Null device: the default one.
    AudioQueue(const PcmFormat& format, std::shared_ptr<AudioDevice> device);
    virtual ~AudioQueue();
    // Stops the stream for good; each queue calls it first in its destructor, since the stream's
    // thread calls into the queue's own part.
    void closeStream();
    // False for a buffer of another queue or one already queued.
    bool canEnqueue(const AudioQueueBuffer* buffer) const;  // under mutex_
    virtual void stopped() {}                               // under mutex_

    PcmFormat format_;
    std::shared_ptr<AudioDevice> device_;
    std::unique_ptr<AudioStream> stream_;
    std::vector<std::unique_ptr<AudioQueueBuffer>> buffers_;
    mutable std::mutex mutex_;
    std::deque<AudioQueueBuffer*> queued_;
    bool running_ = false;
};

class AudioOutputQueue : public AudioQueue {
public:
    // Called with a buffer that has been played.
    using Callback = std::function<void(AudioOutputQueue& queue, AudioQueueBuffer& buffer)>;

    AudioOutputQueue(const PcmFormat& format, Callback callback,
                     std::shared_ptr<AudioDevice> device = nullptr);
    // Stops at once, then frees the buffers.
    ~AudioOutputQueue() override { closeStream(); }

    // False for a buffer of another queue, one already queued, or a byte size beyond the
    // buffer's capacity (the phone's queue refuses it too).
    bool enqueueBuffer(AudioQueueBuffer* buffer);
    // Stops and lets go of the queued buffers (they stay allocated until the queue ends). After
    // `stop` alone they stay queued for the next start; the one that was playing starts over.
    void dispose();

    void setVolume(double volume);
    double volume() const;

private:
    void pull(char* data, qint64 length);
    void stopped() override { headOffset_ = 0; }

    Callback callback_;
    int headOffset_ = 0;  // bytes of the first queued buffer already played
    double volume_ = 1.0;
};

class AudioInputQueue : public AudioQueue {
public:
    // Called with a filled buffer, the sample time of its first frame and its byte count. The
    // buffer is out of the queue until enqueued again.
    using Callback = std::function<void(AudioInputQueue& queue, AudioQueueBuffer& buffer,
                                        qint64 startSample, int byteCount)>;

    AudioInputQueue(const PcmFormat& format, Callback callback,
                    std::shared_ptr<AudioDevice> device = nullptr);
    ~AudioInputQueue() override { closeStream(); }

    bool enqueueBuffer(AudioQueueBuffer* buffer);
    // Captured bytes that found no queued buffer.
    qint64 droppedBytes() const;

private:
    void push(const char* data, qint64 length);

    Callback callback_;
    qint64 samplesCaptured_ = 0;
    qint64 dropped_ = 0;
};

// Size of a buffer holding `seconds` of sound in `format` (whole frames, rounded up).
int audioBufferSize(const PcmFormat& format, double seconds);

// Copies PCM entries into fixed-size output buffers. An entry longer than the buffer is split:
// its rest goes into the next buffers before the next entry is taken, so nothing is cut.
class PcmEntryFeeder {
public:
    // Hands out the next entry (bytes valid until the next call) or an empty span.
    using NextEntry = std::function<std::pair<const char*, int>()>;

    // Fills up to `capacity` bytes of `dst` from the rest of the last entry, else from one new
    // entry; answers the bytes written (0 when there was nothing).
    int fill(char* dst, int capacity, const NextEntry& next);
    // Forgets the rest of the last entry.
    void reset();
    int pendingBytes() const { return restLength_ - restOffset_; }

private:
    QByteArray rest_;  // keeps its storage between entries
    int restLength_ = 0;
    int restOffset_ = 0;
};

}  // namespace platform
