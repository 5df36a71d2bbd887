/*
 * Plays the part of a sound device in memory: output streams are recorded and input streams are
 * fed a tone or given samples. Paced streams call back into the device for each block, and the
 * mutex guards the state they share with the caller. The tone phase and the sample offset belong
 * to the device, so several input streams would draw on the same sequence.
 */
#include "platform/virtual_audio_device.h"

#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

// A stream reaches its device through a plain pointer: whoever opens streams holds the device
// (the queues keep a shared pointer to it) until they are closed.
std::unique_ptr<AudioStream> VirtualAudioDevice::openOutput(const PcmFormat& format, Pull pull) {
    if (!pull) return nullptr;
    return makePacedStream(
        format, [this, pull = std::move(pull)](char* data, qint64 length, double volume) {
            // The volume is applied before recording, so the recorded bytes are what would be
            // heard, not what the source supplied.
            pull(data, length);
            applyVolume(data, length, volume);
            recordPlayed(data, length);
        });
}

std::unique_ptr<AudioStream> VirtualAudioDevice::openInput(const PcmFormat& format, Push push) {
    if (!push) return nullptr;
    return makePacedStream(
        format, [this, format, push = std::move(push)](char* data, qint64 length, double) {
            makeInput(data, length, format);
            push(data, length);
        });
}

void VirtualAudioDevice::recordPlayed(const char* data, qint64 length) {
    // The time by the clock the streams keep their pace by.
    const std::shared_ptr<PaceClock> clock = audioTiming().paceClock;
    const auto at = clock ? clock->now() : std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Makes room by dropping the oldest bytes: with 900 stored, a limit of 1000 and 300 arriving,
    // 200 go. The new block is kept whole even when it alone exceeds the limit.
    const qint64 drop = std::min<qint64>(played_.size() + length - playedLimit_, played_.size());
    if (drop > 0) {
        played_.remove(0, static_cast<int>(drop));
        // Offsets follow the cut: after dropping 200, a pull at 300 moves to 100, while one at 0
        // becomes negative and is removed, though its remaining bytes stay in the recording.
        for (Played& p : pulls_) p.offset -= drop;
        pulls_.erase(std::remove_if(pulls_.begin(), pulls_.end(),
                                    [](const Played& p) { return p.offset < 0; }),
                     pulls_.end());
    }
    // Must come before the append, since the size at this moment is the offset where the new block
    // starts.
    pulls_.push_back({at, played_.size(), length});
    played_.append(data, static_cast<int>(length));
}

void VirtualAudioDevice::makeInput(char* data, qint64 length, const PcmFormat& format) {
    std::lock_guard lock(mutex_);
    // Starts from silence, so whatever the samples don't fill stays zero: with 300 bytes left and
    // 1000 asked for, the last 700 are silent.
    std::memset(data, 0, static_cast<size_t>(length));
    if (useSamples_) {
        const qint64 n = std::min<qint64>(length, samples_.size() - samplesOffset_);
        if (n > 0) std::memcpy(data, samples_.constData() + samplesOffset_, static_cast<size_t>(n));
        samplesOffset_ += std::max<qint64>(n, 0);
        return;
    }
    const int frameBytes = format.bytesPerFrame();
    const double step = 2.0 * M_PI * toneFrequency_ / format.sampleRate;
    // Only whole frames are written; a trailing partial frame stays silent.
    for (qint64 frame = 0; (frame + 1) * frameBytes <= length; ++frame) {
        const auto sample =
            static_cast<int16_t>(std::lround(toneAmplitude_ * std::sin(tonePhase_)));
        for (int c = 0; c < format.channels; ++c)
            std::memcpy(data + frame * frameBytes + c * 2, &sample, 2);
        // The phase carries over to the next block, so the tone continues without a click, and
        // wrapping it keeps the value small.
        tonePhase_ = std::fmod(tonePhase_ + step, 2.0 * M_PI);
    }
}

QByteArray VirtualAudioDevice::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

std::vector<VirtualAudioDevice::Played> VirtualAudioDevice::pulls() const {
    std::lock_guard lock(mutex_);
    return pulls_;
}

void VirtualAudioDevice::clearPlayed() {
    std::lock_guard lock(mutex_);
    played_.clear();
    pulls_.clear();
}

void VirtualAudioDevice::setPlayedLimit(qint64 bytes) {
    std::lock_guard lock(mutex_);
    // Nothing is trimmed here; the new limit takes effect when the next block is recorded.
    playedLimit_ = std::max<qint64>(bytes, 0);
}

void VirtualAudioDevice::setInputTone(double frequency, int amplitude) {
    std::lock_guard lock(mutex_);
    toneFrequency_ = frequency;
    // Keeps the peak within what a signed 16-bit sample can hold.
    toneAmplitude_ = std::clamp(amplitude, 0, 32767);
    tonePhase_ = 0.0;
    useSamples_ = false;
}

void VirtualAudioDevice::setInputSamples(const QByteArray& pcm) {
    std::lock_guard lock(mutex_);
    samples_ = pcm;
    samplesOffset_ = 0;
    useSamples_ = true;
}

}  // namespace platform
