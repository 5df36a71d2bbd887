/*
 * Plays a Wi-Fi text as sound, over and over, until a countdown or stop() ends it. start() encodes
 * the text up front, then gives a queue the task that owns the player and loops through the FSK
 * packet and the speaker's sound, while a timer watches the time. Both sides hold a Shared block:
 * halt() clears its running flag and wakes a wait, and the task then stops the player itself and
 * has finished() emitted on the main thread.
 */
#include "video/sound_wave_setup.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dispatch.h"
#include "video/audio_fsk.h"
#include "video/audio_player.h"

namespace kx::app {

// What the sound's queue works with; it outlives the set-up object while the queue runs.
struct KXSoundWaveSetup::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> running{false};
    std::atomic<int> pieces{0};

    // Waits `duration` unless stopped first; false when stopped.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock guard(lock);
        // wait_for() returns the predicate's value, true once running is false, hence the
        // negation. A halt that came before the wait is seen at once, and a stray wake-up does not
        // cut the pause short.
        return !wake.wait_for(guard, duration, [this] { return !running.load(); });
    }
    void halt() {
        {
            // The flag changes under the lock; otherwise a waiter that had just found it true, but
            // was not yet asleep, would miss the notify and sleep its full time.
            std::lock_guard guard(lock);
            running = false;
        }
        wake.notify_all();
    }
};

namespace {

// Hands `bytes` to the player in pieces, each once fewer than 200 entries wait.
bool soundWaveFeed(KXAudioPlayer& player, const char* bytes, qint64 length, qint64 piece,
                   std::atomic<bool>& running, std::atomic<int>& pieces,
                   const std::function<bool()>& pauseStep) {
    // The last piece may be short: 10000 bytes in pieces of 4096 go out as 4096, 4096 and 1808.
    // The result is false once a stop came in, and the caller then leaves its loops.
    for (qint64 at = 0; at < length && running; at += piece) {
        while (running && player.waitingEntries() >= KXAudioPlayer::kMaxWaiting)
            if (!pauseStep()) return false;
        if (player.enqueueData(bytes + at, std::min(piece, length - at))) ++pieces;
    }
    return running;
}

}  // namespace

KXSoundWaveSetup::KXSoundWaveSetup(std::shared_ptr<platform::AudioDevice> device,
                                   KXSoundWaveTiming timing, uint32_t speakerConfig,
                                   QObject* parent)
    : QObject(parent),
      device_(std::move(device)),
      timing_(timing),
      speakerConfig_(speakerConfig),
      shared_(std::make_shared<Shared>()) {}

KXSoundWaveSetup::~KXSoundWaveSetup() {
    // The queue's thread ends the loop at once and stops the player on its own.
    shared_->halt();
}

bool KXSoundWaveSetup::isRunning() const {
    return shared_->running;
}

int KXSoundWaveSetup::piecesPlayed() const {
    return shared_->pieces;
}

bool KXSoundWaveSetup::start(const QByteArray& wifiInfo) {
    if (wifiInfo.isEmpty() || shared_->running) return false;
    auto speaker = std::make_shared<KXAudioSpeaker>(speakerConfig_);
    if (!speaker->setData(wifiInfo)) return false;
    // The steps that can refuse the text come before shared_ is replaced and the timer started, so
    // a refused start leaves the object as it was.
    const std::optional<int> needed = fskSamplesNeeded(int(wifiInfo.size()));
    if (!needed) return false;
    auto packet = std::make_shared<std::vector<int16_t>>(std::size_t(*needed));
    if (fskEncode(wifiInfo, *packet) != *needed) return false;

    // A fresh state: a loop still ending from an earlier stop keeps its own.
    shared_ = std::make_shared<Shared>();
    shared_->running = true;
    if (!queue_)
        queue_ = std::make_unique<platform::SerialQueue>(QStringLiteral("audioBufferQueue"));
    // The task holds the shared state itself: a set-up that goes away halts it and lets go.
    std::shared_ptr<Shared> raw = shared_;
    QPointer<KXSoundWaveSetup> self(this);
    const KXSoundWaveTiming timing = timing_;
    auto device = device_;
    queue_->async([raw, self, timing, device, speaker, packet] {
        KXAudioPlayer player(16, kFskSampleRate, 1, device);
        player.startWithEmptyDataSize(kPrimeBytes);
        const auto step = [&raw] { return raw->pause(std::chrono::milliseconds(1)); };
        const auto* packetBytes = reinterpret_cast<const char*>(packet->data());
        const qint64 packetLength = qint64(packet->size() * sizeof(int16_t));
        std::vector<int16_t> piece(kSpeakerPieceSamples);
        while (raw->running) {
            bool go = true;
            for (int repeat = 0; go && repeat < kPacketRepeats; ++repeat) {
                go = soundWaveFeed(player, packetBytes, packetLength, kPacketPieceBytes,
                                   raw->running, raw->pieces, step);
                // The gap stands between repeats only; after the last one speakerLead takes its
                // place.
                if (go && repeat + 1 < kPacketRepeats) go = raw->pause(timing.packetGap);
            }
            if (go) go = raw->pause(timing.speakerLead);
            while (go) {
                const int n = speaker->read(piece);
                if (n == 0) break;
                // A short last piece is filled up with silence: dropping it would cut the
                // end marker.
                std::fill(piece.begin() + n, piece.end(), int16_t(0));
                go = soundWaveFeed(player, reinterpret_cast<const char*>(piece.data()),
                                   qint64(piece.size()) * 2, qint64(piece.size()) * 2, raw->running,
                                   raw->pieces, step);
            }
            // Back to the beginning, so that the next cycle plays the speaker's sound again after
            // its packets.
            speaker->rewind();
            if (go) (void)raw->pause(timing.cyclePause);
        }
        player.stop();
        player.resetAudioData();
        // The object may be gone by now, so the check of self and the signal both run on the main
        // thread, after the player has stopped.
        platform::dispatchToMain(QCoreApplication::instance(), [self] {
            if (!self) return;
            if (self->countdown_) self->countdown_->stop();
            emit self->finished();
        });
    });
    startedAt_ = std::chrono::steady_clock::now();
    if (!countdown_) {
        countdown_ = new QTimer(this);
        connect(countdown_, &QTimer::timeout, this, &KXSoundWaveSetup::remainTime);
    }
    countdown_->start(int(timing_.tick.count()));
    return true;
}

void KXSoundWaveSetup::remainTime() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
    // The time is rounded before it is compared: with a countdown of 30, a tick at 30.4 s gives 30
    // and the sound goes on, while one at 30.5 s gives 31 and halts it. finished() follows from
    // the task, not from here.
    if (std::lround(seconds) > timing_.countdown.count()) {
        countdown_->stop();
        shared_->halt();
    }
}

void KXSoundWaveSetup::stop() {
    if (countdown_) countdown_->stop();
    shared_->halt();
}

}  // namespace kx::app
