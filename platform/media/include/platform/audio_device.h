#pragma once
// The phone's audio hardware in its desktop form. An `AudioDevice` opens output streams that pull
// PCM and input streams that push it, each on a thread of the stream's own (the audio queues'
// callbacks run there, as the phone's do). Two devices stand behind it: Qt Multimedia's default
// output and input on a real machine, and a headless device that plays into nothing and records
// silence at a steady pace where there is no sound or display.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Linear PCM, signed, packed, interleaved; one frame per packet.
struct PcmFormat {
    int sampleRate = 8000;
    int channels = 1;
    int bitsPerChannel = 16;

    int bytesPerFrame() const { return channels * bitsPerChannel / 8; }
    bool isValid() const {
        return sampleRate > 0 && sampleRate <= 192000 && channels > 0 && channels <= 8 &&
               bitsPerChannel == 16;
    }
    // Bytes that `duration` of sound takes, whole frames.
    qint64 bytesFor(std::chrono::milliseconds duration) const {
        return static_cast<qint64>(sampleRate) * duration.count() / 1000 * bytesPerFrame();
    }
    bool operator==(const PcmFormat& o) const {
        return sampleRate == o.sampleRate && channels == o.channels &&
               bitsPerChannel == o.bitsPerChannel;
    }
};

// A started or stopped stream of one device. Stopping is at once (what is in flight is
// dropped) and, from any thread but the stream's own, waits until no callback runs.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // 0.0 to 1.0 (output only).
    virtual void setVolume(double volume) = 0;
};

class AudioDevice {
public:
    // Fills exactly `length` bytes (silence where it has nothing).
    using Pull = std::function<void(char* data, qint64 length)>;
    // Takes `length` captured bytes.
    using Push = std::function<void(const char* data, qint64 length)>;

    virtual ~AudioDevice() = default;
    virtual QString name() const = 0;
    virtual std::unique_ptr<AudioStream> openOutput(const PcmFormat& format, Pull pull) = 0;
    virtual std::unique_ptr<AudioStream> openInput(const PcmFormat& format, Push push) = 0;
};

// The device every queue, recorder and player uses unless given one. The first call chooses:
// "KX_AUDIO_DEVICE" = "headless" or "qt"; otherwise Qt's when the machine has a default output
// and a display, the headless device when not.
std::shared_ptr<AudioDevice> defaultAudioDevice();
// Tests and the shell replace it (null: choose again on the next call).
void setDefaultAudioDevice(std::shared_ptr<AudioDevice> device);

// Qt Multimedia's default output and input; null when the machine has no output device.
std::shared_ptr<AudioDevice> makeQtAudioDevice();

// The clock paced streams keep their pace by: it reads the time and waits until a tick is due.
// The steady clock unless a test gives one whose time moves only by the waits it is asked for,
// so that the pace shows in the times the ticks came at however fast or slow the machine runs.
class PaceClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~PaceClock() = default;
    virtual time_point now() = 0;
    // Waits, with `lock` held on entry and on return, until `due` or until `woken` holds
    // (`wake` is notified whenever it may have changed).
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           time_point due, const std::function<bool()>& woken) = 0;
};

struct AudioTiming {
    // How often a paced stream (the headless device's, a stand-in's) pulls or pushes one period.
    std::chrono::milliseconds virtualPeriod{20};
    // The clock a paced stream started from now on keeps its pace by; null: the steady clock.
    std::shared_ptr<PaceClock> paceClock;
};
AudioTiming& audioTiming();

// A stream that moves one period of sound (`audioTiming().virtualPeriod`, at least one frame)
// per tick of a thread of its own, at a steady pace: `tick` fills (output) or takes (input) the
// period and gets the stream's volume. The headless device's streams, and those of stand-ins.
using PacedTick = std::function<void(char* data, qint64 length, double volume)>;
std::unique_ptr<AudioStream> makePacedStream(const PcmFormat& format, PacedTick tick);

// Scales 16-bit samples by `volume` (0.0 to 1.0) in place.
void applyVolume(char* data, qint64 length, double volume);

// The device of a machine without sound or display: output is pulled at a steady pace and
// dropped, input is silence at the same pace, so queues, recorders and players run as they do
// with sound.
class HeadlessAudioDevice : public AudioDevice {
public:
    QString name() const override { return QStringLiteral("headless"); }
    std::unique_ptr<AudioStream> openOutput(const PcmFormat& format, Pull pull) override;
    std::unique_ptr<AudioStream> openInput(const PcmFormat& format, Push push) override;
};

}  // namespace platform
