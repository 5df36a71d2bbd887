/*
 * Supplies audio streams driven by a timer and picks the device the rest of the program uses. A
 * paced stream owns a single period buffer and a thread that hands this buffer to a tick function
 * over and over. The headless device wraps a client's pull or push function in such a tick, so
 * sound flows at a steady rate without hardware. The default device is chosen on first request,
 * under a mutex, and then shared.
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

AudioTiming& audioTiming() {
    static AudioTiming timing;
    return timing;
}

namespace {

std::mutex defaultMutex;
std::shared_ptr<AudioDevice> defaultDevice;

// A paced stream: one period of sound per tick of a paced thread.
class PacedStream : public AudioStream {
public:
    // Fills or takes one period; gets the stream's volume.
    using Tick = std::function<void(char*, qint64, double)>;
    PacedStream(qint64 periodBytes, Tick tick)
        : period_(static_cast<int>(periodBytes), '\0'), tick_(std::move(tick)) {}
    // Ends the ticks before period_, tick_ and volume_, which they use, are destroyed.
    ~PacedStream() override { stop(); }

    bool start() override {
        thread_.start(
            audioTiming().virtualPeriod,
            [this] { tick_(period_.data(), period_.size(), volume_.load()); },
            audioTiming().paceClock);
        return true;
    }
    void stop() override { thread_.stop(); }
    bool isActive() const override { return thread_.isRunning(); }
    // Atomic because the tick reads the volume on the paced thread while a client may set it on
    // another.
    void setVolume(double volume) override { volume_ = std::clamp(volume, 0.0, 1.0); }

private:
    QByteArray period_;
    Tick tick_;
    std::atomic<double> volume_{1.0};
    PacedThread thread_;
};

}  // namespace

// Scales native-endian 16-bit samples in place: 1001 at volume 0.5 gives 500.5, rounded to 501.
// Samples are copied in and out with memcpy because `data` need not be aligned for int16_t. An odd
// last byte is left alone.
void applyVolume(char* data, qint64 length, double volume) {
    if (volume >= 1.0) return;
    for (qint64 i = 0; i + 1 < length; i += 2) {
        int16_t sample;
        std::memcpy(&sample, data + i, 2);
        sample = static_cast<int16_t>(std::lround(sample * volume));
        std::memcpy(data + i, &sample, 2);
    }
}

std::unique_ptr<AudioStream> makePacedStream(const PcmFormat& format, PacedTick tick) {
    if (!format.isValid() || !tick) return nullptr;
    // A virtual period shorter than one frame is raised to one frame, so the tick gets a buffer
    // that can hold sound.
    const qint64 period =
        std::max<qint64>(format.bytesFor(audioTiming().virtualPeriod), format.bytesPerFrame());
    return std::make_unique<PacedStream>(period, std::move(tick));
}

std::unique_ptr<AudioStream> HeadlessAudioDevice::openOutput(const PcmFormat& format, Pull pull) {
    if (!pull) return nullptr;
    return makePacedStream(format, [pull = std::move(pull)](char* data, qint64 length, double) {
        pull(data, length);
    });
}

std::unique_ptr<AudioStream> HeadlessAudioDevice::openInput(const PcmFormat& format, Push push) {
    if (!push) return nullptr;
    return makePacedStream(format, [push = std::move(push)](char* data, qint64 length, double) {
        // The same buffer comes back each tick, so it is cleared each time in case the client's
        // function left something in it.
        std::memset(data, 0, static_cast<size_t>(length));
        push(data, length);
    });
}

std::shared_ptr<AudioDevice> defaultAudioDevice() {
    std::lock_guard lock(defaultMutex);
    if (defaultDevice) return defaultDevice;
    // "qt" asks for the Qt device even on an offscreen platform, any other non-empty value gives
    // the headless one, and unset lets the platform name decide. If no Qt device can be made, the
    // headless one takes its place.
    const QByteArray chosen = qgetenv("KX_AUDIO_DEVICE");
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                          QGuiApplication::platformName().isEmpty();
    if (chosen == "qt" || (chosen.isEmpty() && !headless)) defaultDevice = makeQtAudioDevice();
    if (!defaultDevice) defaultDevice = std::make_shared<HeadlessAudioDevice>();
    qCInfo(kxPlatformLog) << "audio device:" << defaultDevice->name();
    return defaultDevice;
}

// Setting null makes the next defaultAudioDevice() call choose afresh. Queues already open hold
// their own reference and keep the old device.
void setDefaultAudioDevice(std::shared_ptr<AudioDevice> device) {
    std::lock_guard lock(defaultMutex);
    defaultDevice = std::move(device);
}

}  // namespace platform
