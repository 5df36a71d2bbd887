/*
 * Delivers camera pictures and reads QR codes from them. Frames come from Qt's default camera or
 * from a scripted one that shows what it is given; the scanner passes them to a decoder off the
 * camera's callback and then hands the texts to its handler. Separately, a call camera generates
 * moving test frames on a paced thread. Callbacks can arrive on other threads, so scanner state
 * sits behind a mutex in a shared object, and handlers are called with that mutex released.
 */
#include "platform/camera.h"

#include <QAbstractVideoSurface>
#include <QCamera>
#include <QCameraInfo>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QVideoSurfaceFormat>
#include <atomic>
#include <cstring>

#include "paced_thread.h"
#include "platform/log.h"

namespace platform {
namespace {

std::mutex defaultCameraMutex;
std::shared_ptr<CameraSource> chosenCamera;

// Takes Qt's camera frames as images.
class FrameSurface : public QAbstractVideoSurface {
public:
    explicit FrameSurface(CameraSource::FrameHandler handler) : handler_(std::move(handler)) {}
    // Accepts only frames held in ordinary memory, not those behind a graphics handle.
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type) const override {
        if (type != QAbstractVideoBuffer::NoHandle) return {};
        return {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32, QVideoFrame::Format_YUV420P,
                QVideoFrame::Format_NV12, QVideoFrame::Format_YUYV};
    }
    // A frame that cannot be turned into an image is skipped but still reported as presented.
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
    // Waits for the main thread, which makes the reference captures valid. While the camera
    // already runs, the result is false and the first handler stays in place.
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
                // Removes the failed camera so that a later start can try again.
                camera_.reset();
                surface_.reset();
            }
        });
        return ok;
    }
    void stop() override {
        dispatchToMainAndWait([&] {
            // The camera goes before the surface, because it presents frames to it through a plain
            // pointer.
            if (camera_) camera_->stop();
            camera_.reset();
            surface_.reset();
        });
    }

private:
    QCameraInfo info_;
    std::unique_ptr<QCamera> camera_;
    std::unique_ptr<FrameSurface> surface_;
};

}  // namespace

std::shared_ptr<CameraSource> makeQtCamera() {
    const QCameraInfo info = QCameraInfo::defaultCamera();
    if (info.isNull()) return nullptr;
    return std::make_shared<QtCamera>(info);
}

// A missing camera is not remembered: the search is repeated on the next call.
std::shared_ptr<CameraSource> defaultCamera() {
    std::lock_guard lock(defaultCameraMutex);
    if (!chosenCamera) chosenCamera = makeQtCamera();
    return chosenCamera;
}

// Null returns the choice to Qt's default camera at the next defaultCamera().
void setDefaultCamera(std::shared_ptr<CameraSource> camera) {
    std::lock_guard lock(defaultCameraMutex);
    chosenCamera = std::move(camera);
}

bool ScriptedCamera::start(FrameHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return true;
}

void ScriptedCamera::stop() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

bool ScriptedCamera::isRunning() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}

// Calls the handler on the caller's thread, from a copy taken under the lock, so the handler may
// itself call stop(). Returns false when the camera is not started.
bool ScriptedCamera::show(const QImage& frame) {
    FrameHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (!handler) return false;
    handler(frame);
    return true;
}

bool ScriptedCamera::showCode(const QString& text) {
    return show(qrCodeImage(text));
}

// Outlives the scanner if a decode still holds it, so late work never touches a destroyed scanner.
struct QrScanner::State {
    std::mutex mutex;
    Handler handler;
    SerialQueue* queue = nullptr;
    bool reading = false;
    // Lets one frame be decoded at a time; frames that arrive meanwhile are dropped, so no backlog
    // builds up.
    std::atomic<bool> busy{false};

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

// With a queue, both decoding and handler run on it; without one, decoding runs on the global
// queue and the handler on the main thread. The queue is kept as a plain pointer and must stay
// alive while in use. A call during reading returns true and keeps the first handler.
bool QrScanner::startReading(Handler handler, SerialQueue* queue) {
    if (!camera_ || !handler) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->reading) return true;
        state_->handler = std::move(handler);
        state_->queue = queue;
        // Set before the camera starts, so a frame that arrives during the start is not turned
        // away.
        state_->reading = true;
    }
    std::weak_ptr<State> weak = state_;
    const bool started = camera_->start([weak](const QImage& frame) {
        auto state = weak.lock();
        // The exchange comes last on purpose: busy is set only if the earlier tests let the frame
        // through, and decode is what clears it.
        if (!state || !state->isReading() || state->busy.exchange(true)) return;
        auto decode = [state, frame] {
            const QStringList codes = decodeQrCodes(frame);
            // Cleared before the handler runs, so a slow handler does not hold up the next frame.
            // The check that follows drops codes found after reading stopped.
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
                dispatchToMain([state, handler, codes] {
                    // Asked again because reading may have stopped while this waited for the main
                    // thread.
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
    if (!started) {
        std::lock_guard lock(state_->mutex);
        state_->reading = false;
    }
    return started;
}

// Clears the flag first, so frames still under way are ignored, and stops the camera outside the
// lock. Qt's camera waits for the main thread there, and a frame handler on that thread may need
// this same lock.
void QrScanner::stopReading() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->reading) return;
        state_->reading = false;
    }
    if (camera_) camera_->stop();
}

bool QrScanner::isReading() const {
    return state_->isReading();
}

struct CallCamera::Impl {
    PacedThread thread;
    QByteArray frame;
    qint64 index = 0;
};

CallCamera::CallCamera() : impl_(std::make_unique<Impl>()) {}

CallCamera::~CallCamera() {
    stop();
}

bool CallCamera::start(FrameHandler handler) {
    if (!handler) return false;
    impl_->index = 0;
    return impl_->thread.start(kFrameInterval, [this, handler = std::move(handler)] {
        // Kept in impl_ so the pointer stays valid during the handler; the next tick replaces it,
        // so a handler that needs the pixels longer must copy them.
        impl_->frame = frame(impl_->index);
        // The time passed along is counted, not measured: frame 3 carries exactly 3 intervals,
        // however late its tick ran.
        handler(reinterpret_cast<const uint8_t*>(impl_->frame.constData()), impl_->frame.size(),
                kWidth, kHeight, impl_->index * kFrameInterval);
        ++impl_->index;
    });
}

void CallCamera::stop() {
    impl_->thread.stop();
}

bool CallCamera::isRunning() const {
    return impl_->thread.isRunning();
}

// Bars of grey that move one column per frame over a mid-grey chroma, so a viewer sees motion.
QByteArray CallCamera::frame(qint64 index) {
    // One byte of brightness per pixel, then half as many bytes of chroma, hence the factor 3 / 2.
    QByteArray out(kWidth * kHeight * 3 / 2, '\0');
    auto* y = reinterpret_cast<uint8_t*>(out.data());
    // Brightness climbs from 16 at the start of the ramp to at most 234 at its end. Adding index
    // shifts the ramp by a column per frame, and the picture repeats after kWidth frames.
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            y[r * kWidth + c] = static_cast<uint8_t>(16 + ((c + index) % kWidth) * 219 / kWidth);
    std::memset(y + kWidth * kHeight, 128, static_cast<size_t>(kWidth * kHeight / 2));
    return out;
}

}  // namespace platform
