/*
 * Records PCM to WAV files, plays CAF, MP3 and WAV sounds, and plays short system sounds by id.
 * Recorder and player each cycle three buffers through an audio queue: the queue's callback, on
 * the stream's thread, writes out or refills a buffer and enqueues it again. A mutex in each
 * object guards the byte counts shared between that thread and the caller. The system sounds keep
 * file bytes in a map and give each play its own AudioPlayer on the application's thread, which
 * deletes itself afterwards.
 */
#include "platform/audio_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/caf_file.h"
#include "platform/log.h"
#include "platform/mp3_file.h"
#include "platform/wav_file.h"

namespace platform {
namespace {

// Three buffers hold about 0.3 s of playback ahead at 0.1 s each, and about 0.06 s of recording at
// 0.02 s each.
constexpr int kQueueBuffers = 3;
constexpr double kRecordBufferSeconds = 0.02;
constexpr double kPlayBufferSeconds = 0.1;

// Level relative to 16-bit full scale: 32768 gives 0 dB and 16384 about -6 dB. Zero has no
// logarithm, so it takes the floor of -160.
float decibels(double level) {
    if (level <= 0) return -160.f;
    return std::max(-160.f, static_cast<float>(20.0 * std::log10(level / 32768.0)));
}

}  // namespace

AudioRecorder::AudioRecorder(const QString& path, const PcmFormat& format,
                             std::shared_ptr<AudioDevice> device)
    : path_(path), format_(format), device_(std::move(device)) {}

AudioRecorder::~AudioRecorder() {
    stop();
}

// Opens the file and the input ahead of record(); a second call while the file is open does
// nothing. An existing file at the path is emptied. On failure file_ stays null, so a later call
// tries again from the start.
bool AudioRecorder::prepareToRecord() {
    if (file_) return true;
    if (!format_.isValid()) {
        error_ = QStringLiteral("unsupported format");
        return false;
    }
    auto file = std::make_unique<QFile>(path_);
    // This header claims zero bytes of sound and holds the place; stop() writes the real length
    // over it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file->write(wavHeader(format_, 0)) != kWavHeaderBytes) {
        error_ = file->errorString();
        qCWarning(kxPlatformLog) << "recorder cannot write" << path_ << error_;
        return false;
    }
    queue_ = std::make_unique<AudioInputQueue>(
        format_,
        [this](AudioInputQueue& queue, AudioQueueBuffer& buffer, qint64, int byteCount) {
            captured(buffer, byteCount);
            if (queue.isRunning()) queue.enqueueBuffer(&buffer);
        },
        device_);
    if (!queue_->isValid()) {
        error_ = QStringLiteral("no audio input");
        queue_.reset();
        return false;
    }
    const int size = audioBufferSize(format_, kRecordBufferSeconds);
    for (int i = 0; i < kQueueBuffers; ++i) queue_->enqueueBuffer(queue_->allocateBuffer(size));
    // file_ is set last, under the lock, because captured() on the input thread takes a non-null
    // file_ to mean that recording is ready.
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    dataBytes_ = 0;
    return true;
}

bool AudioRecorder::record() {
    if (!prepareToRecord()) return false;
    return queue_->start();
}

void AudioRecorder::pause() {
    if (queue_) queue_->stop();
}

// Completes the file, and does nothing more once it is closed. The queue is stopped and destroyed
// before the lock is taken: captured() needs the same mutex, so waiting for the input thread with
// it held could deadlock, and the last buffers must be counted before the header is written.
void AudioRecorder::stop() {
    if (queue_) queue_->stop();
    queue_.reset();
    std::lock_guard lock(mutex_);
    if (!file_) return;
    // The RIFF size field has 32 bits and counts 36 header bytes besides the sound, so the length
    // is capped at 4294967259.
    const auto size = static_cast<quint32>(std::min<qint64>(dataBytes_, 0xFFFFFFFFLL - 36));
    if (!file_->seek(0) || file_->write(wavHeader(format_, size)) != kWavHeaderBytes)
        error_ = file_->errorString();
    file_->close();
    file_.reset();
}

bool AudioRecorder::isRecording() const {
    return queue_ && queue_->isRunning();
}

double AudioRecorder::currentTime() const {
    std::lock_guard lock(mutex_);
    // Counts sound written to the file, not time elapsed, so a pause adds nothing.
    return static_cast<double>(dataBytes_) / (format_.sampleRate * format_.bytesPerFrame());
}

QString AudioRecorder::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void AudioRecorder::setMeteringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    metering_ = enabled;
}

// Closes one metering window: turns what captured() has summed since the last call into decibels
// and starts again from zero. Samples 3000 and -4000 give a mean level of about 3536, or -19.3 dB,
// and a peak of 4000, or -18.3 dB. averagePower() and peakPower() return these results until the
// next call.
void AudioRecorder::updateMeters() {
    std::lock_guard lock(mutex_);
    if (!metering_) return;
    average_ = meteredSamples_ > 0 ? decibels(std::sqrt(sumSquares_ / meteredSamples_)) : -160.f;
    peakDb_ = decibels(peak_);
    sumSquares_ = 0;
    meteredSamples_ = 0;
    peak_ = 0;
}

// The samples of all channels are metered together, so `channel` is only checked for range and
// every valid one gets the same level.
float AudioRecorder::averagePower(int channel) const {
    std::lock_guard lock(mutex_);
    return channel >= 0 && channel < format_.channels && metering_ ? average_ : -160.f;
}

float AudioRecorder::peakPower(int channel) const {
    std::lock_guard lock(mutex_);
    return channel >= 0 && channel < format_.channels && metering_ ? peakDb_ : -160.f;
}

// On the input thread.
void AudioRecorder::captured(AudioQueueBuffer& buffer, int byteCount) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    // A short write keeps the reason for error() and leaves dataBytes_ unchanged, so the final
    // header counts only buffers written whole.
    if (file_->write(buffer.data.constData(), byteCount) != byteCount) {
        error_ = file_->errorString();
        return;
    }
    dataBytes_ += byteCount;
    if (!metering_) return;
    for (int i = 0; i + 1 < byteCount; i += 2) {
        int16_t sample;
        std::memcpy(&sample, buffer.data.constData() + i, 2);
        sumSquares_ += static_cast<double>(sample) * sample;
        // Widened to int first, since the magnitude of -32768 does not fit in 16 bits.
        peak_ = std::max(peak_, std::abs(static_cast<int>(sample)));
        ++meteredSamples_;
    }
}

AudioPlayer::AudioPlayer(std::shared_ptr<AudioDevice> device, QObject* parent)
    : QObject(parent), device_(std::move(device)) {}

AudioPlayer::~AudioPlayer() {
    // The queue calls refill(), which uses mutex_, pcm_ and the counters, so it goes while they
    // still exist.
    queue_.reset();
}

bool AudioPlayer::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) *error = file.errorString();
        return false;
    }
    return loadData(file.readAll(), error);
}

bool AudioPlayer::loadData(const QByteArray& bytes, QString* error) {
    QString why;
    // WAV is the fallback, so bytes of an unknown kind are reported with parseWav()'s reason.
    std::optional<WavSound> sound = looksLikeCaf(bytes)   ? parseCaf(bytes, &why)
                                    : looksLikeMp3(bytes) ? decodeMp3(bytes, &why)
                                                          : parseWav(bytes, &why);
    if (!sound) {
        if (error != nullptr) *error = why;
        emit decodeError(why);
        return false;
    }
    // The old queue goes before pcm_ is replaced, because refill() reads pcm_ on the stream's
    // thread. Bytes that fail to decode return earlier and leave the sound loaded before as it
    // was.
    queue_.reset();
    format_ = sound->format;
    pcm_ = sound->pcm;
    position_ = playedBytes_ = 0;
    outstanding_ = 0;
    playing_ = false;
    queue_ = std::make_unique<AudioOutputQueue>(
        format_, [this](AudioOutputQueue& q, AudioQueueBuffer& b) { refill(q, b); }, device_);
    if (!queue_->isValid()) {
        if (error != nullptr) *error = QStringLiteral("no audio output");
        queue_.reset();
        return false;
    }
    queue_->setVolume(volume_);
    // audioBufferSize() can return 0, for which allocateBuffer() would give null; two bytes is one
    // 16-bit sample.
    const int size = std::max(audioBufferSize(format_, kPlayBufferSeconds), 2);
    buffers_.clear();
    for (int i = 0; i < kQueueBuffers; ++i) buffers_.push_back(queue_->allocateBuffer(size));
    return true;
}

// Starts or resumes. With buffers still outstanding after a pause, the queue simply runs on from
// where it was. With none, the buffers are filled here first, from the beginning if the sound had
// reached its end. Returns false when nothing is loaded.
bool AudioPlayer::play() {
    if (!queue_) return false;
    bool fresh = false;
    {
        std::lock_guard lock(mutex_);
        if (playing_) return true;
        playing_ = true;
        if (outstanding_ == 0) {
            if (position_ >= pcm_.size()) position_ = playedBytes_ = 0;
            fresh = true;
        }
    }
    if (fresh) {
        for (AudioQueueBuffer* buffer : buffers_) {
            // Holding mutex_ while enqueueBuffer() takes the queue's own lock cannot deadlock with
            // refill(), because the queue releases its lock before calling back.
            std::lock_guard lock(mutex_);
            if (position_ >= pcm_.size()) break;
            const auto n =
                static_cast<int>(std::min<qint64>(buffer->capacity(), pcm_.size() - position_));
            std::memcpy(buffer->data.data(), pcm_.constData() + position_, static_cast<size_t>(n));
            buffer->byteSize = n;
            position_ += n;
            ++outstanding_;
            queue_->enqueueBuffer(buffer);
        }
        std::lock_guard lock(mutex_);
        if (outstanding_ == 0) {
            // Nothing to play: finished at once, as the phone's player reports it.
            playing_ = false;
            // Queued, so that the signal arrives after play() has returned.
            QMetaObject::invokeMethod(
                this, [this] { emit finished(true); }, Qt::QueuedConnection);
            return true;
        }
    }
    return queue_->start();
}

// The queue is stopped before playing_ is cleared: a refill() that finds playing_ false does not
// enqueue its buffer again, so the other order could take buffers out of the cycle. position_ and
// outstanding_ are kept for play() to resume.
void AudioPlayer::pause() {
    if (queue_) queue_->stop();
    std::lock_guard lock(mutex_);
    playing_ = false;
}

void AudioPlayer::stop() {
    if (queue_) queue_->dispose();
    std::lock_guard lock(mutex_);
    playing_ = false;
    position_ = playedBytes_ = 0;
    outstanding_ = 0;
}

bool AudioPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

double AudioPlayer::duration() const {
    return pcm_.isEmpty()
               ? 0.0
               : static_cast<double>(pcm_.size()) / (format_.sampleRate * format_.bytesPerFrame());
}

// playedBytes_ grows when a buffer comes back from the queue, so the time moves in steps of one
// buffer, about 0.1 s.
double AudioPlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(playedBytes_) / (format_.sampleRate * format_.bytesPerFrame());
}

// volume_ is kept as well, so that a queue made by a later loadData() gets it too.
void AudioPlayer::setVolume(double volume) {
    volume_ = std::clamp(volume, 0.0, 1.0);
    if (queue_) queue_->setVolume(volume_);
}

// Called on the stream's thread for each buffer played to its end. While sound is left, the buffer
// is filled and enqueued again. After that the buffers drain: outstanding_ falls from 3 to 2, 1
// and 0, and only the call that reaches 0 marks the sound as finished, so the signal comes after
// the last buffer has been played.
void AudioPlayer::refill(AudioOutputQueue& queue, AudioQueueBuffer& buffer) {
    bool done = false;
    bool refilled = false;
    {
        std::lock_guard lock(mutex_);
        playedBytes_ += buffer.byteSize;
        --outstanding_;
        if (playing_ && position_ < pcm_.size()) {
            const int n =
                static_cast<int>(std::min<qint64>(buffer.capacity(), pcm_.size() - position_));
            std::memcpy(buffer.data.data(), pcm_.constData() + position_, static_cast<size_t>(n));
            buffer.byteSize = n;
            position_ += n;
            ++outstanding_;
            refilled = true;
        } else if (playing_ && outstanding_ == 0) {
            playing_ = false;
            done = true;
        }
    }
    if (refilled) queue.enqueueBuffer(&buffer);
    // Passed to the player's own thread, since stopping the stream from within its own callback
    // would have it wait on itself. Qt drops the call if the player is destroyed first, and queue_
    // may have been reset meanwhile.
    if (done)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (queue_) queue_->stop();
                emit finished(true);
            },
            Qt::QueuedConnection);
}

namespace systemSounds {
namespace {
// Guards the sound map, the event list and nextId, but not `playing`.
std::mutex soundsMutex;
struct Sound {
    QString path;
    QByteArray bytes;
};
std::map<SoundId, Sound>& sounds() {
    static std::map<SoundId, Sound> map;
    return map;
}
QList<Event>& events() {
    static QList<Event> list;
    return list;
}
// Ids count up and are not reused after dispose(), so an old id cannot reach a newer sound.
SoundId nextId = 0x1000;
// Sounds playing now (GUI thread only).
int playing = 0;

// On the GUI thread: a player of its own for each play, gone when the sound has been played
// (or, should the output never say so, once the sound's length and a margin have passed).
void playNow(const QString& path, const QByteArray& bytes) {
    if (playing >= systemSoundTiming().mostAtOnce) {
        qCInfo(kxPlatformLog) << "system sound skipped, too many playing:" << path;
        return;
    }
    auto* player = new AudioPlayer(nullptr, QCoreApplication::instance());
    QString why;
    if (!player->loadData(bytes, &why)) {
        qCWarning(kxPlatformLog) << "system sound cannot play" << path << why;
        delete player;
        return;
    }
    ++playing;
    // Counted down on destruction, so every way a player can end, by its signal, the timer or a
    // failed start, gives its place back once.
    QObject::connect(player, &QObject::destroyed, [] { --playing; });
    QObject::connect(player, &AudioPlayer::finished, player, &QObject::deleteLater);
    const auto length = std::chrono::milliseconds(qint64(player->duration() * 1000));
    // A sound of 1.5 s is deleted 1500 ms plus the margin after this point at the latest. The
    // timer is tied to the player and lapses if it is already gone.
    QTimer::singleShot(length + systemSoundTiming().margin, player, &QObject::deleteLater);
    if (!player->play()) player->deleteLater();
}
}  // namespace

SystemSoundTiming& systemSoundTiming() {
    static SystemSoundTiming timing;
    return timing;
}

// Returns 0 when the sound cannot be taken. The bytes are read here, so playing later does not
// need the file.
SoundId create(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return 0;
    // The phone's system sounds are short; a file far larger is not one.
    if (file.size() > kMaxSoundFileBytes) {
        qCWarning(kxPlatformLog) << "system sound too large:" << path;
        return 0;
    }
    const QByteArray bytes = file.readAll();
    std::lock_guard lock(soundsMutex);
    const SoundId id = nextId++;
    sounds()[id] = Sound{path, bytes};
    return id;
}

// A play under way goes on, as it works from its own copy; an unknown id is ignored.
void dispose(SoundId id) {
    std::lock_guard lock(soundsMutex);
    sounds().erase(id);
}

// Copies the sound out under the lock and starts it after release. The event is recorded before
// playback is tried, so played() also lists sounds that were then skipped or failed to load. An
// unknown id leaves no event.
void play(SoundId id) {
    if (id == kVibrate) return vibrate();
    Sound sound;
    {
        std::lock_guard lock(soundsMutex);
        auto it = sounds().find(id);
        if (it == sounds().end()) return;
        sound = it->second;
        qCInfo(kxPlatformLog) << "system sound" << sound.path;
        events().append({id, sound.path});
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;  // no event loop to play on
    // AudioPlayer objects and `playing` belong to the application's thread, so other threads post
    // the call with a copy of the sound.
    if (QThread::currentThread() == app->thread())
        playNow(sound.path, sound.bytes);
    else
        QMetaObject::invokeMethod(
            app, [sound] { playNow(sound.path, sound.bytes); }, Qt::QueuedConnection);
}

// Only logs and records the event, with an empty path.
void vibrate() {
    std::lock_guard lock(soundsMutex);
    qCInfo(kxPlatformLog) << "vibration";
    events().append({kVibrate, {}});
}

QList<Event> played() {
    std::lock_guard lock(soundsMutex);
    return events();
}

void clearPlayed() {
    std::lock_guard lock(soundsMutex);
    events().clear();
}

// Reads the count without a lock, so it is for the GUI thread.
int playingCount() {
    return playing;
}

}  // namespace systemSounds

}  // namespace platform
