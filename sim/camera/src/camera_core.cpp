/*
 * Ties the connections of one camera together: it accepts sockets, gives each a number, and hands
 * out the shared configuration, handlers and clips. Configurations are immutable snapshots behind
 * a shared pointer, so replacing one does not disturb a connection still using the old one.
 */
#include "camera_core.h"

#include "camera_session.h"

namespace kx::sim {

camera_core_t::camera_core_t(camera_config_t cfg) : listener(io, cfg.host, cfg.port) {
    config_ = std::make_shared<const camera_config_t>(std::move(cfg));
    // The configuration and the handler table must be complete before the listener starts, since a
    // first client may be served on the I/O thread at once.
    register_session_handlers(*this);
    register_control_handlers(*this);
    register_stream_handlers(*this);
    listener.start([this](tcp::socket socket) { accepted(std::move(socket)); });
}

camera_core_t::~camera_core_t() {
    io.stop([this] {
        listener.close();
        close_all();
    });
}

std::shared_ptr<const camera_config_t> camera_core_t::config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

void camera_core_t::set_config(camera_config_t config) {
    // Built before the lock is taken, so the mutex covers just the pointer swap.
    auto next = std::make_shared<const camera_config_t>(std::move(config));
    std::lock_guard lock(config_mutex_);
    config_ = std::move(next);
}

void camera_core_t::accepted(tcp::socket socket) {
    // Ids start at 1 and grow, so the order of the map is the order of arrival; connection() and
    // open_list() rely on this.
    int id = ++next_id_;
    auto c = std::make_shared<camera_connection_t>(std::move(socket), id, *this);
    connections_[id] = c;
    recorder.record_open(id);
    c->start();
}

std::shared_ptr<camera_connection_t> camera_core_t::connection(int id) {
    if (id >= 0) {
        auto it = connections_.find(id);
        return it != connections_.end() && it->second->is_open() ? it->second : nullptr;
    }
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
        if (it->second->is_open()) return it->second;
    return nullptr;
}

size_t camera_core_t::open_connections() {
    size_t n = 0;
    for (auto& [id, c] : connections_)
        if (c->is_open()) ++n;
    return n;
}

std::vector<std::shared_ptr<camera_connection_t>> camera_core_t::open_list() {
    std::vector<std::shared_ptr<camera_connection_t>> list;
    for (auto& [id, c] : connections_)
        if (c->is_open()) list.push_back(c);
    return list;
}

void camera_core_t::close_all() {
    // The list is emptied before the closing, so the loop does not walk a map that forget() may
    // change. A later forget() of an id already gone does nothing.
    auto all = std::move(connections_);
    connections_.clear();
    for (auto& [id, c] : all) c->close();
}

const std::vector<clip_frame_t>& camera_core_t::clip(const std::string& path) {
    if (path.empty()) return default_clip();
    auto it = clips_.find(path);
    // Loaded on first use and kept, so later changes to the file go unnoticed. References into a
    // std::map stay valid when other paths are added.
    if (it == clips_.end()) it = clips_.emplace(path, load_clip(path)).first;
    return it->second;
}

}  // namespace kx::sim
