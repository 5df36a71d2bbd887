#pragma once
// The live player's video view: draws the I420 pictures the player hands it with three
// single-channel textures and a YUV-to-RGB shader (the platform's live YUV view), redefining the
// textures only when the picture size changes. Pictures come from the player's display thread;
// drawing happens on the GUI thread. A view whose shaders do not build shows its error state
// (black, `hasFailed`, `failed` signalled) and refuses pictures; the app goes on.
#include "platform/gl_view.h"
#include "video/live_player.h"

namespace kx::app {

class KXOpenGLView20 : public platform::YuvGlView, public KXVideoSink {
    Q_OBJECT
public:
    explicit KXOpenGLView20(QWidget* parent = nullptr);
    ~KXOpenGLView20() override;

    bool displayYUV420pData(const uint8_t* data, qint64 length, int width, int height) override;
    void clearFrame() override;
    bool hasFailed() const { return failed_.load(); }

signals:
    void failed();

protected:
    bool setUpGL() override;

private:
    std::atomic<bool> failed_{false};
};

}  // namespace kx::app
