#pragma once
// The chat's voice and device service: records voice messages (WAV, converted to AMR-NB when the
// recording stops), plays voice files (an AMR file through its WAV twin, made once and kept),
// sets the audio-session category around both, reports the recorder's level, follows the
// proximity sensor, and plays the new-message sound and the vibration. Voice files live in
// "Library/appdata/chatbuffer" under the app's home folder.
//
// Used on the main thread; every completion comes there. The end of a recording (stopping the
// recorder, the conversion, deleting the WAV file) runs on the global queue.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "chatkit/vk_audio_utils.h"
#include "chatkit/vk_voice_error.h"
#include "core/im_attachment_limits.h"
#include "platform/audio_device.h"
#include "platform/audio_file.h"
#include "platform/dispatch.h"

namespace kx::app {

struct VKCDDeviceTiming {
    // A recording shorter than this is refused; its recorder stops this much later.
    std::chrono::milliseconds recordMinDuration{1000};
};

// What a voice file may be: the longest recording (a recording is sent no longer), and its file
// at the highest rate (core/im_attachment_limits.h). Larger received files are not played, and
// no conversion makes more sound than this.
struct VKVoiceLimits {
    qint64 maxVoiceFileBytes = kImVoiceFileBytes;
    int maxVoiceSeconds = kImLongestVoiceSeconds;
};

class VKCDDeviceManagerProximitySensorDelegate {
public:
    virtual ~VKCDDeviceManagerProximitySensorDelegate() = default;
    virtual void proximitySensorChanged(bool isCloseToUser) = 0;
};
class VKCDDeviceManagerDelegate : public VKCDDeviceManagerProximitySensorDelegate {};

struct VKCDDeviceManagerOptions {
    // The app's home folder unless set.
    QString homeFolder;
    // The default audio device unless set.
    std::shared_ptr<platform::AudioDevice> audioDevice;
    VKCDDeviceTiming timing;
    VKVoiceLimits limits;
    // The desktop has none; a stand-in may say otherwise.
    bool hasProximitySensor = false;
};

class VKCDDeviceManager : public QObject {
    Q_OBJECT
public:
    using StartCompletion = std::function<void(VKVoiceResult)>;
    // The AMR path, the duration in whole seconds, the error.
    using StopCompletion = std::function<void(const QString&, qint64, VKVoiceResult)>;
    using PlayCompletion = std::function<void(VKVoiceResult)>;
    enum SessionKind : qint64 { ambient = 0, playback = 1, record = 2 };

    explicit VKCDDeviceManager(VKCDDeviceManagerOptions options = {}, QObject* parent = nullptr);
    ~VKCDDeviceManager() override;

    // Seconds.
    double recordMinDuration() const;
    QString chatBufferFolder() const;

    // -102 while a recording runs, -1 "error.notFound" without a name, the recorder's error, or
    // no error once recording into "<chat buffer>/<name>.wav" runs.
    void asyncStartRecordingWithFileName(const QString& fileName, StartCompletion completion);
    // -103 with nothing recorded; -100 below the minimum duration (the WAV file is deleted when
    // the recorder has stopped, a minimum duration later); else, later, the AMR path and the
    // whole seconds, or -104 when the AMR file could not be made (nothing is kept then). A
    // recording longer than the longest a voice message may be keeps its beginning, that long.
    void asyncStopRecordingWithCompletion(StopCompletion completion);
    // Stops and deletes what was written; the audio session is left as it is.
    void cancelCurrentRecording();
    bool isRecording() const;

    // Plays an AMR file (through its WAV twin) or a WAV file; -101 when there is no twin and the
    // conversion failed or the file is past the limits. The conversion runs off the main thread
    // and counts as playing. A playing file is stopped first, its completion dropped.
    void asyncPlayingWithPath(const QString& path, PlayCompletion completion);
    void stopPlaying();
    void stopPlayingWithChangeCategory(bool change);
    bool isPlaying() const;

    // Kind 2 record, 1 playback, any other ambient.
    VKVoiceResult setupAudioSessionCategory(qint64 kind, bool isActive);
    QString currCategory() const { return currCategory_; }
    bool currActive() const { return currActive_; }

    // False when the source is missing or the conversion failed (nothing is left at the target).
    bool convertAMRtoWAV(const QString& amrPath, const QString& wavPath);
    bool convertWAVtoAMR(const QString& wavPath, const QString& amrPath);

    bool isSupportProximitySensor() const { return hasSensor_; }
    bool isCloseToUser() const { return closeToUser_; }
    bool isProximitySensorEnabled() const { return hasSensor_ && monitoring_; }
    bool enableProximitySensor();
    bool disableProximitySensor();
    // The sensor's report (the platform's proximity notification).
    void proximityStateDidChange(bool close);
    void setDelegate(VKCDDeviceManagerDelegate* delegate) { delegate_ = delegate; }

    // The stored answer of the record permission (false until it has come).
    bool emCheckMicrophoneAvailability();
    // 10^(0.05 x peak dB) of what the recorder heard since the last call, 0 without recording.
    double emPeekRecorderVoiceMeter();

    // Plays "in" of "Veskora.bundle" as a system sound and returns its id (0 without the sound).
    platform::systemSounds::SoundId playNewMessageSound();
    void playVibration();

    QDateTime recorderStartDate() const { return recorderStartDate_; }
    QDateTime recorderEndDate() const { return recorderEndDate_; }
    VKAudioRecorderUtil& recorderUtil() { return recorder_; }
    VKAudioPlayerUtil& playerUtil() { return player_; }

private:
    void startPlayer(const QString& wav, PlayCompletion completion);
    void stopCurrent();

    VKCDDeviceManagerOptions options_;
    VKAudioRecorderUtil recorder_;
    VKAudioPlayerUtil player_;
    QDateTime recorderStartDate_;
    QDateTime recorderEndDate_;
    QString currCategory_;
    bool currActive_ = false;
    bool hasSensor_ = false;
    bool monitoring_ = false;
    bool closeToUser_ = false;
    bool microphoneAllowed_ = false;
    bool converting_ = false;
    quint64 playTicket_ = 0;  // the play whose conversion may still answer
    VKCDDeviceManagerDelegate* delegate_ = nullptr;
    platform::DelayedCall shortStop_;
};

}  // namespace kx::app
