#pragma once
// The sound-wave Wi-Fi set-up's player: plays the Wi-Fi text to a listening camera through the
// audio player (16-bit, 8000 Hz, mono) in cycles: the packet signal four times, 1 s apart; 1 s
// later the multi-tone speaker's sound; then 9 s of pause; again, until 30 s have passed since
// the start or it is stopped. The sound is made on a queue of its own ("audioBufferQueue"), the
// countdown runs on the main thread; `finished` follows on the main thread once the playing has
// ended and the player is stopped.
//
// The sound carries the Wi-Fi password: it is never logged, and it is released when playing ends.
#include <QByteArray>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>

#include "video/audio_speaker.h"

class QTimer;

namespace platform {
class AudioDevice;
class SerialQueue;
}  // namespace platform

namespace kx::app {

struct KXSoundWaveTiming {
    std::chrono::milliseconds packetGap{1000};    // between the four packet signals
    std::chrono::milliseconds speakerLead{1000};  // before the speaker's sound
    std::chrono::milliseconds cyclePause{9000};   // after it
    std::chrono::seconds countdown{30};           // the whole playing
    std::chrono::milliseconds tick{1000};         // the countdown's timer
};

class KXSoundWaveSetup : public QObject {
    Q_OBJECT
public:
    static constexpr int kPacketPieceBytes = 800;
    static constexpr int kSpeakerPieceSamples = 800;
    static constexpr int kPacketRepeats = 4;
    static constexpr int kPrimeBytes = 1650;

    // Null device: the default output.
    explicit KXSoundWaveSetup(std::shared_ptr<platform::AudioDevice> device = nullptr,
                              KXSoundWaveTiming timing = {},
                              uint32_t speakerConfig = kSpeakerSetupConfig,
                              QObject* parent = nullptr);
    ~KXSoundWaveSetup() override;

    // False, and nothing played, for an empty text or one too long for either encoder.
    bool start(const QByteArray& wifiInfo);
    // Ends the playing (the queue lets go of the player at once).
    void stop();
    bool isRunning() const;
    // Pieces handed to the player so far (for tests).
    int piecesPlayed() const;

signals:
    void finished();

private:
    void remainTime();

    struct Shared;
    std::shared_ptr<platform::AudioDevice> device_;
    KXSoundWaveTiming timing_;
    uint32_t speakerConfig_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::SerialQueue> queue_;
    QTimer* countdown_ = nullptr;
    std::chrono::steady_clock::time_point startedAt_;
};

}  // namespace kx::app
