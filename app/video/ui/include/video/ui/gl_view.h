#pragma once
// The recording playback screen's video view: draws decoded pictures given as planes with their
// strides (the playback screen's display thread hands them over; drawing happens on the GUI
// thread). Pictures that lack a plane are ignored; `erase` shows black.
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

private:
    std::mutex packLock_;
    std::vector<uint8_t> packed_;
};

}  // namespace kx::app
