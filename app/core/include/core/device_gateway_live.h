#pragma once
// The device gateway's calls for live video: a device session, a live video stream with its
// frame callback, an H.264 decoder and its pictures, and the audio codecs. Each object owns one
// handle of the device side and gives it back when it goes (logout, stream stop and close,
// decoder close, picture and codec release).
//
// Every call here that talks to the device blocks until the device answers (a login up to a
// minute), so callers make them on a serial queue of their own, never on the GUI thread. The
// frame callback runs on a device-side thread; it must copy what it keeps and return at once.
#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

#include "core/device_gateway.h"

namespace kx::app {

// One frame of a live stream as the device side hands it: valid only during the callback.
// `data` begins with the frame's 16-byte head, which the decoder skips.
struct KXStreamFrame {
    const uint8_t* data = nullptr;
    int length = 0;
    int frameType = 0;  // 0 video, 1 a key frame or a piece of one, 5 and above audio
    quint64 timestamp = 0;
};

// Called on a device-side thread for every frame (or a failure status with no frame).
using KXStreamFrameCallback = void (*)(void* user, const KXStreamFrame* frame, int status);

// The answer of a stream start: encoding, picture size, frame rate.
struct KXVideoAnswer {
    int channel = 0;
    int encoding = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
};

// The capability record of one channel, as the device describes it.
struct KXChannelCapability {
    bool video = false;
    bool listen = false;
    bool talk = false;
    bool ptz = false;
    int audioType = 0;
    int sampleRate = 0;
    int audioChannels = 0;
};

// What a device reports of itself: its channels' records, each copied and handed back to the
// device side at once (nothing is kept between probes).
struct KXLiveDeviceDescription {
    QString name;
    int channelCount = 0;  // as the device reported it
    QList<KXChannelCapability> channels;
};

// A view of a decoded 4:2:0 picture: sizes, strides and the three planes (chroma planes of
// half the width and height, rounded down).
struct KXYuvPlanes {
    int width = 0;
    int height = 0;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
};

// A logged-in device session; logs out when it goes.
class KXLiveSession {
public:
    KXLiveSession() = default;
    ~KXLiveSession();
    KXLiveSession(const KXLiveSession&) = delete;
    KXLiveSession& operator=(const KXLiveSession&) = delete;

    // Blocks until the device answered or the login limit passed: 0, or the failure's code.
    int login(const KXDeviceLogin& device);
    bool isOpen() const { return handle_ != nullptr; }
    // Blocking: the device's description with every channel's capabilities.
    int describe(KXLiveDeviceDescription& out);
    // Blocking: whether the device's area alarm is started.
    int areaInfo(bool& armed);
    // Sends one camera movement (direction 1 up, 2 left, 3 down, 4 right) without waiting.
    int ptzControl(int channel, int direction, int speed);
    // Blocking: arms / disarms the alarm area (the app uses area 0).
    int setAlarm(int area);
    int resetAlarm(int area);
    // Ends the session without waiting for the device.
    void logout();

private:
    friend class KXLiveVideoStream;
    friend class KXLiveAudioStream;
    friend class KXLiveTalk;
    void* handle_ = nullptr;
};

// A live video stream of one channel of a session. Stopping it (or its going) ends the frame
// callbacks: none runs once `stop` has returned.
class KXLiveVideoStream {
public:
    KXLiveVideoStream();
    ~KXLiveVideoStream();
    KXLiveVideoStream(const KXLiveVideoStream&) = delete;
    KXLiveVideoStream& operator=(const KXLiveVideoStream&) = delete;

    int open(KXLiveSession& session, int channel, int streamType, KXStreamFrameCallback callback,
             void* user);
    bool isOpen() const { return handle_ != nullptr; }
    // Blocking: asks the device for the stream (0x101) and waits for its answer.
    int start(KXVideoAnswer& answer);
    // Blocking: asks the device to go on from a key frame (0x104).
    int requestKeyFrame();
    // Blocking: the stream stop (0x103 when no other user of the device stream is left), then
    // the close. Harmless when not open.
    void stopAndClose();

private:
    struct Relay;
    std::unique_ptr<Relay> relay_;
    void* handle_ = nullptr;
    bool started_ = false;
};

// A decoded picture: the planes stay valid while the object lives.
class KXDecodedPicture {
public:
    KXDecodedPicture() = default;
    ~KXDecodedPicture();
    KXDecodedPicture(const KXDecodedPicture&) = delete;
    KXDecodedPicture& operator=(const KXDecodedPicture&) = delete;

    bool isValid() const { return handle_ != nullptr; }
    KXYuvPlanes planes() const { return planes_; }
    // The picture as a 32-bit image (the device side's bitmap of B, G, R, 0 bytes per pixel,
    // released once copied); a null image when the conversion failed.
    QImage toImage() const;
    void release();

private:
    friend class KXVideoDecoder;
    void* handle_ = nullptr;
    KXYuvPlanes planes_;
};

// An H.264 decoder of the device side.
class KXVideoDecoder {
public:
    KXVideoDecoder() = default;
    ~KXVideoDecoder();
    KXVideoDecoder(const KXVideoDecoder&) = delete;
    KXVideoDecoder& operator=(const KXVideoDecoder&) = delete;

    int open();
    bool isOpen() const { return handle_ != nullptr; }
    // One unit (a frame as the stream delivered it) into `picture`: 0 and a picture whose planes
    // were read, or a failure (the unit gave no picture).
    int decode(const uint8_t* data, int length, KXDecodedPicture& picture);
    void close();

private:
    void* handle_ = nullptr;
};

// An audio codec of the device side (listening decodes the camera's format, talk-back encodes).
class KXAudioCodec {
public:
    KXAudioCodec() = default;
    ~KXAudioCodec();
    KXAudioCodec(const KXAudioCodec&) = delete;
    KXAudioCodec& operator=(const KXAudioCodec&) = delete;

    int create(int type);
    bool isOpen() const { return handle_ != nullptr; }
    // One received frame (head included) into PCM: `outLength` holds the buffer's size and
    // receives the decoded length. The codec's result.
    int decode(const uint8_t* frame, int frameLength, uint8_t* out, int& outLength, int sampleRate);
    // PCM into one encoded frame, with the same in/out length.
    int encode(const uint8_t* pcm, int pcmLength, uint8_t* out, int& outLength, int sampleRate);
    void destroy();

private:
    void* handle_ = nullptr;
};

// The answer of an audio open: the camera's format.
struct KXAudioAnswer {
    int channel = 0;
    int audioType = 0;
    int sampleRate = 0;
    int audioChannels = 0;
};

// The live audio of one channel of a session (listening). Stopping it (or its going) ends the
// frame callbacks: none runs once `stopAndClose` has returned.
class KXLiveAudioStream {
public:
    KXLiveAudioStream();
    ~KXLiveAudioStream();
    KXLiveAudioStream(const KXLiveAudioStream&) = delete;
    KXLiveAudioStream& operator=(const KXLiveAudioStream&) = delete;

    // Blocking: opens the channel's audio and waits for the camera's format.
    int open(KXLiveSession& session, int channel, KXStreamFrameCallback callback, void* user,
             KXAudioAnswer& answer);
    bool isOpen() const { return handle_ != nullptr; }
    int start();
    // Blocking until the session has taken the stop; harmless when not open.
    void stopAndClose();

private:
    struct Relay;
    std::unique_ptr<Relay> relay_;
    void* handle_ = nullptr;
    bool started_ = false;
};

// A talk-back channel to one channel's speaker.
class KXLiveTalk {
public:
    KXLiveTalk() = default;
    ~KXLiveTalk();
    KXLiveTalk(const KXLiveTalk&) = delete;
    KXLiveTalk& operator=(const KXLiveTalk&) = delete;

    // Blocking: opens the talk channel and waits for the device.
    int open(KXLiveSession& session, int channel, int audioType, int sampleRate, int audioChannels);
    bool isOpen() const { return handle_ != nullptr; }
    int start();
    // One encoded frame (type 6, first head word 0); copied by the device side.
    int sendFrame(const uint8_t* data, int length);
    // Blocking: the stop request (0x303) and the device's answer.
    int stop();
    void close();

private:
    void* handle_ = nullptr;
};

// What a local recording file is told of its streams and its camera.
struct KXRecordingDescription {
    QString fileName;  // full path of the ".kxv" file
    int videoFormat = 0;
    int fps = 0;
    int width = 0;
    int height = 0;
    int audioFormat = 0;
    int audioChannels = 0;
    int audioSampleRate = 0;
    QString deviceSn;
    QString deviceName;
};

// A local recording writer: frames as a live stream delivered them go into a ".kxv" file.
class KXLocalRecorder {
public:
    KXLocalRecorder() = default;
    ~KXLocalRecorder();
    KXLocalRecorder(const KXLocalRecorder&) = delete;
    KXLocalRecorder& operator=(const KXLocalRecorder&) = delete;

    // Creates the file: 0, or the failure's code (a path that does not fit is refused).
    int start(const KXRecordingDescription& description);
    bool isOpen() const { return handle_ != nullptr; }
    // Appends one frame; `seconds` receives the recorded length so far.
    int write(const KXStreamFrame& frame, quint32& seconds);
    // Completes the file.
    int stop();

private:
    void* handle_ = nullptr;
};

}  // namespace kx::app
