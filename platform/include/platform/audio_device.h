#pragma once
// The phone's audio hardware in its desktop form. An `AudioDevice` opens output streams that pull
// PCM and input streams that push it, each on a thread of the stream's own (the audio queues'
// callbacks run there, as the phone's do). Two devices stand behind it: Qt Multimedia's default
// output and input on a real machine, and a virtual device that plays at a steady pace, records
// what it played and feeds a tone or a test's samples as input, for tests and the headless job.
#include <QByteArray>
#include <QString>
#include <chrono>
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
// "KX_AUDIO_DEVICE" = "virtual" or "qt"; otherwise Qt's when the machine has a default output
// and a display, the virtual device when not.
std::shared_ptr<AudioDevice> defaultAudioDevice();
// Tests and the shell replace it (null: choose again on the next call).
void setDefaultAudioDevice(std::shared_ptr<AudioDevice> device);

// Qt Multimedia's default output and input; null when the machine has no output device.
std::shared_ptr<AudioDevice> makeQtAudioDevice();

struct AudioTiming {
    // How often the virtual device pulls or pushes one period of sound.
    std::chrono::milliseconds virtualPeriod{20};
};
AudioTiming& audioTiming();

class VirtualAudioDevice : public AudioDevice {
public:
    struct Played {
        std::chrono::steady_clock::time_point at;
        qint64 offset;  // into played()
        qint64 length;
    };

    VirtualAudioDevice() = default;
    QString name() const override { return QStringLiteral("virtual"); }
    std::unique_ptr<AudioStream> openOutput(const PcmFormat& format, Pull pull) override;
    std::unique_ptr<AudioStream> openInput(const PcmFormat& format, Push push) override;

    // Everything the output streams played, silence included, after the stream's volume.
    QByteArray played() const;
    // One entry per period pulled.
    std::vector<Played> pulls() const;
    void clearPlayed();
    // What is kept of the played sound; the oldest bytes go first (ten minutes of 8 kHz mono
    // unless set).
    void setPlayedLimit(qint64 bytes);

    // Input: a sine tone (amplitude 0..32767), or the given samples once and then silence.
    void setInputTone(double frequency, int amplitude);
    void setInputSamples(const QByteArray& pcm);

private:
    void recordPlayed(const char* data, qint64 length);
    void makeInput(char* data, qint64 length, const PcmFormat& format);

    mutable std::mutex mutex_;
    QByteArray played_;
    std::vector<Played> pulls_;
    qint64 playedLimit_ = 8000 * 2 * 600;
    double toneFrequency_ = 440.0;
    int toneAmplitude_ = 8000;
    double tonePhase_ = 0.0;
    QByteArray samples_;
    qint64 samplesOffset_ = 0;
    bool useSamples_ = false;
};

}  // namespace platform
