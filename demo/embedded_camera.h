#pragma once
// The simulated camera the main job talks to when no device is named: two channels, a live
// H.264 stream, audio, alarm areas and three recordings of today, on a free loopback port.
#include <memory>
#include <string>

namespace kx::sim {
class camera_sim_t;
}

namespace demo {

class embedded_camera_t {
public:
    // undecodable_video: synthetic video frames in place of H.264 (a failing stream).
    explicit embedded_camera_t(bool undecodable_video = false);
    ~embedded_camera_t();
    embedded_camera_t(const embedded_camera_t&) = delete;
    embedded_camera_t& operator=(const embedded_camera_t&) = delete;

    std::string uri() const;  // "tcp://127.0.0.1:PORT"
    std::string serial() const;

private:
    std::unique_ptr<kx::sim::camera_sim_t> camera_;
};

}  // namespace demo
