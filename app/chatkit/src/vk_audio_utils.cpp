/*
 * Records sound to a WAV file and plays sound files, one recording and one playback at a time per
 * object. Starting either one first drops what was running, and the dropped completion is never
 * called. Stopping a recorder happens on a background thread, and its answer returns to the main
 * thread, where a generation number and the recorder pointer tell whether it still belongs to the
 * current recording. Playback reports its end, normal or failed, through end().
 */
#include "chatkit/vk_audio_utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "chatkit/chatkit_log.h"
#include "chatkit/vesk_strings.h"
#include "platform/audio_file.h"
#include "platform/date_formatter.h"
#include "platform/dispatch.h"

namespace kx::app {

QString VKVoiceError::domain() const {
    return veskLocalizedString(key);
}

// A dot counts as an extension only after at least one character of the file name. "a/b.amr"
// becomes "a/b.wav", "a.b/c" becomes "a.b/c.wav", and "a/.amr" becomes "a/.amr.wav".
QString pathWithExtension(const QString& path, const QString& extension) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash + 1 ? path.left(dot) : path;
    return stem + QLatin1Char('.') + extension;
}

VKAudioRecorderUtil::VKAudioRecorderUtil(std::shared_ptr<platform::AudioDevice> device,
                                         QObject* parent)
    : QObject(parent), device_(std::move(device)) {}

VKAudioRecorderUtil::~VKAudioRecorderUtil() {
    // A recording still present when its owner goes is not kept.
    cancelCurrentRecording();
}

// The completion runs before this returns, with an error or with nullopt once recording has begun.
// The path's extension is replaced by wav.
void VKAudioRecorderUtil::asyncStartRecordingWithPreparePath(
    const QString& path, const std::function<void(VKVoiceResult)>& completion) {
    cancelCurrentRecording();
    const QString target = pathWithExtension(path, QStringLiteral("wav"));
    auto recorder =
        std::make_shared<platform::AudioRecorder>(target, platform::PcmFormat{}, device_);
    // The comma expression turns metering on between preparing and recording, and its value is
    // that of record() alone.
    if (!recorder->prepareToRecord() || !(recorder->setMeteringEnabled(true), recorder->record())) {
        qCWarning(kxChatkitLog) << "recorder:" << recorder->error();
        recorder.reset();
        QFile::remove(target);
        if (completion) completion(VKVoiceError::recorderFailed());
        return;
    }
    ++generation_;
    stopping_ = false;
    recorder_ = std::move(recorder);
    recordingPath_ = target;
    startDate_ = platform::now();
    if (completion) completion(std::nullopt);
}

void VKAudioRecorderUtil::asyncStopRecordingWithCompletion(
    std::function<void(QString path)> completion) {
    // With no recorder nothing would ever answer: the completion is not kept.
    if (!recorder_) return;
    // A second stop while the first is under way only replaces the completion; the earlier one is
    // not called.
    recordFinish_ = std::move(completion);
    if (stopping_) return;
    stopping_ = true;
    // The worker's own reference keeps the recorder alive until stop() returns, even if a cancel
    // drops recorder_ meanwhile.
    const auto recorder = recorder_;
    const QString path = recordingPath_;
    const quint64 generation = generation_;
    QPointer<VKAudioRecorderUtil> self(this);
    platform::dispatchToGlobal([recorder, path, generation, self] {
        recorder->stop();
        const bool complete = recorder->error().isEmpty() && QFile::exists(path);
        // The weak pointer is only read on the main thread.
        platform::dispatchToMain(
            QCoreApplication::instance(), [recorder, path, generation, self, complete] {
                if (!self || self->generation_ != generation || self->recorder_ != recorder) {
                    // Cancelled meanwhile: nothing is kept, unless a new recording now writes
                    // the same file.
                    if (!self || !self->recorder_ || self->recordingPath_ != path)
                        QFile::remove(path);
                    return;
                }
                // All state is cleared before the completion runs, so the completion may start the
                // next recording. A null path tells it that the recording failed.
                self->recorder_.reset();
                self->stopping_ = false;
                if (!complete) QFile::remove(path);
                auto finish = std::move(self->recordFinish_);
                self->recordFinish_ = nullptr;
                if (finish) finish(complete ? path : QString());
            });
    });
}

// The pending completion is dropped without a call. Raising the generation makes an answer already
// on its way from the worker count as cancelled.
void VKAudioRecorderUtil::cancelCurrentRecording() {
    recordFinish_ = nullptr;
    if (!recorder_) return;
    ++generation_;
    // A recorder that stops on another thread is left to it; its file goes when it is done.
    if (!stopping_) {
        recorder_->stop();
        QFile::remove(recordingPath_);
    }
    stopping_ = false;
    recorder_.reset();
}

VKAudioPlayerUtil::VKAudioPlayerUtil(std::shared_ptr<platform::AudioDevice> device, QObject* parent)
    : QObject(parent), device_(std::move(device)) {}

VKAudioPlayerUtil::~VKAudioPlayerUtil() {
    stopCurrentPlaying();
}

QString VKAudioPlayerUtil::playingFilePath() const {
    return player_ && player_->isPlaying() ? path_ : QString();
}

// Any earlier playback ends silently first. The completion is stored before the checks because
// end() delivers their errors too, before this returns.
void VKAudioPlayerUtil::asyncPlayingWithPath(const QString& path,
                                             std::function<void(VKVoiceResult)> completion) {
    stopCurrentPlaying();
    playFinish_ = std::move(completion);
    if (!QFileInfo(path).isFile()) return end(VKVoiceError::notFound());
    auto player = std::make_unique<platform::AudioPlayer>(device_);
    QString error;
    if (!player->load(path, &error)) {
        qCWarning(kxChatkitLog) << "player:" << error;
        return end(VKVoiceError::playerFailed());
    }
    connect(player.get(), &platform::AudioPlayer::finished, this,
            [this](bool) { end(std::nullopt); });
    connect(player.get(), &platform::AudioPlayer::decodeError, this, [this](const QString& why) {
        qCWarning(kxChatkitLog) << "playing broke off:" << why;
        end(VKVoiceError::playFailed());
    });
    if (!player->play()) return end(VKVoiceError::playerFailed());
    // Kept only once playing has begun; a player that failed to load or start is destroyed with
    // the local pointer.
    player_ = std::move(player);
    path_ = path;
}

void VKAudioPlayerUtil::stopCurrentPlaying() {
    playFinish_ = nullptr;
    if (!player_) return;
    // Disconnected before stop(), so that a signal raised by stopping cannot reach end().
    player_->disconnect(this);
    player_->stop();
    player_.release()->deleteLater();
    path_.clear();
}

void VKAudioPlayerUtil::end(VKVoiceResult result) {
    // The completion is moved out and the player let go before the call, because the completion
    // may start another playback, which sets these members anew.
    auto finish = std::move(playFinish_);
    playFinish_ = nullptr;
    if (player_) {
        player_->disconnect(this);
        // Its own signal may be running: it goes once the event loop is back.
        player_.release()->deleteLater();
    }
    path_.clear();
    if (finish) finish(result);
}

}  // namespace kx::app
