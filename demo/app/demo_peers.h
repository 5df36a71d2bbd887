#pragma once
// The peers the app talks to, started on loopback for the main job: the web service over HTTPS
// with a certificate issued by a CA made for this run (the app pins that CA), two cameras the
// web service's store tree points at, the chat server with the users' chat accounts, a public
// group and a chat room, and the TURN server for calls that the chat server announces.
#include <memory>
#include <string>

#include "embedded_camera.h"
#include "sim/prosody_server.h"
#include "sim/turn_server.h"
#include "sim/web_service.h"
#include "test_tls.h"

namespace demo {

class demo_peers_t {
public:
    // Writes its certificates and the web service's model under `folder`.
    explicit demo_peers_t(const std::string& folder);

    std::string web_base() const { return web_->base_address(); }
    std::string ca_pem() const { return ca_.pem().cert; }
    uint16_t chat_port() const { return chat_->port(); }
    const std::string& chat_domain() const { return chat_->domain(); }
    // The PEM file of the authority of the chat server's certificate.
    const std::string& chat_ca_file() const { return chat_->ca_file(); }
    uint16_t turn_port() const { return turn_->port(); }
    // The relays the TURN server handed out so far.
    int turn_allocations() const { return turn_->allocations(); }
    std::string camera_uri(int i) const { return cameras_[i]->uri(); }
    kx::sim::web_model_t model() const { return web_->model(); }

private:
    kx::test::test_ca_t ca_{"kx demo CA"};
    std::unique_ptr<embedded_camera_t> cameras_[2];
    std::unique_ptr<kx::sim::web_service_t> web_;
    std::unique_ptr<kx::sim::turn_server_t> turn_;
    std::unique_ptr<kx::sim::prosody_server_t> chat_;
};

}  // namespace demo
