/*
 * Stands in for a real camera by handing scripted frames and movie bytes to the code that uses it.
 * A handler stored by start receives the frames given to show until stop clears it, and showCode
 * sends a QR image down the same path. The mutex guards the handler, the openable flag and the
 * movie bytes.
 */
#include "platform/scripted_camera.h"

#include <QCoreApplication>
#include <QFile>

#include "platform/dispatch.h"

namespace platform {
namespace {

// The scripted camera's recording writes the bytes it was given when it finishes.
class ScriptedMovieRecording : public MovieRecording {
public:
    ScriptedMovieRecording(QString path, QByteArray bytes)
        : path_(std::move(path)), bytes_(std::move(bytes)) {}
    void finish(std::function<void(const QString& error)> done) override {
        QString error;
        QFile file(path_);
        // With no bytes the file is never opened, so nothing is created at the path. A short write
        // counts as a failure just like a failed open.
        if (bytes_.isEmpty())
            error = QStringLiteral("nothing was recorded");
        else if (!file.open(QIODevice::WriteOnly) || file.write(bytes_) != bytes_.size())
            error = file.errorString();
        // The outcome is captured by value, so the answer doesn't depend on this recording still
        // existing when it runs.
        dispatchToMain(QCoreApplication::instance(), [done, error] {
            if (done) done(error);
        });
    }

private:
    QString path_;
    QByteArray bytes_;
};

}  // namespace

void ScriptedCamera::setMovieBytes(const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    movie_ = bytes;
}

std::unique_ptr<MovieRecording> ScriptedCamera::recordMovie(const QString& path, QString* error) {
    std::lock_guard lock(mutex_);
    if (!openable_) {
        if (error != nullptr) *error = QStringLiteral("the camera cannot be opened");
        return nullptr;
    }
    // The recording gets its own copy of the bytes, so a later setMovieBytes affects only
    // recordings started after it.
    return std::make_unique<ScriptedMovieRecording>(path, movie_);
}

void ScriptedCamera::setOpenable(bool openable) {
    std::lock_guard lock(mutex_);
    openable_ = openable;
}

bool ScriptedCamera::start(FrameHandler handler) {
    std::lock_guard lock(mutex_);
    if (!openable_) return false;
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

bool ScriptedCamera::show(const QImage& frame) {
    // The handler is copied under the lock and called after its release, so a handler may call
    // stop or start without deadlocking on the mutex.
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

}  // namespace platform
