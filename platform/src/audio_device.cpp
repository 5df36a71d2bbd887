/*
 * Chooses the program's audio device and implements the virtual one, which needs no hardware. A
 * virtual stream is a paced thread that handles one period of sound per tick: an output pulls,
 * applies the volume and records the result; an input makes a tone or replays given samples and
 * pushes them. The recording and the input settings belong to the device, are shared by its
 * streams and are guarded by its mutex. The chosen device is kept under a separate mutex.
 */
#include "platform/audio_device.h"

#include <QGuiApplication>
#include <QtMath>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "paced_thread.h"
#include "platform/log.h"

namespace platform {

// One changeable set of timings for the whole program. The period's byte size is worked out when a
// stream opens but its pace is read at the start, so set the period before opening streams.
AudioTiming& audioTiming() {
    static AudioTiming timing;
    return timing;
}

namespace {

// Also held while the device is being made, so two first callers get the same one.
std::mutex defaultMutex;
std::shared_ptr<AudioDevice> defaultDevice;

// A stream of the virtual device: one period of sound per tick of a paced thread.
class PacedStream : public AudioStream {
public:
    // Fills or takes one period; gets the stream's volume.
    using Tick = std::function<void(char*, qint64, double)>;
    PacedStream(qint64 periodBytes, Tick tick)
        : period_(static_cast<int>(periodBytes), '\0'), tick_(std::move(tick)) {}
    // Ends the thread before the buffer and the tick it uses are destroyed.
    ~PacedStream() override { stop(); }

    bool start() override {
        // The result is ignored because false only means that the thread already runs, which
        // counts as started here. The same buffer is reused for each tick.
        thread_.start(audioTiming().virtualPeriod,
                      [this] { tick_(period_.data(), period_.size(), volume_.load()); });
        return true;
    }
    void stop() override { thread_.stop(); }
    bool isActive() const override { return thread_.isRunning(); }
    void setVolume(double volume) override { volume_ = std::clamp(volume, 0.0, 1.0); }

private:
    QByteArray period_;
    Tick tick_;
    // Atomic because it is set by callers while the paced thread reads it.
    std::atomic<double> volume_{1.0};
    PacedThread thread_;
};

// Scales 16-bit samples in place: 1000 at volume 0.25 becomes 250. The copies through memcpy avoid
// any demand on the buffer's alignment.
void applyVolume(char* data, qint64 length, double volume) {
    if (volume >= 1.0) return;
    for (qint64 i = 0; i + 1 < length; i += 2) {
        int16_t sample;
        std::memcpy(&sample, data + i, 2);
        sample = static_cast<int16_t>(std::lround(sample * volume));
        std::memcpy(data + i, &sample, 2);
    }
}

// At least one frame, so that a very short period does not yield an empty buffer.
qint64 periodBytes(const PcmFormat& format) {
    return std::max<qint64>(format.bytesFor(audioTiming().virtualPeriod), format.bytesPerFrame());
}

}  // namespace

// KX_AUDIO_DEVICE set to "qt" asks for Qt even when headless, and any other value gives the
// virtual device. Unset, Qt is tried unless the platform is offscreen or has no name, as when no
// GUI application exists. If Qt has no output, the virtual device steps in.
std::shared_ptr<AudioDevice> defaultAudioDevice() {
    std::lock_guard lock(defaultMutex);
    if (defaultDevice) return defaultDevice;
    const QByteArray chosen = qgetenv("KX_AUDIO_DEVICE");
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                          QGuiApplication::platformName().isEmpty();
    if (chosen == "qt" || (chosen.isEmpty() && !headless)) defaultDevice = makeQtAudioDevice();
    if (!defaultDevice) defaultDevice = std::make_shared<VirtualAudioDevice>();
    qCInfo(kxPlatformLog) << "audio device:" << defaultDevice->name();
    return defaultDevice;
}

// Passing null makes the next defaultAudioDevice() choose afresh; holders of the earlier device
// keep it.
void setDefaultAudioDevice(std::shared_ptr<AudioDevice> device) {
    std::lock_guard lock(defaultMutex);
    defaultDevice = std::move(device);
}

// A stream reaches its device through a plain pointer: whoever opens streams holds the device
// (the queues keep a shared pointer to it) until they are closed.
std::unique_ptr<AudioStream> VirtualAudioDevice::openOutput(const PcmFormat& format, Pull pull) {
    if (!format.isValid() || !pull) return nullptr;
    return std::make_unique<PacedStream>(
        periodBytes(format),
        [this, pull = std::move(pull)](char* data, qint64 length, double volume) {
            pull(data, length);
            // Done before recording, so played() shows the sound as it would be heard.
            applyVolume(data, length, volume);
            recordPlayed(data, length);
        });
}

std::unique_ptr<AudioStream> VirtualAudioDevice::openInput(const PcmFormat& format, Push push) {
    if (!format.isValid() || !push) return nullptr;
    return std::make_unique<PacedStream>(
        periodBytes(format),
        [this, format, push = std::move(push)](char* data, qint64 length, double) {
            makeInput(data, length, format);
            push(data, length);
        });
}

void VirtualAudioDevice::recordPlayed(const char* data, qint64 length) {
    std::lock_guard lock(mutex_);
    // Makes room by dropping the oldest bytes: with a limit of 1000, 900 stored and 200 new, 100
    // go. The drop is capped at what is stored, so a new block is kept whole even if it alone
    // exceeds the limit.
    const qint64 drop = std::min<qint64>(played_.size() + length - playedLimit_, played_.size());
    if (drop > 0) {
        played_.remove(0, static_cast<int>(drop));
        // Offsets move back with the bytes. A pull whose beginning was cut turns negative and is
        // removed, even if its tail is still stored.
        for (Played& p : pulls_) p.offset -= drop;
        pulls_.erase(std::remove_if(pulls_.begin(), pulls_.end(),
                                    [](const Played& p) { return p.offset < 0; }),
                     pulls_.end());
    }
    // Must precede the append, since the size before it is the new block's offset.
    pulls_.push_back({std::chrono::steady_clock::now(), played_.size(), length});
    played_.append(data, static_cast<int>(length));
}

void VirtualAudioDevice::makeInput(char* data, qint64 length, const PcmFormat& format) {
    std::lock_guard lock(mutex_);
    std::memset(data, 0, static_cast<size_t>(length));
    if (useSamples_) {
        const qint64 n = std::min<qint64>(length, samples_.size() - samplesOffset_);
        // Once the samples run out, the zeros written above remain, so the input goes on as
        // silence.
        if (n > 0) std::memcpy(data, samples_.constData() + samplesOffset_, static_cast<size_t>(n));
        samplesOffset_ += std::max<qint64>(n, 0);
        return;
    }
    const int frameBytes = format.bytesPerFrame();
    // Phase advance per frame: 440 Hz at 44100 frames a second gives about 0.0627 radians.
    const double step = 2.0 * M_PI * toneFrequency_ / format.sampleRate;
    for (qint64 frame = 0; (frame + 1) * frameBytes <= length; ++frame) {
        const auto sample =
            static_cast<int16_t>(std::lround(toneAmplitude_ * std::sin(tonePhase_)));
        for (int c = 0; c < format.channels; ++c)
            std::memcpy(data + frame * frameBytes + c * 2, &sample, 2);
        // The phase carries over into the next period, so the tone has no jump there; wrapping it
        // keeps the number small and precise.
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

// Takes effect at the next recorded block; nothing is trimmed here. A negative limit counts as 0,
// which keeps just the latest block.
void VirtualAudioDevice::setPlayedLimit(qint64 bytes) {
    std::lock_guard lock(mutex_);
    playedLimit_ = std::max<qint64>(bytes, 0);
}

void VirtualAudioDevice::setInputTone(double frequency, int amplitude) {
    std::lock_guard lock(mutex_);
    toneFrequency_ = frequency;
    toneAmplitude_ = std::clamp(amplitude, 0, 32767);
    tonePhase_ = 0.0;
    useSamples_ = false;
}

// Replays from the first byte and replaces the tone until setInputTone() is called.
void VirtualAudioDevice::setInputSamples(const QByteArray& pcm) {
    std::lock_guard lock(mutex_);
    samples_ = pcm;
    samplesOffset_ = 0;
    useSamples_ = true;
}

}  // namespace platform
