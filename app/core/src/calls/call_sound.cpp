/*
 * Passes raw call sound both ways under one mutex. Microphone pieces become GStreamer buffers
 * pushed at once into the connected source, while the other party's bytes collect in a bounded
 * queue that play() drains. Neither direction takes sound in before setTalking(true).
 */
#include "calls/call_sound.h"

#include <gst/gst.h>

#include <cstring>

#include "core/im_call_manager.h"

namespace kx::app::im {

CallSound::~CallSound() {
    std::lock_guard<std::mutex> hold(lock_);
    if (microphone_) gst_object_unref(microphone_);
    microphone_ = nullptr;
}

void CallSound::setMicrophone(GstElement* source) {
    std::lock_guard<std::mutex> hold(lock_);
    if (microphone_) gst_object_unref(microphone_);
    microphone_ = source ? GST_ELEMENT(gst_object_ref(source)) : nullptr;
}

// Acts only if this source is still the connected one, so a late drop cannot disconnect a newer
// call's source.
void CallSound::dropMicrophone(GstElement* source) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!microphone_ || microphone_ != source) return;
    gst_object_unref(microphone_);
    microphone_ = nullptr;
}

void CallSound::setTalking(bool talking) {
    std::lock_guard<std::mutex> hold(lock_);
    talking_ = talking;
    // Leftover sound would otherwise be heard when talking starts again.
    if (!talking) queue_.clear();
}

void CallSound::capture(const char* pcm, qint64 length) {
    // Whole 16-bit samples only, and no more than a second at once.
    if (!pcm || length <= 0 || length % 2 || length > 2 * kCallSoundRate) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (!talking_ || !microphone_) return;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(length), nullptr);
    if (!buffer) return;
    gst_buffer_fill(buffer, 0, pcm, gsize(length));
    GstFlowReturn result = GST_FLOW_OK;
    g_signal_emit_by_name(microphone_, "push-buffer", buffer, &result);
    // The push-buffer action leaves the caller its own reference, which must be released here.
    gst_buffer_unref(buffer);
}

void CallSound::received(const char* pcm, qint64 length) {
    if (!pcm || length <= 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (!talking_) return;
    if (length >= kMaxQueued) {
        queue_ = QByteArray(pcm + (length - kMaxQueued), int(kMaxQueued));
        return;
    }
    const qint64 over = queue_.size() + length - kMaxQueued;
    // The oldest bytes go, rounded up to whole 16-bit samples: with 7000 waiting and 1640
    // arriving, 640 are removed and 8000 remain.
    if (over > 0) queue_.remove(0, int(over + over % 2));
    queue_.append(pcm, int(length));
}

void CallSound::play(char* data, qint64 length) {
    if (!data || length <= 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    const qint64 taken = std::min<qint64>(length, queue_.size());
    if (taken > 0) {
        std::memcpy(data, queue_.constData(), size_t(taken));
        queue_.remove(0, int(taken));
    }
    // The rest becomes silence: asked for 320 bytes with 200 waiting, it copies 200 and zeroes
    // 120.
    if (taken < length) std::memset(data + taken, 0, size_t(length - taken));
}

void CallSound::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.clear();
}

qint64 CallSound::queued() const {
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.size();
}

}  // namespace kx::app::im
