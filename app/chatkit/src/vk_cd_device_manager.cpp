/*
 * Runs voice messages end to end: it records WAV and converts it to AMR for the caller, and
 * converts AMR back to a WAV file beside it for playing. Recording and playing go through
 * recorder_ and player_, while the shared audio session is switched to record or playback
 * beforehand and back to ambient afterwards. Conversions for these run on a background thread and
 * answer on the main thread, where weak pointers, and for playing a ticket, discard answers nobody
 * waits for. Proximity, microphone level and alert sounds are handled alongside.
 */
#include "chatkit/vk_cd_device_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "chatkit/chatkit_log.h"
#include "chatkit/vk_voice_converter.h"
#include "platform/app_folders.h"
#include "platform/audio_session.h"
#include "platform/bundle.h"
#include "platform/date_formatter.h"

// The kit's compiled resources live in a static library: naming their registration here keeps
// them in every program that makes a voice manager.
static void registerChatkitBundle() {
    // The macro declares a function and so has to be expanded outside any namespace, hence this
    // helper ahead of kx::app.
    Q_INIT_RESOURCE(chatkit_bundle);
}

namespace kx::app {

namespace {

platform::AudioSession::Category categoryFor(qint64 kind) {
    switch (kind) {
        case VKCDDeviceManager::record:
            return platform::AudioSession::Category::record;
        case VKCDDeviceManager::playback:
            return platform::AudioSession::Category::playback;
        default:
            return platform::AudioSession::Category::ambient;
    }
}

QString categoryName(qint64 kind) {
    switch (kind) {
        case VKCDDeviceManager::record:
            return QStringLiteral("record");
        case VKCDDeviceManager::playback:
            return QStringLiteral("playback");
        default:
            return QStringLiteral("ambient");
    }
}

}  // namespace

// Members are initialised in declaration order, so options_ must be declared ahead of recorder_,
// player_ and hasSensor_, which read from it.
VKCDDeviceManager::VKCDDeviceManager(VKCDDeviceManagerOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      recorder_(options_.audioDevice, this),
      player_(options_.audioDevice, this),
      hasSensor_(options_.hasProximitySensor) {
    registerChatkitBundle();
    if (options_.homeFolder.isEmpty()) options_.homeFolder = platform::appHomeFolder();
}

VKCDDeviceManager::~VKCDDeviceManager() {
    shortStop_.cancel();
}

double VKCDDeviceManager::recordMinDuration() const {
    return std::chrono::duration<double>(options_.timing.recordMinDuration).count();
}

QString VKCDDeviceManager::chatBufferFolder() const {
    return options_.homeFolder + QStringLiteral("/Library/appdata/chatbuffer");
}

void VKCDDeviceManager::asyncStartRecordingWithFileName(const QString& fileName,
                                                        StartCompletion completion) {
    if (isRecording()) {
        if (completion) completion(VKVoiceError::recordStopping());
        return;
    }
    // A name that is a path of its own would leave the chat buffer.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) ||
        fileName == QLatin1String("..")) {
        if (completion) completion(VKVoiceError::notFound());
        return;
    }
    setupAudioSessionCategory(record, true);
    // Taken before the recorder is prepared; the stop measures the duration from here.
    recorderStartDate_ = platform::now();
    const QString folder = chatBufferFolder();
    QDir().mkpath(folder);
    recorder_.asyncStartRecordingWithPreparePath(folder + QLatin1Char('/') + fileName, completion);
}

void VKCDDeviceManager::asyncStopRecordingWithCompletion(StopCompletion completion) {
    if (!isRecording()) {
        if (completion) completion(QString(), 0, VKVoiceError::recordNotBegun());
        return;
    }
    recorderEndDate_ = platform::now();
    const double duration =
        static_cast<double>(recorderStartDate_.msecsTo(recorderEndDate_)) / 1000.0;
    // The caller hears at once that the recording was too short, while the recorder itself is
    // stopped later. shortStop_ holds that delayed stop so that a cancel or the destructor can
    // call it off.
    if (duration < recordMinDuration()) {
        if (completion) completion(QString(), 0, VKVoiceError::recordTooShort());
        // The recorder runs on for the minimum duration; what it wrote is not kept.
        shortStop_ = platform::callAfter(options_.timing.recordMinDuration, this, [this] {
            recorder_.asyncStopRecordingWithCompletion([this](const QString& wav) {
                if (!wav.isNull()) QFile::remove(wav);
                setupAudioSessionCategory(ambient, false);
            });
        });
        return;
    }
    shortStop_.cancel();
    // A voice message is no longer than the longest recording: what runs past it is left out.
    const qint64 seconds = std::min<qint64>(static_cast<qint64>(std::trunc(duration)),
                                            options_.limits.maxVoiceSeconds);
    // Capturing this directly works because recorder_ is a member and drops its completion when
    // destroyed.
    recorder_.asyncStopRecordingWithCompletion([this, completion, seconds](const QString& wav) {
        if (wav.isNull()) {
            setupAudioSessionCategory(ambient, false);
            if (completion) completion(QString(), 0, VKVoiceError::recorderFailed());
            return;
        }
        // The conversion runs off the main thread; its answer comes back here.
        QPointer<VKCDDeviceManager> self(this);
        // AMR holds 50 frames a second, 20 ms each, so a limit of 60 seconds would give 3000
        // frames.
        const quint32 maxFrames = static_cast<quint32>(options_.limits.maxVoiceSeconds) * 50;
        platform::dispatchToGlobal([self, completion, seconds, wav, maxFrames] {
            const QString amr = pathWithExtension(wav, QStringLiteral("amr"));
            const bool converted =
                VKVoiceConverter::wavToAmr(wav, amr, maxFrames) == 0 && QFile::exists(amr);
            // The WAV goes whether or not the conversion worked; a partly written AMR goes too, so
            // a failure leaves no file behind.
            QFile::remove(wav);
            if (!converted) QFile::remove(amr);
            platform::dispatchToMain(
                QCoreApplication::instance(), [self, completion, seconds, amr, converted] {
                    if (!self) return;
                    self->setupAudioSessionCategory(ambient, false);
                    if (!completion) return;
                    if (converted)
                        completion(amr, seconds, std::nullopt);
                    else
                        completion(QString(), 0, VKVoiceError::recordConversionFailed());
                });
        });
    });
}

void VKCDDeviceManager::cancelCurrentRecording() {
    shortStop_.cancel();
    recorder_.cancelCurrentRecording();
}

bool VKCDDeviceManager::isRecording() const {
    return recorder_.isRecording();
}

// If something is already playing, only the sound is stopped and the session stays as it is, since
// it was set up for playback before. The replaced completion is not called.
void VKCDDeviceManager::asyncPlayingWithPath(const QString& path, PlayCompletion completion) {
    if (isPlaying())
        stopCurrent();
    else
        setupAudioSessionCategory(playback, true);

    // The twin serves as a cache: "x.amr" is converted once to "x.wav" and later plays use that
    // file directly. A path that already ends in .wav is its own twin.
    const QString twin = pathWithExtension(path, QStringLiteral("wav"));
    if (QFile::exists(twin)) {
        startPlayer(twin, std::move(completion));
        return;
    }
    // A received file is outside input: one past the bound is not converted at all, and the
    // conversion stops at the longest sound a voice message may hold.
    const QFileInfo source(path);
    if (!source.isFile() || source.size() > options_.limits.maxVoiceFileBytes) {
        if (source.isFile()) qCWarning(kxChatkitLog) << "voice file too large to play:" << path;
        if (completion) completion(VKVoiceError::playConversionFailed());
        return;
    }
    // The conversion runs off the main thread into a file of its own, renamed to the twin when
    // whole; a later play or a stop meanwhile drops its answer.
    const quint64 ticket = ++playTicket_;
    converting_ = true;
    const quint32 maxFrames = static_cast<quint32>(options_.limits.maxVoiceSeconds) * 50;
    QPointer<VKCDDeviceManager> self(this);
    // The worker only carries self along; it is looked at on the main thread, where the manager
    // lives.
    platform::dispatchToGlobal([self, path, twin, maxFrames, ticket, completion] {
        // The ticket in the name keeps two conversions of the same sound, started one after the
        // other by this manager, from writing to one file.
        const QString part = twin + QStringLiteral(".part%1").arg(ticket);
        bool converted = VKVoiceConverter::amrToWav(path, part, maxFrames) == 0;
        // QFile::rename does not overwrite. If the twin has appeared meanwhile, from another
        // conversion of the same sound, that file is used and this one counts as converted.
        if (converted && !QFile::rename(part, twin)) converted = QFile::exists(twin);
        // After a successful rename there is nothing left to remove; otherwise this clears the
        // partial file.
        QFile::remove(part);
        platform::dispatchToMain(QCoreApplication::instance(),
                                 [self, twin, ticket, converted, completion] {
                                     // A stale ticket ends here without calling the completion,
                                     // though the finished twin stays on disk for the next play.
                                     if (!self || self->playTicket_ != ticket) return;
                                     self->converting_ = false;
                                     if (!converted) {
                                         if (completion)
                                             completion(VKVoiceError::playConversionFailed());
                                         return;
                                     }
                                     self->startPlayer(twin, completion);
                                 });
    });
}

// The session returns to ambient before the completion runs. The other way round, a completion
// that starts the next sound would have its playback category taken away again.
void VKCDDeviceManager::startPlayer(const QString& wav, PlayCompletion completion) {
    QPointer<VKCDDeviceManager> self(this);
    player_.asyncPlayingWithPath(wav, [self, completion](VKVoiceResult result) {
        if (self) self->setupAudioSessionCategory(ambient, false);
        if (completion) completion(result);
    });
}

// Raising the ticket makes a running conversion's answer stale; the conversion itself is not
// interrupted. Neither a pending conversion nor a playing sound gets its completion called.
void VKCDDeviceManager::stopCurrent() {
    ++playTicket_;
    converting_ = false;
    player_.stopCurrentPlaying();
}

void VKCDDeviceManager::stopPlaying() {
    stopPlayingWithChangeCategory(true);
}

// Passing false leaves the session's category and activity untouched, for a caller that goes on
// using it.
void VKCDDeviceManager::stopPlayingWithChangeCategory(bool change) {
    stopCurrent();
    if (change) setupAudioSessionCategory(ambient, false);
}

// A conversion under way counts as playing, although no sound is heard yet.
bool VKCDDeviceManager::isPlaying() const {
    return converting_ || player_.isPlaying();
}

// Calls the session only for what differs from the last known state, the category ahead of the
// activation.
VKVoiceResult VKCDDeviceManager::setupAudioSessionCategory(qint64 kind, bool isActive) {
    auto& session = platform::AudioSession::shared();
    const bool activityChanged = isActive != currActive_;
    if (activityChanged) currActive_ = isActive;
    const QString name = categoryName(kind);
    if (name != currCategory_) session.setCategory(categoryFor(kind));
    // Returning here leaves currCategory_ unchanged, so a category that was new in this call is
    // set again next time.
    if (activityChanged && !session.setActive(isActive)) return VKVoiceError::playerFailed();
    currCategory_ = name;
    return std::nullopt;
}

// Converts on the calling thread, with the same file size and length bounds as playing.
bool VKCDDeviceManager::convertAMRtoWAV(const QString& amrPath, const QString& wavPath) {
    const QFileInfo source(amrPath);
    if (!source.isFile() || source.size() > options_.limits.maxVoiceFileBytes) return false;
    const quint32 maxFrames = static_cast<quint32>(options_.limits.maxVoiceSeconds) * 50;
    return VKVoiceConverter::amrToWav(amrPath, wavPath, maxFrames) == 0 && QFile::exists(wavPath);
}

// Unlike the conversion after a recording, this one passes no frame limit.
bool VKCDDeviceManager::convertWAVtoAMR(const QString& wavPath, const QString& amrPath) {
    if (!QFile::exists(wavPath)) return false;
    return VKVoiceConverter::wavToAmr(wavPath, amrPath) == 0 && QFile::exists(amrPath);
}

bool VKCDDeviceManager::enableProximitySensor() {
    if (!hasSensor_) return false;
    monitoring_ = true;
    return true;
}

// Also forgets the last reading, so that closeToUser_ does not stay true once readings are
// ignored.
bool VKCDDeviceManager::disableProximitySensor() {
    if (!hasSensor_) return false;
    monitoring_ = false;
    closeToUser_ = false;
    return true;
}

void VKCDDeviceManager::proximityStateDidChange(bool close) {
    if (!hasSensor_ || !monitoring_) return;
    closeToUser_ = close;
    if (delegate_) delegate_->proximitySensorChanged(close);
}

// Returns the flag as it stands when the request returns. An answer that comes later is seen by
// the next call.
bool VKCDDeviceManager::emCheckMicrophoneAvailability() {
    QPointer<VKCDDeviceManager> self(this);
    platform::AudioSession::shared().requestRecordPermission([self](bool granted) {
        if (self) self->microphoneAllowed_ = granted;
    });
    return microphoneAllowed_;
}

double VKCDDeviceManager::emPeekRecorderVoiceMeter() {
    platform::AudioRecorder* recorder = recorder_.recorder();
    if (!recorder || !recorder->isRecording()) return 0;
    recorder->updateMeters();
    // Turns decibels into a linear amplitude: 0 dB gives 1, -20 dB gives 0.1. Without a running
    // recorder the result is 0.
    return std::pow(10.0, 0.05 * static_cast<double>(recorder->peakPower(0)));
}

// The returned id only tells that a sound was played, since it is already disposed of; 0 means
// that the bundle was missing or the sound could not be created.
platform::systemSounds::SoundId VKCDDeviceManager::playNewMessageSound() {
    // A bundle inside the app's bundle is a folder, which the lookup of resources skips.
    const auto bundle = platform::Bundle::withPath(platform::Bundle::mainBundle().bundlePath() +
                                                   QStringLiteral("/Veskora.bundle"));
    if (!bundle) return 0;
    const QString sound = bundle->pathForResource(QStringLiteral("in"), QStringLiteral("caf"));
    const auto id = platform::systemSounds::create(sound);
    if (id == 0) return 0;
    platform::systemSounds::play(id);
    // The desktop's system sounds play at once: the sound is done with.
    platform::systemSounds::dispose(id);
    return id;
}

void VKCDDeviceManager::playVibration() {
    platform::systemSounds::vibrate();
}

}  // namespace kx::app
