#pragma once
// A camera for tests and the main job: it shows the frames it is handed (a QR code held in front
// of the lens, say) and records the movie bytes it was given.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <memory>
#include <mutex>

#include "platform/camera.h"

namespace platform {

// A camera that shows what it is given.
class ScriptedCamera : public CameraSource {
public:
    QString name() const override { return QStringLiteral("scripted"); }
    // As a camera that is there but cannot be opened (taken by another program, no permission).
    void setOpenable(bool openable);
    bool start(FrameHandler handler) override;
    void stop() override;
    bool isRunning() const;
    // Hands a frame to the running handler; false when not started.
    bool show(const QImage& frame);
    // Shows a QR code of `text`, as a label held in front of the lens would.
    bool showCode(const QString& text);
    // What a movie recorded by this camera holds (written when the recording finishes); empty
    // makes a recording fail when it finishes.
    void setMovieBytes(const QByteArray& bytes);
    std::unique_ptr<MovieRecording> recordMovie(const QString& path, QString* error) override;

private:
    mutable std::mutex mutex_;
    FrameHandler handler_;
    bool openable_ = true;
    QByteArray movie_;
};

}  // namespace platform
