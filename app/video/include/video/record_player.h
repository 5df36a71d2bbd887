#pragma once
// Plays one listed recording: a ".kxv" file of the phone's "LocalVideo" folder through the
// device side's local player, or a recording kept on a camera or recorder through a remote
// playback on the session that found it. Video frames go into a ring and are decoded on a
// display thread of the player's own and handed to the view; audio is decoded as it comes and
// played at the recording's own rate.
//
// Threads. `start`, `seek` and `stop` return at once: the blocking calls (opening, the seek's
// reopen after its pause, stopping) run in order on the player's serial queue "playQueue",
// never on the GUI thread. Frame callbacks come on device-side threads and touch only the ring,
// the audio and the position. The stop first stops the sources (no callback runs afterwards),
// then ends and joins the display thread, then frees the ring, the decoders and the audio
// output; a seek closes the stream and joins the display thread before it reopens, so one
// thread at a time drains the ring. What the queue and the threads use lives in a shared core,
// so a player that goes away leaves the stop to its queue and nothing dangles.
//
// Results reach the owner as signals on the main thread. The device's end message reaches the
// player whose playback it ended (and no other).
//
// Recordings: the pickers, the list and the playback.
//
// The store picker, the camera and source picker, the recording list and the playback screen
// (`kx_app_video_ui`, scenes from "KXRecordStoresController") stand on two services of
// `kx_app_video` and the gateway's recording classes (`core/device_gateway_playback.h`: a session
// that searches a channel's recordings, a remote playback, a local ".kxv" player, an audio
// decoder). `KXRecordListBuilder` builds a list on its own serial queue: local files first, then
// the camera's entries, then a recorder query (which waits for a relay login) after a first
// publication; each publication goes to the main thread as a finished list. The sessions of the
// queries are shared by the records that found their entries on them (`KXRecordObject::userId`)
// and by the builder; they log out once the list and its records have gone. `KXRecordPlayer` plays
// one record: the opening (a remote one after its pause), every seek (close, join the display
// thread, pause, reopen at the chosen second) and the stop run on its serial queue "playQueue";
// frame callbacks fill the ring and decode the audio; one display thread at a time decodes and
// hands pictures to the view. The stop stops the sources first (no callback after that), joins the
// display thread, then frees the ring, the decoders and the audio output. The device's end message
// reaches the player whose playback it ended (the callback's user is that player's core), never
// another screen. The playback screen stays in portrait and reads in landscape: `KXGLView` turns
// each picture a quarter turn in its vertex shader and fits it with its own aspect
// (`quarterTurnedPictureArea`), and the bars and the seek label are widgets shown turned by
// `KXQuarterTurnView` (a graphics view holding one proxied widget, which still takes touches);
// every move of the slider seeks once, and the steps that come while a seek waits for its reopen
// (a wheel's notches, a held key's repeats) only move that seek's second, so one reopen follows
// them, at the last. The live player names a recording with the same safe camera part
// (`recordingNamePart`) the list looks for, and takes a free name of its second by making the file
// first ("#2", "#3" for further recordings of that second), so no recording overwrites another.
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/record_object.h"

namespace platform {
class AudioDevice;
}

namespace kx::app {

class KXVideoSink;

struct KXRecordPlayerTiming {
    // The pause before each remote open: the first one and every seek's reopen.
    std::chrono::milliseconds openDelay{1000};
    // How long the display thread waits on an empty ring before it looks at its flag again.
    std::chrono::milliseconds ringWait{200};
    // The pause after each drawn picture (at most 100 pictures a second).
    std::chrono::milliseconds drawPause{10};
    // Told of each pause before a remote open as it begins, with its length, on the player's
    // own thread: what the player waits shows without a clock. Empty: nobody is told.
    std::function<void(std::chrono::milliseconds)> openPauseBegins;
};

// The audio a recording's format decodes into: the decode buffer (0: the format's frames are
// dropped), the silence primed before playing, and the channel count.
struct KXRecordAudioFormat {
    int decodeBytes = 0;
    int primingLocal = 200;
    int primingRemote = 200;
    int channels = 1;
};
KXRecordAudioFormat recordAudioFormat(int format);

class KXRecordPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kRingSlots = 120;
    static constexpr int kRingSlotBytes = 2048;
    // A recorder recording whose device gives no length is taken to be this long.
    static constexpr int kRecorderLength = 1800;

    // `localFolder`: where local recordings are ("LocalVideo").
    explicit KXRecordPlayer(QString localFolder, QObject* parent = nullptr);
    // Stops (on the queue, without waiting) and lets go of the view.
    ~KXRecordPlayer() override;

    void setTiming(const KXRecordPlayerTiming& timing);
    // Null: the default output.
    void setAudioDevice(std::shared_ptr<platform::AudioDevice> device);
    // The view pictures go to (not owned; null: none). Waits for a picture being handed over,
    // so the old view may go once this returns.
    void setVideoSink(KXVideoSink* sink);

    void start(const KXRecordObject& record);
    // Device recordings only, while a remote playback is open: reopens at `second`. A seek
    // waiting for its reopen (its pause) takes the second of a later call instead, so steps
    // that come quickly (a wheel's notches, a held key) give one reopen, at the last second.
    void seek(qint64 second);
    // While set, frames do not move the position (the user drags the slider).
    void setSliding(bool sliding);
    bool isSliding() const;
    void stop();

    int totalPlayTime() const;
    int currentPlayTime() const;
    bool isPlaying() const;
    bool hasDisplayThread() const;
    // Pictures handed to the view so far.
    quint64 displayed() const;

signals:
    // The length is known (and the position it starts from).
    void lengthKnown(int current, int total);
    void startFailed();
    void positionChanged(int current);
    // The position reached the length; the stop follows.
    void reachedEnd();
    // The device ended this playback.
    void deviceEnded();
    // A seek reopened the recording (or failed to).
    void seekFinished(bool reopened);
    void stopFinished();

private:
    struct Core;
    void onPosition();
    std::shared_ptr<Core> core_;
    friend struct Core;
};

}  // namespace kx::app
