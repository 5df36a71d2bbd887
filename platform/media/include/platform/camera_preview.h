#pragma once
// The camera's preview: the frames of a capture session drawn in a view, filling it with the
// picture's proportions kept (the sides that do not fit are cut, as a preview layer with aspect
// fill does). Frames may come from any thread; only the latest one is drawn, on the GUI thread.
// Without frames the view is black with an optional message (a camera that cannot be opened).
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace platform {

class CameraPreview : public QWidget {
    Q_OBJECT
public:
    using FrameSink = std::function<void(const QImage& frame)>;

    explicit CameraPreview(QWidget* parent = nullptr);
    ~CameraPreview() override;

    // Safe from any thread and after the view has gone (then it drops the frame).
    FrameSink frameSink();
    // On the GUI thread: the frame drawn now, and how many were drawn.
    QImage currentFrame() const { return frame_; }
    int framesShown() const { return shown_; }
    // Where the frame lies in the view (larger than the view when cut).
    QRectF frameRect() const;
    void setMessage(const QString& message);
    QString message() const { return message_; }
    void clear();

signals:
    void frameShown();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Slot;
    void takeFrame();

    std::shared_ptr<Slot> slot_;
    QImage frame_;
    int shown_ = 0;
    QString message_;
};

}  // namespace platform
