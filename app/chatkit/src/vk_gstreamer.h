#pragma once
// GStreamer is initialised once for the kit's media work (movie conversion, video frames).
#include <gst/gst.h>

#include <mutex>

namespace kx::app {

// False when GStreamer cannot start (its plugins are then never asked).
inline bool vkGstreamerReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = gst_init_check(nullptr, nullptr, nullptr); });
    return ready;
}

}  // namespace kx::app
