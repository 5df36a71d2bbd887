/*
 * Records 8 kHz mono 16-bit sound through an input queue and passes each captured buffer to a
 * delegate. Initialising creates the queue and its buffers, starting sets them going, and the
 * capture callback returns each buffer after delivery while recording runs. A start before
 * initialisation does nothing.
 */
#include "video/audio_recorder.h"

#include <algorithm>
#include <cmath>

namespace kx::app {

const KXStreamDescription& KXAudioRecorder::recordFormat() {
    static const KXStreamDescription format{8000, 2, 2, 1};
    return format;
}

int KXAudioRecorder::ComputeRecordBufferSize(const KXStreamDescription& format, double seconds,
                                             int maxPacketSize) {
    // Written as negated comparisons so that NaN gives 0 as well.
    if (!(seconds > 0) || !(format.sampleRate > 0)) return 0;
    const double frames = std::ceil(seconds * format.sampleRate);
    if (frames > 1e8) return 0;  // no buffer of a recorder is that long
    if (format.bytesPerFrame > 0) return int(frames) * format.bytesPerFrame;
    // Without a fixed frame size the buffer is counted in packets, at least one, each of the fixed
    // packet size or else the caller's maximum.
    const int packetSize = format.bytesPerPacket > 0 ? format.bytesPerPacket : maxPacketSize;
    int packets = format.framesPerPacket > 0 ? int(frames) / format.framesPerPacket : int(frames);
    packets = std::max(packets, 1);
    return packets * std::max(packetSize, 0);
}

KXAudioRecorder::KXAudioRecorder(std::shared_ptr<platform::AudioDevice> device)
    : device_(std::move(device)) {}

KXAudioRecorder::~KXAudioRecorder() {
    // The input thread calls into this object: it ends first.
    running_ = false;
    queue_.reset();
}

void KXAudioRecorder::initAudioRecorder() {
    if (queue_) return;
    platform::PcmFormat format;
    format.sampleRate = 8000;
    format.channels = 1;
    format.bitsPerChannel = 16;
    queue_ = std::make_unique<platform::AudioInputQueue>(
        format,
        [this](platform::AudioInputQueue& queue, platform::AudioQueueBuffer& buffer,
               qint64 startSample,
               int byteCount) { captured(queue, buffer, startSample, byteCount); },
        device_);
    // 20 ms at 8000 Hz are 160 frames, or 320 bytes at two bytes a frame.
    const int size = ComputeRecordBufferSize(recordFormat(), 0.02);
    for (auto*& buffer : buffers_) {
        buffer = queue_->allocateBuffer(size);
        (void)queue_->enqueueBuffer(buffer);
    }
}

void KXAudioRecorder::start() {
    if (!queue_) return;
    // Buffers held back by an earlier stop go in again (a queued one is refused, harmlessly).
    for (auto* buffer : buffers_) (void)queue_->enqueueBuffer(buffer);
    // Must precede the queue's start: captured() keeps buffers that arrive while the flag is off,
    // and they would drop out of the rotation.
    running_ = true;
    (void)queue_->start();
}

void KXAudioRecorder::stop() {
    // Cleared first, so that buffers coming in while the queue stops are not delivered.
    running_ = false;
    if (queue_) queue_->stop();
}

void KXAudioRecorder::captured(platform::AudioInputQueue& queue, platform::AudioQueueBuffer& buffer,
                               qint64 startSample, int byteCount) {
    if (!running_) return;  // not put back: the queue stops with its buffers out
    // Less than one packet is not worth delivering, but the buffer still goes back.
    if (byteCount >= recordFormat().bytesPerPacket) {
        // Loaded once, so that the pointer tested is the pointer called.
        if (auto* delegate = delegate_.load())
            delegate->KXAudioQueueInputBufferingCallack(this, buffer.data.constData(), startSample,
                                                        byteCount);
    }
    // Asked again because recording may have been stopped during the delegate's call.
    if (running_) (void)queue.enqueueBuffer(&buffer);
}

}  // namespace kx::app
