#pragma once
// The phone's OpenGL ES views in their Qt form: a `QOpenGLWidget` whose drawing a caller gives
// (the playback screen's view hands it the device side's renderer), and the live player's YUV
// view, which draws I420 pictures with three single-channel textures and a shader of its own.
// Pictures may come from any thread; drawing happens on the GUI thread, where Qt's widget lives.
// Each view counts the frames it presented and reads its pixels back for tests and pictures.
#include <QByteArray>
#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRect>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QOpenGLShaderProgram;

namespace platform {

class GlView : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    // Runs with the view's context current and its framebuffer bound, after the clear; gets the
    // framebuffer's size in device pixels.
    using Renderer = std::function<void(int width, int height)>;

    explicit GlView(QWidget* parent = nullptr);
    ~GlView() override;

    void setRenderer(Renderer renderer);
    // Asks for a new frame from any thread.
    void requestFrame();
    // Shows black on the next frame (until the next picture).
    void clearFrame();

    // Frames drawn and handed to the window so far.
    quint64 presentCount() const { return presents_.load(); }
    // The last frame's pixels (top row first), drawn again if needed; null without a context.
    QImage readPixels();
    bool saveFrame(const QString& pngPath);
    // True once the context exists and the view's own GL objects were made.
    bool isReady() const { return ready_.load(); }

signals:
    void presented(quint64 count);

protected:
    void initializeGL() override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Subclasses draw here; the base calls the renderer.
    virtual bool setUpGL() { return true; }
    virtual void drawGL(int width, int height);
    virtual void tearDownGL() {}
    bool isShownInWindow() const { return shown_.load(); }

    // Runs tearDownGL in the view's context, once.
    void releaseGL();

    std::atomic<bool> cleared_{false};
    QMetaObject::Connection contextGone_;

private:
    Renderer renderer_;
    std::mutex rendererMutex_;
    std::atomic<quint64> presents_{0};
    std::atomic<bool> ready_{false};
    std::atomic<bool> shown_{false};
};

// The live view: `displayYUV420pData` takes one contiguous I420 picture (Y, then U, then V).
// Textures are defined when the picture size changes and updated otherwise; the picture is drawn
// over the view with a one-pixel margin left unpainted on each side.
class YuvGlView : public GlView {
    Q_OBJECT
public:
    explicit YuvGlView(QWidget* parent = nullptr);
    ~YuvGlView() override;

    // False (and nothing drawn) while the view is not shown in a window, for a size below 2 x 2
    // or above 8192 x 8192, or for fewer bytes than the picture needs.
    bool displayYUV420pData(const uint8_t* data, qint64 length, int width, int height);
    // The texture size: 0 x 0 until the first picture.
    QSize videoSize() const;

    static qint64 i420Size(int width, int height);

protected:
    bool setUpGL() override;
    void drawGL(int width, int height) override;
    void tearDownGL() override;
    // The view's shaders; a subclass may give its own (a program that does not build leaves
    // the view without drawing, `isReady()` false).
    virtual const char* vertexShaderSource() const;
    virtual const char* fragmentShaderSource() const;
    // Where the picture goes in a framebuffer of `width` x `height` device pixels (GL's
    // coordinates, origin at the bottom left): the whole of it less a one-pixel margin unless a
    // subclass fits it otherwise.
    virtual QRect pictureArea(int width, int height, QSize picture) const;

private:
    std::unique_ptr<QOpenGLShaderProgram> program_;
    GLuint textures_[3] = {0, 0, 0};
    int videoW_ = 0;
    int videoH_ = 0;
    mutable std::mutex frameMutex_;
    QByteArray pending_;  // keeps its storage while the size stays
    int pendingW_ = 0;
    int pendingH_ = 0;
    bool hasPending_ = false;
    QSize shownSize_;
};

}  // namespace platform
