#pragma once
// The recording playback screen's video view: draws decoded pictures given as planes with their
// strides (the playback screen's display thread hands them over; drawing happens on the GUI
// thread). The screen reads in landscape while the phone stays in portrait, so the view turns
// each picture a quarter turn clockwise and fits it with its own aspect, centred, black around
// it. Pictures that lack a plane are ignored; `erase` shows black.
#include <mutex>
#include <vector>

#include "core/device_gateway_live.h"
#include "platform/gl_view.h"

namespace kx::app {

class KXGLView : public platform::YuvGlView {
    Q_OBJECT
public:
    explicit KXGLView(QWidget* parent = nullptr);

    // False when the picture lacks a plane or cannot be shown.
    bool DisplayYUVdata(const KXYuvPlanes& picture);
    void erase();

protected:
    const char* vertexShaderSource() const override;
    QRect pictureArea(int width, int height, QSize picture) const override;

private:
    std::mutex packLock_;
    std::vector<uint8_t> packed_;
};

}  // namespace kx::app
