/*
 * Moves PCM between client buffers and a device stream. The client allocates buffers from a queue,
 * enqueues them and gets each back through a callback once it is played out or filled, usually to
 * enqueue it again. The stream's thread does the copying in pull() or push() under the queue's
 * mutex, and runs the callbacks after releasing it. PcmEntryFeeder stands apart: it cuts entries
 * of varying length to fit a caller's buffer and keeps the remainder for the next call.
 */
#include "platform/audio_queue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/log.h"

namespace platform {
namespace {
constexpr int kMaxBufferBytes = 1 << 20;
}  // namespace

// Rounds up to whole frames: 0.02 s at 11025 Hz is 220.5, so 221 frames, or 442 bytes in 16-bit
// mono. The negated test also turns away NaN. The limit is checked in double, before a huge value
// could overflow the int.
int audioBufferSize(const PcmFormat& format, double seconds) {
    if (!format.isValid() || !(seconds > 0)) return 0;
    const double frames = std::ceil(seconds * format.sampleRate);
    if (frames * format.bytesPerFrame() > kMaxBufferBytes) return kMaxBufferBytes;
    return static_cast<int>(frames) * format.bytesPerFrame();
}

AudioQueue::AudioQueue(const PcmFormat& format, std::shared_ptr<AudioDevice> device)
    : format_(format), device_(device ? std::move(device) : defaultAudioDevice()) {}

AudioQueue::~AudioQueue() {
    closeStream();
}

// The stream's callbacks point back to this queue, so they are stopped before the stream is
// released.
void AudioQueue::closeStream() {
    if (stream_) stream_->stop();
    stream_.reset();
}

// The queue owns the buffer, and the pointer stays valid until the queue is destroyed, however
// many more are allocated. Null for a capacity outside 1 byte to 1 MiB.
AudioQueueBuffer* AudioQueue::allocateBuffer(int capacity) {
    if (capacity <= 0 || capacity > kMaxBufferBytes) return nullptr;
    auto buffer = std::make_unique<AudioQueueBuffer>();
    buffer->data = QByteArray(capacity, '\0');
    std::lock_guard lock(mutex_);
    buffers_.push_back(std::move(buffer));
    return buffers_.back().get();
}

// The caller holds mutex_. Only this queue's own buffers are taken, and none twice: a buffer
// queued twice would be played or filled again while the client believes it has it back.
bool AudioQueue::canEnqueue(const AudioQueueBuffer* buffer) const {
    const bool owned = std::any_of(buffers_.begin(), buffers_.end(),
                                   [buffer](const auto& b) { return b.get() == buffer; });
    return buffer != nullptr && owned &&
           std::find(queued_.begin(), queued_.end(), buffer) == queued_.end();
}

bool AudioQueue::start() {
    if (!stream_) return false;
    {
        std::lock_guard lock(mutex_);
        // Set before the stream starts, because AudioInputQueue::push() throws away sound that
        // arrives while running_ is false.
        running_ = true;
    }
    return stream_->start();
}

// The stream is stopped with the lock released: its thread takes mutex_ in pull() and push(), so
// waiting for it while holding the mutex could deadlock. stopped() then runs with the lock held.
void AudioQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    if (stream_) stream_->stop();
    std::lock_guard lock(mutex_);
    stopped();
}

bool AudioQueue::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

AudioOutputQueue::AudioOutputQueue(const PcmFormat& format, Callback callback,
                                   std::shared_ptr<AudioDevice> device)
    : AudioQueue(format, std::move(device)), callback_(std::move(callback)) {
    // A refused format leaves stream_ null, and start() then returns false.
    stream_ =
        device_->openOutput(format_, [this](char* data, qint64 length) { pull(data, length); });
    if (!stream_) qCWarning(kxPlatformLog) << "audio output refused its format";
}

// The client sets byteSize beforehand. It is checked here because pull() copies that many bytes
// without looking at the capacity.
bool AudioOutputQueue::enqueueBuffer(AudioQueueBuffer* buffer) {
    std::lock_guard lock(mutex_);
    if (!canEnqueue(buffer) || buffer->byteSize < 0 || buffer->byteSize > buffer->capacity())
        return false;
    queued_.push_back(buffer);
    return true;
}

// Empties the queue without calling back for the buffers in it; they stay allocated and can be
// enqueued again.
void AudioOutputQueue::dispose() {
    stop();
    std::lock_guard lock(mutex_);
    queued_.clear();
}

void AudioOutputQueue::setVolume(double volume) {
    volume = std::clamp(volume, 0.0, 1.0);
    {
        std::lock_guard lock(mutex_);
        volume_ = volume;
    }
    if (stream_) stream_->setVolume(volume);
}

double AudioOutputQueue::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

// On the stream's thread: copies queued buffers out in order, silence where none is queued;
// buffers played to their end go back to the client after the lock is released, so its
// callback may enqueue them again.
void AudioOutputQueue::pull(char* data, qint64 length) {
    std::vector<AudioQueueBuffer*> played;
    {
        std::lock_guard lock(mutex_);
        qint64 written = 0;
        while (written < length && !queued_.empty()) {
            AudioQueueBuffer* head = queued_.front();
            // headOffset_ carries a partly played buffer over to the next call. For a request of
            // 320 bytes with 200 left in the head, those 200 are copied, the head is handed back,
            // and 120 come from the next buffer, whose offset becomes 120. A buffer with byteSize
            // 0 copies nothing and is handed back at once.
            const qint64 n = std::min<qint64>(length - written, head->byteSize - headOffset_);
            if (n > 0) std::memcpy(data + written, head->data.constData() + headOffset_, n);
            written += std::max<qint64>(n, 0);
            headOffset_ += static_cast<int>(std::max<qint64>(n, 0));
            if (headOffset_ >= head->byteSize) {
                queued_.pop_front();
                headOffset_ = 0;
                played.push_back(head);
            }
        }
        if (written < length) std::memset(data + written, 0, static_cast<size_t>(length - written));
    }
    for (AudioQueueBuffer* buffer : played)
        if (callback_) callback_(*this, *buffer);
}

AudioInputQueue::AudioInputQueue(const PcmFormat& format, Callback callback,
                                 std::shared_ptr<AudioDevice> device)
    : AudioQueue(format, std::move(device)), callback_(std::move(callback)) {
    stream_ = device_->openInput(format_,
                                 [this](const char* data, qint64 length) { push(data, length); });
    if (!stream_) qCWarning(kxPlatformLog) << "audio input refused its format";
}

bool AudioInputQueue::enqueueBuffer(AudioQueueBuffer* buffer) {
    std::lock_guard lock(mutex_);
    if (!canEnqueue(buffer)) return false;
    // push() uses byteSize as the fill mark, so a returned buffer starts empty.
    buffer->byteSize = 0;
    queued_.push_back(buffer);
    return true;
}

qint64 AudioInputQueue::droppedBytes() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// On the stream's thread: fills the first queued buffer; each full one goes to the client
// with the sample time of its first frame.
void AudioInputQueue::push(const char* data, qint64 length) {
    struct Filled {
        AudioQueueBuffer* buffer;
        qint64 startSample;
    };
    std::vector<Filled> filled;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        qint64 taken = 0;
        const int frameBytes = format_.bytesPerFrame();
        while (taken < length) {
            if (queued_.empty()) {
                // With no buffer queued the rest of the sound is lost, but the sample clock still
                // moves on, so the next buffer's start time shows the gap: 320 bytes dropped in
                // 16-bit mono advance it by 160.
                dropped_ += length - taken;
                samplesCaptured_ += (length - taken) / frameBytes;
                break;
            }
            AudioQueueBuffer* head = queued_.front();
            const qint64 n = std::min<qint64>(length - taken, head->capacity() - head->byteSize);
            std::memcpy(head->data.data() + head->byteSize, data + taken, static_cast<size_t>(n));
            head->byteSize += static_cast<int>(n);
            taken += n;
            if (head->byteSize >= head->capacity()) {
                queued_.pop_front();
                // The start time is taken before the clock advances, so full 320-byte mono buffers
                // begin at 0, 160, 320. Advancing only when a buffer is full is enough: sound is
                // dropped only while the queue is empty, so no gap can fall inside a partly filled
                // buffer.
                filled.push_back({head, samplesCaptured_});
                samplesCaptured_ += head->byteSize / frameBytes;
            }
        }
    }
    for (const Filled& f : filled)
        if (callback_) callback_(*this, *f.buffer, f.startSample, f.buffer->byteSize);
}

// Returns the bytes written, from one entry at most. With a capacity of 320 and an entry of 500,
// the first call gives 320 and the second the remaining 180, without topping up from the next
// entry. 0 means that there was nothing to give.
int PcmEntryFeeder::fill(char* dst, int capacity, const NextEntry& next) {
    if (dst == nullptr || capacity <= 0) return 0;
    if (pendingBytes() > 0) {
        const int n = std::min(capacity, pendingBytes());
        std::memcpy(dst, rest_.constData() + restOffset_, static_cast<size_t>(n));
        restOffset_ += n;
        return n;
    }
    const auto [bytes, length] = next ? next() : std::pair<const char*, int>{nullptr, 0};
    if (bytes == nullptr || length <= 0) return 0;
    const int n = std::min(capacity, length);
    std::memcpy(dst, bytes, static_cast<size_t>(n));
    restOffset_ = 0;
    restLength_ = length - n;
    if (restLength_ > 0) {
        // The entry's bytes belong to the producer's ring only until its next dequeue. The
        // storage only grows, so a steady stream of entries allocates nothing.
        if (rest_.size() < restLength_) rest_.resize(restLength_);
        std::memcpy(rest_.data(), bytes + n, static_cast<size_t>(restLength_));
    }
    return n;
}

// Forgets the remainder but keeps its storage for later entries.
void PcmEntryFeeder::reset() {
    restLength_ = 0;
    restOffset_ = 0;
}

}  // namespace platform
