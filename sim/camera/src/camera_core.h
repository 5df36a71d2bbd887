#pragma once
// What every connection of one simulated camera shares: the I/O thread, the configuration,
// the handler table, the recording and the clip. Handler table and connection list are touched
// on the I/O thread only; the configuration is swapped under a mutex.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/camera_sim.h"
#include "sim/clip.h"
#include "sim/connection.h"
#include "sim/listener.h"

namespace kx::sim {

class camera_connection_t;

class camera_core_t {
public:
    explicit camera_core_t(camera_config_t config);
    ~camera_core_t();

    io_thread_t io;  // first member: destroyed last
    frame_recorder_t recorder;
    std::map<uint16_t, command_handler_t> handlers;

    std::shared_ptr<const camera_config_t> config() const;
    void set_config(camera_config_t config);

    // The open connection with this id (-1: the latest accepted that is still open), or null.
    std::shared_ptr<camera_connection_t> connection(int id);
    size_t open_connections();
    // Every open connection, in the order they came.
    std::vector<std::shared_ptr<camera_connection_t>> open_list();
    void close_all();
    // A connection closed: drop it from the list.
    void forget(int id) { connections_.erase(id); }

    // Clip frames for a configured path (empty: the project's clip); cached per path.
    const std::vector<clip_frame_t>& clip(const std::string& path);

    listener_t listener;

    // Messages pushed by the streams each opening code started, over every connection.
    std::map<uint16_t, size_t> pushed;

    // Serves a connected socket (accepted here, or adopted from elsewhere); on the I/O thread.
    void accepted(tcp::socket socket);

private:
    mutable std::mutex config_mutex_;
    std::shared_ptr<const camera_config_t> config_;
    std::map<int, std::shared_ptr<camera_connection_t>> connections_;  // open ones
    std::map<std::string, std::vector<clip_frame_t>> clips_;
    int next_id_ = 0;
};

// Handler tables (one file per group of commands).
void register_session_handlers(camera_core_t& core);  // heartbeat, device information
void register_control_handlers(camera_core_t& core);  // camera movement, alarm areas, records
void register_stream_handlers(camera_core_t& core);   // live video, audio, talk, playback

}  // namespace kx::sim
