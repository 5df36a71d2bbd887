#pragma once
// The phone's cameras in their desktop form. A `CameraSource` delivers frames as images; behind
// it stands Qt Multimedia's default camera where the machine has one, or a scriptable camera that
// shows what a test (or the headless job) hands it. QR codes are read from the frames with zbar.
// The call camera hands a source's pictures to video calls as NV12 frames of 352 x 288.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch.h"

namespace platform {

class CameraPreview;

// A movie being recorded into a file. Dropping it unfinished abandons the recording (the caller
// removes the file).
class MovieRecording {
public:
    virtual ~MovieRecording() = default;
    // Ends the recording; `done` runs once, later, on the main thread, with an empty error when
    // the file is complete.
    virtual void finish(std::function<void(const QString& error)> done) = 0;
};

class CameraSource {
public:
    // Called on the camera's own thread (or the caller's, for a scripted camera).
    using FrameHandler = std::function<void(const QImage& frame)>;
    virtual ~CameraSource() = default;
    virtual QString name() const = 0;
    // False when the camera cannot be opened.
    virtual bool start(FrameHandler handler) = 0;
    virtual void stop() = 0;
    // Starts recording a movie into `path`; null, with the reason, when it cannot. Called on the
    // main thread.
    virtual std::unique_ptr<MovieRecording> recordMovie(const QString& path, QString* error);
};

// The default video capture device: what `setDefaultCamera` set, else Qt's default camera, else
// none (null) — a machine without a camera has none, as a phone without permission has none.
std::shared_ptr<CameraSource> defaultCamera();
void setDefaultCamera(std::shared_ptr<CameraSource> camera);
// Qt Multimedia's default camera; null when the machine has none.
std::shared_ptr<CameraSource> makeQtCamera();

// QR codes in a picture, by zbar; empty when there is none.
QStringList decodeQrCodes(const QImage& image);
// A QR code of `text` (UTF-8, error correction M): black modules of `moduleSize` pixels on white
// with a quiet zone of four modules. Null for text too long for a code.
QImage qrCodeImage(const QString& text, int moduleSize = 4);

// The QR capture session: reads the default camera (or the one given), decodes frames on the
// delivery queue and hands the codes of each frame that has any to the handler there (the main
// thread when no queue is given). Frames that come while one is decoded are skipped. Every frame
// also goes to the preview, when one is set.
class QrScanner {
public:
    using Handler = std::function<void(const QStringList& codes)>;

    explicit QrScanner(std::shared_ptr<CameraSource> camera = defaultCamera());
    ~QrScanner();
    QrScanner(const QrScanner&) = delete;
    QrScanner& operator=(const QrScanner&) = delete;

    // False, and nothing started, without a camera or when it cannot be opened. `queue` must
    // outlive the reading.
    bool startReading(Handler handler, SerialQueue* queue = nullptr);
    void stopReading();
    bool isReading() const;
    // Why the last start failed ("no camera", "the camera cannot be opened"); empty after a
    // start that worked.
    QString error() const;
    // Shows the session's frames (the preview is not owned; it may go away at any time). Set
    // before or during reading; null stops showing.
    void setPreview(CameraPreview* preview);

    struct State;

private:
    std::shared_ptr<CameraSource> camera_;
    std::shared_ptr<State> state_;
};

// The camera of video calls: a camera source's pictures as the phone's front camera gives them
// to a call, NV12 of 352 x 288 at most every 1/15 s (frames that come sooner are dropped, as late
// frames are). The sensor lies sideways: an upright picture is filled into 288 x 352 (cropped to
// that shape about its middle) and turned a quarter anticlockwise, so that the call screen's
// quarter turn clockwise makes it upright again.
class CallCamera {
public:
    // The Y plane then the interleaved UV plane; valid during the call.
    using FrameHandler = std::function<void(const uint8_t* nv12, int length, int width, int height,
                                            std::chrono::microseconds timestamp)>;
    static constexpr int kWidth = 352;
    static constexpr int kHeight = 288;
    static constexpr std::chrono::microseconds kFrameInterval{66667};  // 1/15 s

    // Null: no camera (starting fails).
    explicit CallCamera(std::shared_ptr<CameraSource> source = defaultCamera());
    ~CallCamera();
    CallCamera(const CallCamera&) = delete;
    CallCamera& operator=(const CallCamera&) = delete;

    // Frames on the source's thread until stopped; false without a camera or when it cannot be
    // opened.
    bool start(FrameHandler handler);
    void stop();
    bool isRunning() const;
    // One picture as the call camera hands it (NV12, kWidth x kHeight, sideways).
    static QByteArray sensorFrame(const QImage& upright);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
