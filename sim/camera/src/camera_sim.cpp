/*
 * Carries calls from the thread that owns the simulated camera over to the camera's I/O thread.
 * Apart from stop, calls that change state or look at connections run a closure through run_sync
 * and get results back in locals captured by reference, so they depend on run_sync returning only
 * once the closure has finished. Calls aimed at one connection share with_connection, while counts
 * are summed over the open list. The port, host, recorder and configuration getters read the core
 * directly.
 */
#include "sim/camera_sim.h"

#include <unistd.h>

#include "camera_core.h"
#include "camera_session.h"

namespace kx::sim {

// Fills stream types 1 and 2, replacing entries already there. Each starts as a copy of
// config.video, so settings made there after this call do not reach them. A nonzero frame_bytes
// copied along wins over the clip, because live_video_source then sends synthetic frames.
void use_main_and_sub_streams(camera_config_t& config, int frames, int gop) {
    const int sizes[2][3] = {{1, 1280, 720}, {2, 640, 360}};
    for (const auto& [type, width, height] : sizes) {
        video_t video = config.video;
        video.width = width;
        video.height = height;
        video.fps = 25;
        video.gop = gop;
        clip_params_t clip;
        clip.width = width;
        clip.height = height;
        clip.fps = 25;
        clip.frames = frames;
        clip.gop = gop;
        clip.bitrate_kbps = type == 1 ? 2000 : 500;
        video.clip = clip;
        // Key frames of these sizes run to tens of kilobytes: cut in 8 KiB pieces.
        video.key_piece_bytes = 8192;
        config.stream_video[type] = video;
    }
}

struct camera_sim_t::impl_t {
    explicit impl_t(camera_config_t config) : core(std::move(config)) {}
    camera_core_t core;
};

namespace {

// The clips of the configured streams are encoded here, on the thread making the camera, not at
// their first stream start on the camera's I/O thread: a large one takes seconds, during which
// this camera would answer nothing (a client's login or stream start in the middle of a test).
camera_config_t with_clips_ready(camera_config_t config) {
    // The result is dropped here; on_live_video calls clip_for again with the same parameters when
    // a stream opens.
    if (config.video.clip) (void)clip_for(*config.video.clip);
    for (const auto& [type, video] : config.stream_video)
        if (video.clip) (void)clip_for(*video.clip);
    return config;
}

}  // namespace

camera_sim_t::camera_sim_t(camera_config_t config)
    : impl_(std::make_unique<impl_t>(with_clips_ready(std::move(config)))) {}

camera_sim_t::~camera_sim_t() = default;

uint16_t camera_sim_t::port() const {
    return impl_->core.listener.port();
}
std::string camera_sim_t::host() const {
    return impl_->core.listener.host();
}

void camera_sim_t::stop() {
    impl_->core.io.stop([core = &impl_->core] {
        // The listener closes first, so that no newcomer is accepted after close_all has gone
        // through the open connections.
        core->listener.close();
        core->close_all();
    });
}

camera_config_t camera_sim_t::config() const {
    return *impl_->core.config();
}

void camera_sim_t::update(const std::function<void(camera_config_t&)>& change) {
    impl_->core.io.run_sync([&] {
        // The change edits a copy that is installed as a whole. Copying and installing in one
        // closure on the I/O thread keeps set_armed, which does the same from a handler, from
        // slipping in between and losing one of the edits.
        camera_config_t next = *impl_->core.config();
        change(next);
        impl_->core.set_config(std::move(next));
    });
}

frame_recorder_t& camera_sim_t::recorder() {
    return impl_->core.recorder;
}
const frame_recorder_t& camera_sim_t::recorder() const {
    return impl_->core.recorder;
}

void camera_sim_t::on(uint16_t code, command_handler_t handler) {
    impl_->core.io.run_sync([&] { impl_->core.handlers[code] = std::move(handler); });
}

// Takes over fd whatever the result: after a successful assign the socket owns it, otherwise it is
// closed below. The caller must not close it again.
bool camera_sim_t::adopt(int fd) {
    bool taken = false;
    impl_->core.io.run_sync([&] {
        boost::system::error_code ec;
        tcp::socket s(impl_->core.io.io());
        s.assign(tcp::v4(), fd, ec);
        if (ec) return;
        taken = true;
        impl_->core.accepted(std::move(s));
    });
    if (!taken) ::close(fd);
    return taken;
}

namespace {
// Runs f with the connection on the I/O thread; false when there is no such open connection.
template <class F>
bool with_connection(camera_core_t& core, int id, F&& f) {
    bool found = false;
    core.io.run_sync([&] {
        // Lookup and call share one closure, so no other work on the I/O thread can close the
        // connection between them.
        if (auto c = core.connection(id)) {
            found = true;
            f(*c);
        }
    });
    return found;
}
}  // namespace

bool camera_sim_t::inject(fault_t fault, int connection) {
    return with_connection(impl_->core, connection,
                           [&](camera_connection_t& c) { c.inject(fault); });
}

bool camera_sim_t::send(header_t header, std::string body, int connection) {
    return with_connection(impl_->core, connection,
                           [&](camera_connection_t& c) { c.send(header, std::move(body)); });
}

bool camera_sim_t::send_raw(std::string bytes, int connection) {
    return with_connection(impl_->core, connection,
                           [&](camera_connection_t& c) { c.send_raw(std::move(bytes)); });
}

bool camera_sim_t::close_connection(int connection) {
    return with_connection(impl_->core, connection, [](camera_connection_t& c) { c.close(); });
}

bool camera_sim_t::set_silent(bool silent, int connection) {
    return with_connection(impl_->core, connection,
                           [&](camera_connection_t& c) { c.set_silent(silent); });
}

size_t camera_sim_t::release_held(uint16_t code) {
    size_t n = 0;
    impl_->core.io.run_sync([&] {
        for (auto& c : impl_->core.open_list()) n += c->release_held(code);
    });
    return n;
}

size_t camera_sim_t::held_count(uint16_t code) const {
    size_t n = 0;
    impl_->core.io.run_sync([&] {
        for (auto& c : impl_->core.open_list()) n += c->held_count(code);
    });
    return n;
}

size_t camera_sim_t::delayed_count(uint16_t code) const {
    size_t n = 0;
    impl_->core.io.run_sync([&] {
        for (auto& c : impl_->core.open_list()) n += c->delayed_count(code);
    });
    return n;
}

camera_sim_t::stream_stats_t camera_sim_t::stream_stats(uint16_t code) const {
    stream_stats_t stats;
    impl_->core.io.run_sync([&] {
        // The code is the one that opened the streams, not their stop code. Using find keeps a
        // query for a code that never pushed from adding an entry; pushed then stays at its
        // default.
        auto it = impl_->core.pushed.find(code);
        if (it != impl_->core.pushed.end()) stats.pushed = it->second;
        for (auto& c : impl_->core.open_list()) stats.running += c->running_streams(code);
    });
    return stats;
}

size_t camera_sim_t::open_connections() const {
    size_t n = 0;
    impl_->core.io.run_sync([&] { n = impl_->core.open_connections(); });
    return n;
}

}  // namespace kx::sim
