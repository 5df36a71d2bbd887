#pragma once
// The voice manager's recorder and player: one recording into a WAV file (8 kHz mono 16-bit,
// metered) and one playing file at a time, each ending through its pending completion.
// Used on the main thread; completions come there.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "chatkit/vk_voice_error.h"
#include "platform/audio_device.h"

namespace platform {
class AudioRecorder;
class AudioPlayer;
}  // namespace platform

namespace kx::app {

// `path` with its extension (after the last dot of the file name) replaced by `extension`, or
// `extension` appended when the name has none.
QString pathWithExtension(const QString& path, const QString& extension);

class VKAudioRecorderUtil : public QObject {
    Q_OBJECT
public:
    explicit VKAudioRecorderUtil(std::shared_ptr<platform::AudioDevice> device = nullptr,
                                 QObject* parent = nullptr);
    ~VKAudioRecorderUtil() override;

    // Whether a recorder exists (also while it stops).
    bool isRecording() const { return recorder_ != nullptr; }
    // Records into `path` with the extension "wav"; the completion gets no error once recording
    // runs, else -1 "error.initRecorderFail".
    void asyncStartRecordingWithPreparePath(const QString& path,
                                            const std::function<void(VKVoiceResult)>& completion);
    // Stops the recorder off the main thread; the completion then gets the WAV path, or a null
    // path when the file could not be completed.
    void asyncStopRecordingWithCompletion(std::function<void(QString path)> completion);
    // Stops at once, deletes what was written, and drops a pending completion.
    void cancelCurrentRecording();

    // The recorder while it records; none while it stops (it is then another thread's).
    platform::AudioRecorder* recorder() const { return stopping_ ? nullptr : recorder_.get(); }
    QDateTime startDate() const { return startDate_; }

private:
    std::shared_ptr<platform::AudioDevice> device_;
    std::shared_ptr<platform::AudioRecorder> recorder_;
    QString recordingPath_;
    std::function<void(QString)> recordFinish_;
    bool stopping_ = false;
    quint64 generation_ = 0;  // a stop that comes back after a cancel or a new start is dropped
    QDateTime startDate_;
};

class VKAudioPlayerUtil : public QObject {
    Q_OBJECT
public:
    explicit VKAudioPlayerUtil(std::shared_ptr<platform::AudioDevice> device = nullptr,
                               QObject* parent = nullptr);
    ~VKAudioPlayerUtil() override;

    bool isPlaying() const { return player_ != nullptr; }
    // The file being played, else null.
    QString playingFilePath() const;
    // Plays a WAV (or MP3) file; the completion gets no error when it finished, -1
    // "error.notFound" for a missing file, "error.initPlayerFail" when it cannot be played and
    // "error.palyFail" when decoding broke off. Returns at once.
    void asyncPlayingWithPath(const QString& path, std::function<void(VKVoiceResult)> completion);
    // Stops and drops the pending completion.
    void stopCurrentPlaying();

private:
    void end(VKVoiceResult result);

    std::shared_ptr<platform::AudioDevice> device_;
    std::unique_ptr<platform::AudioPlayer> player_;
    QString path_;
    std::function<void(VKVoiceResult)> playFinish_;
};

}  // namespace kx::app
