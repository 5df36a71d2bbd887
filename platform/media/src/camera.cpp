/*
 * Feeds camera pictures to a QR code reader and to a call's video, and records movies from the
 * camera. A CameraSource pushes images into one handler; QtCamera does so by running Qt's camera
 * on the main thread while the caller waits. QrScanner and CallCamera each wrap a source and keep
 * their state in a shared block that the frame callback holds weakly, so a late frame cannot reach
 * a destroyed owner. Both raise their flag under the mutex before starting the source, lower it
 * before stopping the source, and call handlers with the mutex released.
 */
#include "platform/camera.h"

#include <QAbstractVideoSurface>
#include <QCamera>
#include <QCameraInfo>
#include <QCoreApplication>
#include <QFile>
#include <QMediaRecorder>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <QVideoSurfaceFormat>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/camera_preview.h"
#include "platform/log.h"

namespace platform {
namespace {

std::mutex defaultCameraMutex;
std::shared_ptr<CameraSource> chosenCamera;

// Takes Qt's camera frames as images.
class FrameSurface : public QAbstractVideoSurface {
public:
    explicit FrameSurface(CameraSource::FrameHandler handler) : handler_(std::move(handler)) {}
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type) const override {
        // Only frames in ordinary memory are accepted, because present() needs to turn them into a
        // QImage.
        if (type != QAbstractVideoBuffer::NoHandle) return {};
        return {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32, QVideoFrame::Format_YUV420P,
                QVideoFrame::Format_NV12, QVideoFrame::Format_YUYV};
    }
    // A frame that cannot be converted is skipped but still reported as presented, so one bad
    // frame does not count as a surface error.
    bool present(const QVideoFrame& frame) override {
        const QImage image = frame.image();
        if (!image.isNull()) handler_(image);
        return true;
    }

private:
    CameraSource::FrameHandler handler_;
};

// Qt's camera lives on the main thread, where its event loop runs.
class QtCamera : public CameraSource {
public:
    explicit QtCamera(const QCameraInfo& info) : info_(info) {}
    ~QtCamera() override { stop(); }
    QString name() const override { return info_.description(); }
    // The lambda captures locals by reference, which works only because the call waits for it. If
    // a camera is already open, it keeps its first handler and the result is false.
    bool start(FrameHandler handler) override {
        bool ok = false;
        dispatchToMainAndWait([&] {
            if (camera_) return;
            camera_ = std::make_unique<QCamera>(info_);
            surface_ = std::make_unique<FrameSurface>(std::move(handler));
            camera_->setViewfinder(surface_.get());
            camera_->start();
            ok = camera_->error() == QCamera::NoError;
            if (!ok) {
                qCWarning(kxPlatformLog) << "camera cannot start:" << camera_->errorString();
                camera_.reset();
                surface_.reset();
            }
        });
        return ok;
    }
    void stop() override {
        dispatchToMainAndWait([&] {
            if (camera_) camera_->stop();
            // The camera goes before the surface, since it holds only a raw pointer to it as its
            // viewfinder.
            camera_.reset();
            surface_.reset();
        });
    }

    std::unique_ptr<MovieRecording> recordMovie(const QString& path, QString* error) override;

private:
    QCameraInfo info_;
    std::unique_ptr<QCamera> camera_;
    std::unique_ptr<FrameSurface> surface_;
};

// Qt's recorder on the camera; finishing waits for the recorder to close the file, within a
// bound.
class QtMovieRecording : public MovieRecording {
public:
    explicit QtMovieRecording(std::unique_ptr<QMediaRecorder> recorder)
        : recorder_(std::move(recorder)) {}
    // After finish() the pointer is empty, so this stops only a recording that was dropped
    // unfinished.
    ~QtMovieRecording() override {
        if (recorder_) recorder_->stop();
    }
    void finish(std::function<void(const QString& error)> done) override {
        // From here the recorder deletes itself once it has answered.
        QMediaRecorder* recorder = recorder_.release();
        // Shared by all copies of the answer below: the state change and the time limit may both
        // fire, but only the first one reports and deletes the recorder.
        auto answered = std::make_shared<bool>(false);
        auto answer = [recorder, answered, done](const QString& error) {
            if (*answered) return;
            *answered = true;
            recorder->disconnect();
            // Deletion is deferred because this can run inside the recorder's own stateChanged
            // signal.
            recorder->deleteLater();
            if (done) done(error);
        };
        // A recorder that has already stopped will send no further state change, so the answer has
        // to be sent from here.
        if (recorder->state() == QMediaRecorder::StoppedState) {
            dispatchToMain(recorder, [answer] { answer(QString()); });
            return;
        }
        // Connected before stop() is called, as the state may change during that call.
        QObject::connect(recorder, &QMediaRecorder::stateChanged, recorder,
                         [answer, recorder](QMediaRecorder::State state) {
                             if (state != QMediaRecorder::StoppedState) return;
                             answer(recorder->error() == QMediaRecorder::NoError
                                        ? QString()
                                        : recorder->errorString());
                         });
        callAfter(kFinishBound, recorder,
                  [answer] { answer(QStringLiteral("the movie was not completed")); });
        recorder->stop();
    }

private:
    static constexpr std::chrono::seconds kFinishBound{10};
    std::unique_ptr<QMediaRecorder> recorder_;
};

// Opens the camera with a handler that ignores frames if it is not running yet; a camera already
// running keeps its handler. When a later step fails, the recorder is destroyed on return but the
// camera stays open until stop().
std::unique_ptr<MovieRecording> QtCamera::recordMovie(const QString& path, QString* error) {
    if (!camera_ && !start([](const QImage&) {})) {
        if (error != nullptr) *error = QStringLiteral("the camera cannot be opened");
        return nullptr;
    }
    camera_->setCaptureMode(QCamera::CaptureVideo);
    auto recorder = std::make_unique<QMediaRecorder>(camera_.get());
    if (!recorder->isAvailable()) {
        if (error != nullptr) *error = QStringLiteral("this camera cannot record movies");
        return nullptr;
    }
    recorder->setContainerFormat(QStringLiteral("video/quicktime"));
    recorder->setOutputLocation(QUrl::fromLocalFile(path));
    recorder->record();
    if (recorder->error() != QMediaRecorder::NoError) {
        if (error != nullptr) *error = recorder->errorString();
        return nullptr;
    }
    return std::make_unique<QtMovieRecording>(std::move(recorder));
}

}  // namespace

std::unique_ptr<MovieRecording> CameraSource::recordMovie(const QString&, QString* error) {
    if (error != nullptr) *error = QStringLiteral("this camera cannot record movies");
    return nullptr;
}

std::shared_ptr<CameraSource> makeQtCamera() {
    const QCameraInfo info = QCameraInfo::defaultCamera();
    if (info.isNull()) return nullptr;
    return std::make_shared<QtCamera>(info);
}

// Created on first use. When there is no camera, null is returned and the next call looks again,
// so one plugged in later is found.
std::shared_ptr<CameraSource> defaultCamera() {
    std::lock_guard lock(defaultCameraMutex);
    if (!chosenCamera) chosenCamera = makeQtCamera();
    return chosenCamera;
}

// Passing null makes the next defaultCamera() call create Qt's camera again. Holders of the
// earlier camera keep it alive through their own pointers.
void setDefaultCamera(std::shared_ptr<CameraSource> camera) {
    std::lock_guard lock(defaultCameraMutex);
    chosenCamera = std::move(camera);
}

// Outlives the scanner while a decode is still running, since the decode task holds a strong
// reference.
struct QrScanner::State {
    std::mutex mutex;
    Handler handler;
    // Not owned: the queue has to stay alive as long as frames may be decoded on it.
    SerialQueue* queue = nullptr;
    bool reading = false;
    // True from the moment a frame is taken for decoding until its decode ends.
    std::atomic<bool> busy{false};
    CameraPreview::FrameSink preview;
    QString error;

    // Takes the mutex itself, so it must not be called by code that already holds it.
    bool isReading() {
        std::lock_guard lock(mutex);
        return reading;
    }
};

QrScanner::QrScanner(std::shared_ptr<CameraSource> camera)
    : camera_(std::move(camera)), state_(std::make_shared<State>()) {}

QrScanner::~QrScanner() {
    stopReading();
}

// While a reading is under way a second call returns true and keeps the first handler and queue.
bool QrScanner::startReading(Handler handler, SerialQueue* queue) {
    if (!camera_ || !handler) {
        std::lock_guard lock(state_->mutex);
        state_->error = camera_ ? QStringLiteral("no handler") : QStringLiteral("no camera");
        return false;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->error.clear();
        if (state_->reading) return true;
        state_->handler = std::move(handler);
        state_->queue = queue;
        // Set before the camera starts, because the frame callback drops whatever arrives while
        // this is false.
        state_->reading = true;
    }
    std::weak_ptr<State> weak = state_;
    const bool started = camera_->start([weak](const QImage& frame) {
        auto state = weak.lock();
        if (!state || !state->isReading()) return;
        CameraPreview::FrameSink preview;
        {
            std::lock_guard lock(state->mutex);
            preview = state->preview;
        }
        // The preview gets every frame that arrives while reading, including those the busy test
        // below keeps from decoding.
        if (preview) preview(frame);
        // At most one decode is outstanding. If one takes 100 ms and frames come every 33 ms, the
        // frames at 33, 66 and 99 ms are shown but not decoded, so no backlog builds up.
        if (state->busy.exchange(true)) return;
        auto decode = [state, frame] {
            const QStringList codes = decodeQrCodes(frame);
            // Cleared before the early return, or a frame without a code would block all later
            // decodes.
            state->busy = false;
            if (codes.isEmpty() || !state->isReading()) return;
            Handler handler;
            SerialQueue* queue;
            {
                std::lock_guard lock(state->mutex);
                handler = state->handler;
                queue = state->queue;
            }
            // Called without the lock: the handler usually stops the reading.
            if (queue != nullptr) {
                handler(codes);
            } else {
                dispatchToMain(QCoreApplication::instance(), [state, handler, codes] {
                    // Asked again on the main thread, as the reading may have been stopped while
                    // this call was waiting there.
                    if (state->isReading()) handler(codes);
                });
            }
        };
        std::lock_guard lock(state->mutex);
        if (state->queue != nullptr)
            state->queue->async(decode);
        else
            dispatchToGlobal(decode);
    });
    // Undoes the flag set above, so that a later call can try again.
    if (!started) {
        std::lock_guard lock(state_->mutex);
        state_->reading = false;
        state_->error = QStringLiteral("the camera cannot be opened");
    }
    return started;
}

QString QrScanner::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

void QrScanner::setPreview(CameraPreview* preview) {
    // The sink is fetched before locking; a null preview gives an empty sink, which turns the
    // preview off.
    CameraPreview::FrameSink sink = preview ? preview->frameSink() : nullptr;
    std::lock_guard lock(state_->mutex);
    state_->preview = std::move(sink);
}

void QrScanner::stopReading() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->reading) return;
        state_->reading = false;
    }
    // Called with the mutex released: QtCamera's stop waits for the main thread, which could
    // itself be waiting for this mutex in isReading().
    if (camera_) camera_->stop();
}

bool QrScanner::isReading() const {
    return state_->isReading();
}

struct CallCamera::Impl {
    std::shared_ptr<CameraSource> source;
    std::mutex mutex;
    bool running = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last;
    // Until this is true, last holds no usable time and the first frame passes without an interval
    // test.
    bool delivered = false;
    FrameHandler handler;
};

CallCamera::CallCamera(std::shared_ptr<CameraSource> source) : impl_(std::make_shared<Impl>()) {
    impl_->source = std::move(source);
}

CallCamera::~CallCamera() {
    stop();
}

// A second call while running returns true and keeps the first handler.
bool CallCamera::start(FrameHandler handler) {
    if (!handler || !impl_->source) return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->running) return true;
        impl_->handler = std::move(handler);
        impl_->running = true;
        impl_->delivered = false;
        impl_->started = std::chrono::steady_clock::now();
    }
    std::weak_ptr<Impl> weak = impl_;
    const bool started = impl_->source->start([weak](const QImage& picture) {
        const std::shared_ptr<Impl> impl = weak.lock();
        if (!impl || picture.isNull()) return;
        FrameHandler handler;
        std::chrono::microseconds at{0};
        {
            std::lock_guard lock(impl->mutex);
            if (!impl->running) return;
            const auto now = std::chrono::steady_clock::now();
            // At most 15 a second: a frame sooner than that after the last one is dropped.
            if (impl->delivered && now - impl->last < kFrameInterval) return;
            impl->delivered = true;
            // Only delivered frames move this time; if dropped frames moved it too, a fast camera
            // would never get past the interval test.
            impl->last = now;
            // Timestamps count from start(), not from the first frame, so the first one is usually
            // above zero.
            at = std::chrono::duration_cast<std::chrono::microseconds>(now - impl->started);
            handler = impl->handler;
        }
        const QByteArray frame = sensorFrame(picture);
        // The bytes belong to a local array, so the handler has to copy what it wants to keep
        // after returning.
        handler(reinterpret_cast<const uint8_t*>(frame.constData()), frame.size(), kWidth, kHeight,
                at);
    });
    if (!started) {
        std::lock_guard lock(impl_->mutex);
        impl_->running = false;
        impl_->handler = nullptr;
    }
    return started;
}

void CallCamera::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->running) return;
        impl_->running = false;
        impl_->handler = nullptr;
    }
    if (impl_->source) impl_->source->stop();
}

bool CallCamera::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

// Builds an NV12 picture: a full-size luma plane, then interleaved Cb and Cr at half resolution
// both ways. At 640 x 480 that would be 307200 + 153600 bytes. A null image gives a buffer of
// zeros.
QByteArray CallCamera::sensorFrame(const QImage& upright) {
    QByteArray out(kWidth * kHeight * 3 / 2, '\0');
    if (upright.isNull()) return out;
    // Filled into the upright shape (kHeight wide, kWidth tall), cropped about the middle.
    const QImage filled =
        upright.scaled(kHeight, kWidth, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Takes the middle of the overflow: if the target were 480 x 640, a 960 x 640 picture would
    // lose 240 columns on each side.
    const QImage cropped = filled.copy((filled.width() - kHeight) / 2,
                                       (filled.height() - kWidth) / 2, kHeight, kWidth);
    // A quarter turn anticlockwise: the sensor's picture.
    const QImage sideways =
        cropped.transformed(QTransform().rotate(-90)).convertToFormat(QImage::Format_RGB32);
    auto* y = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* uv = y + kWidth * kHeight;
    auto clampByte = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    for (int r = 0; r < kHeight && r < sideways.height(); ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(sideways.constScanLine(r));
        for (int c = 0; c < kWidth && c < sideways.width(); ++c) {
            // With the integer weights below, white gives (56100 + 128) >> 8 = 219, plus 16 = 235,
            // and black gives 16.
            const int R = qRed(line[c]), G = qGreen(line[c]), B = qBlue(line[c]);
            // BT.601, video range.
            y[r * kWidth + c] = clampByte(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
            // One chroma pair serves each 2 x 2 block and is taken from its top-left pixel, not
            // averaged. Pure red gives Cb 90 and Cr 240.
            if (r % 2 == 0 && c % 2 == 0) {
                // Because c is even, it is already the byte offset of the pair: Cb lands at c and
                // Cr at c + 1.
                uint8_t* at = uv + (r / 2) * kWidth + c;
                at[0] = clampByte(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
                at[1] = clampByte(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
            }
        }
    }
    return out;
}

}  // namespace platform
