#pragma once
// The phone's file recorder and file player. The recorder captures the microphone into a WAV
// file (8 kHz mono 16-bit unless told) and meters what it hears; the player plays a WAV file or
// its bytes (16-bit PCM WAV, or MP3 decoded whole) and says when it finished or could not decode.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_device.h"
#include "platform/audio_queue.h"

class QFile;

namespace platform {

class AudioRecorder {
public:
    explicit AudioRecorder(const QString& path, const PcmFormat& format = {},
                           std::shared_ptr<AudioDevice> device = nullptr);
    // Stops, which completes the file.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Creates the file (replacing one there); false when it cannot be written.
    bool prepareToRecord();
    bool record();
    // Keeps the file open; `record` goes on at its end.
    void pause();
    // Completes the header and closes the file.
    void stop();
    bool isRecording() const;
    // Seconds recorded.
    double currentTime() const;
    QString error() const;

    void setMeteringEnabled(bool enabled);
    // Takes the levels of what was captured since the last update.
    void updateMeters();
    // Decibels relative to full scale, -160 (silence) to 0.
    float averagePower(int channel = 0) const;
    float peakPower(int channel = 0) const;

private:
    void captured(AudioQueueBuffer& buffer, int byteCount);

    QString path_;
    PcmFormat format_;
    std::shared_ptr<AudioDevice> device_;
    std::unique_ptr<AudioInputQueue> queue_;
    std::unique_ptr<QFile> file_;
    mutable std::mutex mutex_;
    qint64 dataBytes_ = 0;
    bool metering_ = false;
    double sumSquares_ = 0;
    qint64 meteredSamples_ = 0;
    int peak_ = 0;
    float average_ = -160.f;
    float peakDb_ = -160.f;
    QString error_;
};

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    explicit AudioPlayer(std::shared_ptr<AudioDevice> device = nullptr, QObject* parent = nullptr);
    ~AudioPlayer() override;

    // False, with the reason in `error`, for a file that cannot be read or decoded.
    bool load(const QString& path, QString* error = nullptr);
    bool loadData(const QByteArray& bytes, QString* error = nullptr);

    bool play();
    void pause();
    // Back to the start.
    void stop();
    bool isPlaying() const;
    double duration() const;
    double currentTime() const;
    void setVolume(double volume);

signals:
    // On the main thread, after the last sound was played (true) or when playing broke off.
    void finished(bool successfully);
    void decodeError(const QString& reason);

private:
    void refill(AudioOutputQueue& queue, AudioQueueBuffer& buffer);

    std::shared_ptr<AudioDevice> device_;
    std::unique_ptr<AudioOutputQueue> queue_;
    std::vector<AudioQueueBuffer*> buffers_;  // the queue's
    PcmFormat format_;
    QByteArray pcm_;
    mutable std::mutex mutex_;
    qint64 position_ = 0;  // bytes handed to the queue
    qint64 playedBytes_ = 0;
    int outstanding_ = 0;  // buffers queued and not yet played
    bool playing_ = false;
    double volume_ = 1.0;
};

// System sounds and vibration: short sounds by id. A sound (WAV, CAF or MP3) plays through the
// default audio device (Qt Multimedia's output on a machine with sound, the one a test or the
// shell sets otherwise), each play with a player of its own on the GUI thread, so sounds overlap
// as the phone's do; a play from another thread is handed to the GUI thread. The desktop does
// not shake: vibration is only logged. Every play and vibration is also recorded (`played`) for
// the shell and tests to read.
namespace systemSounds {
using SoundId = quint32;
inline constexpr SoundId kVibrate = 0x00000FFF;
// Larger files are no system sounds (the phone refuses sounds over 30 s).
inline constexpr qint64 kMaxSoundFileBytes = 8 * 1024 * 1024;

struct SystemSoundTiming {
    // A player is let go this long after its sound's length even when the output never said it
    // finished.
    std::chrono::milliseconds margin{2000};
    // Sounds playing at once; a further play is skipped (and still recorded).
    int mostAtOnce = 8;
};
// The process's timing (tests set it and put it back).
SystemSoundTiming& systemSoundTiming();

// Reads the file; 0 when it cannot be read or is too large.
SoundId create(const QString& path);
void dispose(SoundId id);
// Plays from the bytes read by `create`: a disposed id afterwards does not cut the sound short.
void play(SoundId id);
void vibrate();

struct Event {
    SoundId id;
    QString path;  // empty for vibration
};
QList<Event> played();
void clearPlayed();
// Sounds playing now (read on the GUI thread).
int playingCount();
}  // namespace systemSounds

}  // namespace platform
