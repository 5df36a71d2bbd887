#pragma once
// The live player: shows one camera (one channel of one device) live. It logs in to the device,
// opens an H.264 decoder, opens and starts the live stream with a frame callback, queues every
// frame in a ring and decodes it on a display thread of its own, handing the newest picture to
// the video view (which draws it on the GUI thread).
//
// Threads. `startVideoPlay` and `stopVideoPlay` return at once: every blocking device call runs
// on the player's serial queue "playVideoQueue", in the order asked, so a stop given during a
// login (which may take a minute) runs once the login has ended, and starts no display thread.
// Frame callbacks come on a device-side thread and touch only the ring and the player's flags.
// The display thread waits on the ring (no polling). The stop first stops the stream (no frame
// callback runs once it has), then ends the display thread, then closes the decoder and the
// session. What the queue and the threads use lives in a shared core, so a player that goes
// away while a login runs leaves the stop to its queue and nothing dangles.
//
// Results reach the owner as signals on the main thread, in the order of the start sequence:
// connect start, the capability probe's alarm state, the start's outcome (playing, or the
// failure text for the cover), update info, connect end. A start asked again before its work
// ended reports no outcome and no update info: the later start reports its own. A stop asked
// during a start's login makes that start open no stream.
//
// The live player in more detail.
//
// `KXLivePlayer` (`kx_app_video`) shows one camera; its screen `KXPlayVideoViewController`
// (`kx_app_video_ui`) puts a live view (`KXOpenGLView20`, the platform's `YuvGlView`) and the
// cover over it. The single-camera and four-view pages draw through that view, not through the
// device side's OpenGL ES 2 YUV renderer (`kx_media`): the device boundary lets the app reach the
// device side only through the call interface, whose calls hand out the decoded planes
// (`yuv_get_picture`) but not the renderer, and the renderer would need a GL context of its own
// beside the widgets'. `YuvGlView` is a `QOpenGLWidget`, so it draws in Qt's context on the GUI
// thread: it takes one packed I420 picture, keeps the three planes as textures (defined when the
// size changes, updated otherwise) and converts to RGB in its fragment shader, as the device
// side's renderer does. The device calls go through the gateway's live classes
// (`core/device_gateway_live.h`: session, video stream, decoder and picture, audio codecs; each
// owns one handle and gives it back when it goes). Three kinds of thread meet in a shared core
// that the player's tasks hold, so a player that goes while a login runs leaves nothing dangling:
// - the serial queue "playVideoQueue": start and stop in the order asked, every blocking call (the
//   login of up to a minute, the stream start and stop, the capability probe, key-frame requests);
//   `startVideoPlay` and `stopVideoPlay` only post to it, so the GUI thread never waits;
// - the frame callbacks on a device-side thread: they copy each frame into the ring
//   (`KXCyscleBuffer`, 120 slots) only while playing; a full ring drops up to the next key frame
//   and asks the camera for one (0x104) rather than leaving holes inside a group of pictures;
// - the display thread "不死线程": it waits on the ring (no polling), decodes every frame, and
//   packs and hands on only the newest picture (`packI420`), except that a decoder which stays
//   behind the stream (it never finds the ring empty) still hands one on every
//   `behindPictureInterval` (100 ms); the view copies it and draws it on the GUI thread's next
//   frame. The operations on a playing camera (listening, talk-back, local recording, camera
//   movement, the alarm) make their device requests on the same queue, never on the GUI thread,
//   and report back as signals; listening and talk-back use the camera's own channel; the
//   microphone's frames are encoded and sent on the audio input's thread; recording writes go
//   under a lock that the stop also takes; photos and picture series are taken from the display
//   thread's decoded picture. The single-camera page (`KXSingScreenViewController`) drives them.
//   The stop stops the stream first (no callback runs after that), then ends the display thread,
//   then closes the decoder, the codecs and the session. Each start and stop takes a number on the
//   GUI thread: a start's work that finds a later stop opens nothing, one that finds a later start
//   reports no outcome, and `isConnecting` belongs to one start (ended by its own stream's first
//   frame, its failure, or any stop), so the pages that restart only idle panes never skip a
//   stopped one. `bench/video` measures four 360p players and one 720p player drawing, beside the
//   device side's decode-plus-convert of the same units.
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>

#include "core/device_info.h"

class QTimer;

namespace platform {
class AudioDevice;
}

namespace kx::app {

class KXDeviceGateway;

// Where the player hands decoded pictures: one contiguous I420 buffer (the layout of
// `packI420`). Called on the player's display thread; the buffer is valid during the call.
class KXVideoSink {
public:
    virtual ~KXVideoSink() = default;
    virtual bool displayYUV420pData(const uint8_t* data, qint64 length, int width, int height) = 0;
    virtual void clearFrame() = 0;
};

struct KXLivePlayerTiming {
    // How long the display thread waits on an empty ring before it looks at its stop flag
    // again (a stop also wakes it at once).
    std::chrono::milliseconds ringWait{200};
    // While the decoder is behind the stream it skips handing on pictures that newer frames
    // follow, but never for longer than this: a slow phone shows fewer pictures, not none.
    std::chrono::milliseconds behindPictureInterval{100};
    // Talk-back opens this long after it was asked (the button's press has ended by then).
    std::chrono::milliseconds talkDelay{1000};
};

// What the player counted since it was made (for the pages' diagnostics, tests and benchmarks).
struct KXLivePlayerStats {
    quint64 framesReceived = 0;  // frame callbacks with a frame
    quint64 framesQueued = 0;
    quint64 framesDropped = 0;  // before the stream started, full ring, waiting for a key frame
    quint64 keyRequests = 0;    // stream requests sent after a full ring
    quint64 decoded = 0;
    quint64 decodeFailures = 0;  // frames outside key frames that gave no picture
    quint64 displayed = 0;       // pictures handed to the view
};

class KXLivePlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kRingSlots = 120;
    static constexpr int kRingSlotBytes = 2048;

    explicit KXLivePlayer(KXDeviceGateway& gateway, QObject* parent = nullptr);
    // Stops (on the queue, without waiting) and lets go of the view.
    ~KXLivePlayer() override;

    // Set before `startVideoPlay`.
    void setTargetDevice(std::shared_ptr<const KXDeviceInfo> device);
    std::shared_ptr<const KXDeviceInfo> targetDevice() const { return device_; }
    // 1 main stream, 2 sub stream; 0 means 2.
    void setCodeStream(int streamType);
    int codeStream() const { return codeStream_; }
    void setTiming(const KXLivePlayerTiming& timing);

    // The view pictures go to (not owned; null: none). Setting it waits for a picture being
    // handed over, so the old view may go once this returns.
    void setVideoSink(KXVideoSink* sink);

    void startVideoPlay();
    // Safe from any thread; returns at once. `stopFinished` follows once everything is closed.
    void stopVideoPlay();

    bool isPlaying() const;
    // A start is under way and its stream has given no frame callback yet. A stop ends it at
    // once, also before that first frame, and frames of an earlier start's stream never end it.
    bool isConnecting() const;
    bool isOut() const;
    bool isListenSupport() const;
    bool isTalkSupport() const;
    bool isPTZSupport() const;
    bool isAlarmSupport() const;
    bool isPhotoSupport() const;
    bool isRecordSupport() const;
    bool isSDHDSupport() const;
    // The stream's answer: picture size (0 x 0 until a stream started).
    QSize videoSize() const;
    KXLivePlayerStats stats() const;
    // True while the display thread runs.
    bool hasDisplayThread() const;

    // The operations on a playing camera. Each returns at once: the device requests run on
    // "playVideoQueue" and their outcomes come back as the signals below. Listening and
    // talk-back use the camera's own channel and exclude each other.
    void startAudioListen();
    void stopAudioListen();
    // Talk-back starts after the timing's delay (a stop before then cancels it).
    void startAudioTalk();
    void stopAudioTalk();
    // A new ".kxv" file in `folder`, named after `now` and the camera's name.
    void startRecord(const QString& folder, const QDateTime& now);
    void stopRecord();
    // The next picture shown, as an image (`photoTaken`); the bundle's shutter sound plays.
    void startTakePhoto();
    // `count` pictures `interval` apart (the first at once), then `snapFinished` with them.
    // False, and nothing is taken, when the player is not playing.
    bool startSnap(int count, std::chrono::milliseconds interval);
    void stopSnap();
    // The movements of a ninth of the view (see `touchDirection`), at speed 5.
    void moveCamera(int ninth);
    void startAlarm();
    void startDisAlarm();

    bool isListening() const;
    bool isTalking() const;
    bool isRecording() const;
    bool isSnaping() const { return snaping_; }
    // Where listening plays and talk-back captures (null: the default device); set before use.
    void setAudioDevices(std::shared_ptr<platform::AudioDevice> output,
                         std::shared_ptr<platform::AudioDevice> input);

signals:
    // controller:connectStart:connectEnd: (YES, NO) at the start, (NO, YES) at the end.
    void connectStateChanged(bool connectStart, bool connectEnd);
    void alarmState(bool armed);
    // The start's outcome: playing, or the text the cover shows.
    void startFinished(bool playing, const QString& failure);
    void updateInfo(bool updated);
    // A stop (asked, or a player going) has closed the stream, decoder and session.
    void stopFinished();

    // Listening began (`on`) or ended; `code` is the device's failure when it could not start.
    void listenChanged(bool on, int code);
    // Talk-back began or ended; when ending, `code` is the device's answer to the stop (the
    // microphone and the talk end whatever it was).
    void talkChanged(bool on, int code);
    // A recording began into `path`, or could not (`code` not 0: nothing is recording).
    void recordChanged(bool on, const QString& path, int code);
    // The recorded length in seconds, each time it grows.
    void recordTime(quint32 seconds);
    void photoTaken(const QImage& image);
    void snapFinished(const QList<QImage>& images);
    // The answer to an arming (`armed`) or disarming request.
    void alarmRequestFinished(bool armed, int code);

private:
    void addSnapImage(const QImage& image);

    struct Core;
    KXDeviceGateway& gateway_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<const KXDeviceInfo> device_;
    int codeStream_ = 2;
    QTimer* talkTimer_ = nullptr;
    QTimer* snapTimer_ = nullptr;
    QList<QImage> snapImages_;
    int snapCount_ = 0;
    bool snaping_ = false;
};

// The text the cover shows for a start that failed.
QString livePlayerFailureText();

}  // namespace kx::app
