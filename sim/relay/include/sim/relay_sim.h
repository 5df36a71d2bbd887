#pragma once
// A simulated relay server on loopback. It reads the client's 0x60D login (12-byte header and
// the "Authentication" XML) and then, by mode:
//   splice      connects to a camera simulator, forwards the login, returns the camera's answer
//               and from then on copies bytes both ways (the session runs through the relay);
//   redirect    answers status 0 with Message{redirect{addr, port, addr_local, port_local}};
//   refuse      answers a header with a non-zero status and no body;
//   empty_body  answers status 0 with a body of one NUL byte (an empty answer text);
//   zero_length answers status 0 with length 0 (the client falls back to its default answer);
//   oversize    answers status 0 with a body of oversize_length (512 or more) bytes;
//   raw         answers status 0 with raw_body as it is;
//   silence     never answers (the connection stays open).
//
//     kx::sim::relay_config_t cfg;
//     cfg.mode = kx::sim::relay_mode_t::splice;
//     cfg.camera_port = camera.port();
//     kx::sim::relay_sim_t relay(cfg);                 // listening on 127.0.0.1:relay.port()
//
// Two relays redirecting to each other (A -> B -> A) are made by starting both and then pointing
// each at the other with update(). The relay runs on its own I/O thread; all methods may be
// called from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/login.h"
#include "sim/recorder.h"

namespace kx::sim {

enum class relay_mode_t {
    splice,
    redirect,
    refuse,
    empty_body,
    zero_length,
    oversize,
    raw,
    silence
};

struct relay_config_t {
    std::string host = "127.0.0.1";  // loopback only
    uint16_t port = 0;               // 0: any free port
    relay_mode_t mode = relay_mode_t::splice;

    // splice: the camera (or another relay) the login is forwarded to; loopback only.
    std::string camera_host = "127.0.0.1";
    uint16_t camera_port = 0;

    // redirect: the addresses named in the answer; an empty text or nullopt port leaves that
    // element out.
    std::string addr = "127.0.0.1";
    std::optional<unsigned> redirect_port;
    std::string addr_local;
    std::optional<unsigned> port_local;

    uint32_t refuse_status = 1;    // refuse
    size_t oversize_length = 600;  // oversize
    std::string raw_body;          // raw

    // Checks the login's order, Ver, Time and digest before anything else; a failed check is
    // answered like refuse. Off by default: a relay carries logins for many devices.
    bool check_login = false;
    std::string salt{default_login_salt};
    std::string secret;

    bool close_after_answer = false;  // close once a non-splice answer is written
};

class relay_sim_t {
public:
    explicit relay_sim_t(relay_config_t config = {});
    ~relay_sim_t();
    relay_sim_t(const relay_sim_t&) = delete;
    relay_sim_t& operator=(const relay_sim_t&) = delete;

    uint16_t port() const;
    std::string host() const;
    void stop();  // idempotent

    relay_config_t config() const;
    void update(const std::function<void(relay_config_t&)>& change);

    // The login frames received (version 0) and every accept and close.
    frame_recorder_t& recorder();
    const frame_recorder_t& recorder() const;
    // Connections that reached the camera and are being spliced, in total.
    size_t spliced() const;

private:
    struct impl_t;
    std::unique_ptr<impl_t> impl_;
};

}  // namespace kx::sim
