/*
 * Runs a simulated camera inside this process and hands out the address and serial number a client
 * needs to log in. The whole set-up is built as one configuration before the simulator is created.
 * The simulator lives as long as the owning object, so that object must outlast the session that
 * uses it.
 */
#include "embedded_camera.h"

#include <ctime>

#include "sim/camera_sim.h"

namespace demo {
namespace {

// "yyyy-MM-dd" of today, local time.
std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

kx::sim::camera_config_t demo_config(bool undecodable_video) {
    kx::sim::camera_config_t cfg;
    cfg.serial = "KXDEMO000001";
    cfg.secret = "guest";  // the main job logs in as guest (no login key), empty password
    cfg.device.dev_name = "Front door";
    cfg.device.dev_type = "IPC";
    kx::sim::channel_info_t entrance;
    entrance.name = "Entrance";
    kx::sim::channel_info_t till;
    till.name = "Till";
    till.ptz_support = 0;
    cfg.device.channels = {entrance, till};
    cfg.alarm.areas = {kx::sim::area_t{}};
    // Dated today because the job asks the device for the current day's recordings only.
    const std::string day = today();
    cfg.records.channel = -1;
    cfg.records.files = {
        {day + " 08:00:00", day + " 08:30:00", "rec0001.dat", 7, true},
        {day + " 09:00:00", day + " 09:30:00", "rec0002.dat", 7, true},
        {day + " 10:00:00", day + " 10:15:00", "rec0003.dat", 7, true},
    };
    cfg.playback.push_fps = 25;
    cfg.playback.frames = 250;  // ten seconds of recording
    if (undecodable_video) cfg.video.frame_bytes = 1024;
    return cfg;
}

}  // namespace

embedded_camera_t::embedded_camera_t(bool undecodable_video)
    : camera_(std::make_unique<kx::sim::camera_sim_t>(demo_config(undecodable_video))) {}

// Defined here, where camera_sim_t is complete: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
embedded_camera_t::~embedded_camera_t() = default;

std::string embedded_camera_t::uri() const {
    return "tcp://" + camera_->host() + ":" + std::to_string(camera_->port());
}

std::string embedded_camera_t::serial() const {
    return camera_->config().serial;
}

}  // namespace demo
