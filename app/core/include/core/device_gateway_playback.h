#pragma once
// The device gateway's calls for recordings: a device session that searches a channel's
// recordings, a remote playback of one of them on that session, a local playback of a ".kxv"
// file, and the audio decoding of recorded sound. Each object owns one handle of the device
// side and gives it back when it goes (logout, playback stop and close, player close, codec
// release).
//
// The session's login and query, the remote playback's open and stop, and the local player's
// close block until the device (or the player's thread) answers, so callers make them on a
// queue of their own, never on the GUI thread. Frame callbacks run on a device-side thread and
// must copy what they keep; none runs once the stop of their playback has returned.
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

#include "core/device_gateway.h"
#include "core/device_gateway_live.h"

namespace kx::app {

// One recording as a device lists it.
struct KXDeviceRecordEntry {
    QString startTime;
    QString endTime;
    QString fileName;
    int recordType = 0;
};

// A device session for recordings; logs out when it goes. One user at a time (the records
// that found their entries on it share it, and the last one to go logs it out).
class KXRecordSession {
public:
    // More entries than this in one answer are not read (a device cannot make the list grow
    // without end).
    static constexpr int kMaxEntries = 100000;

    KXRecordSession() = default;
    ~KXRecordSession();
    KXRecordSession(const KXRecordSession&) = delete;
    KXRecordSession& operator=(const KXRecordSession&) = delete;

    // Blocking: 0, or the failure's code.
    int login(const KXDeviceLogin& device);
    bool isOpen() const { return handle_ != nullptr; }
    // Blocking: the recordings of `channel` from `start` to `end` ("yyyy-MM-dd HH:mm:ss"), record
    // type 7, search mode 1. 0 and the entries in the device's order, or the failure's code.
    // `incomplete`, when given, says whether the device's answer held more entries than one list
    // (the first ones are in `out`; a shorter period lists the rest).
    int queryRecords(int channel, const QString& start, const QString& end,
                     QList<KXDeviceRecordEntry>& out, bool* incomplete = nullptr);
    // Ends the session without waiting for the device; harmless when not open.
    void logout();

private:
    friend class KXRemotePlayback;
    void* handle_ = nullptr;
};

// What a device answers to a playback's open.
struct KXPlaybackAnswer {
    int videoFormat = 0;
    int fps = 0;
    int width = 0;
    int height = 0;
    int audioFormat = 0;
    int audioChannels = 0;
    int sampleRate = 0;
    quint64 duration = 0;  // seconds
};

// Called on a device-side thread: `end` set (and no frame) when the device has ended the
// playback; otherwise a frame, or a failure status with no frame.
using KXPlaybackFrameCallback = void (*)(void* user, bool end, const KXStreamFrame* frame,
                                         int status);

// A remote playback of one recording on a session.
class KXRemotePlayback {
public:
    KXRemotePlayback();
    ~KXRemotePlayback();
    KXRemotePlayback(const KXRemotePlayback&) = delete;
    KXRemotePlayback& operator=(const KXRemotePlayback&) = delete;

    // Blocking: opens `fileName` of `channel` at `playTime` seconds from its start (play mode 1)
    // and starts it. 0 and the answer, or the failure's code (nothing stays open). A file name
    // longer than the request's field (259 bytes) is refused rather than cut.
    int open(KXRecordSession& session, int channel, const QString& fileName, quint64 playTime,
             KXPlaybackFrameCallback callback, void* user, KXPlaybackAnswer& answer);
    bool isOpen() const { return handle_ != nullptr; }
    // Blocking: the stop (0x705), then the close; no callback runs once it returns.
    void stopAndClose();

private:
    struct Relay;
    std::unique_ptr<Relay> relay_;
    void* handle_ = nullptr;
};

// The header of a ".kxv" file as its player read it.
struct KXLocalRecordInfo {
    quint64 timeCostMs = 0;
    int videoFormat = 0;
    int width = 0;
    int height = 0;
    int audioFormat = 0;
    int audioChannels = 0;
    int audioSample = 0;
};

// One frame of a local playback: valid only during the callback. A frame whose fields are all 0
// marks the end of the file.
struct KXLocalFrame {
    int type = 0;  // 0 video, 1 key frame or a piece of one, 2 and above audio
    int length = 0;
    quint64 timeMs = 0;  // since the recording's first frame
    const uint8_t* data = nullptr;
};

using KXLocalFrameCallback = void (*)(void* user, const KXLocalFrame* frame);

// A ".kxv" file played by the device side's local player (push mode), frames paced by their
// time stamps on the player's own thread.
class KXLocalPlayback {
public:
    KXLocalPlayback();
    ~KXLocalPlayback();
    KXLocalPlayback(const KXLocalPlayback&) = delete;
    KXLocalPlayback& operator=(const KXLocalPlayback&) = delete;

    // Opens the file and reads its header. A path longer than 259 bytes is refused.
    int open(const QString& path, KXLocalRecordInfo& info);
    bool isOpen() const { return handle_ != nullptr; }
    // Sets the callback and starts delivery.
    int start(KXLocalFrameCallback callback, void* user);
    // Stops delivery and ends the player (its thread joined): no callback runs once it returns.
    // Must not be called from the callback.
    void stopAndClose();

private:
    struct Relay;
    std::unique_ptr<Relay> relay_;
    void* handle_ = nullptr;
};

}  // namespace kx::app
