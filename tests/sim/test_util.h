#pragma once
// Shared set-up of the simulator tests: a camera and a client already logged in.
#include <memory>

#include "raw_client.h"
#include "sim/camera_sim.h"

namespace kx::sim::test {

inline camera_config_t config_for_version(int version) {
    camera_config_t cfg;
    cfg.ver = version == 2 ? "2.0" : "1.0";
    return cfg;
}

// Logs a fresh client in; the camera's framing afterwards is the one its Ver selects.
inline std::unique_ptr<raw_client_t> logged_in_client(camera_sim_t& cam) {
    auto client = std::make_unique<raw_client_t>(cam.port());
    auto cfg = cam.config();
    auto answer = client->login(cfg.salt, cfg.secret.empty() ? cfg.serial : cfg.secret, cfg.serial);
    if (!answer || answer->header.status != 0) return nullptr;
    return client;
}

// A request in the given framing.
inline std::string request(int version, uint32_t code, uint32_t reply_id,
                           const std::string& body = {}) {
    return make_frame(version, {code, 0, 0, reply_id}, body);
}

}  // namespace kx::sim::test
