// Heartbeat and device information: what a session needs right after the login.
#include "answers.h"
#include "camera_core.h"
#include "camera_session.h"

namespace kx::sim {

namespace {

void on_heartbeat(camera_session_t& s, const received_frame_t& f) {
    auto& c = as_connection(s);
    const camera_config_t& cfg = c.config();
    switch (cfg.heartbeat) {
        case heartbeat_reply_t::status0:
            c.reply(f, 0, {});
            break;
        case heartbeat_reply_t::status1:
            c.reply(f, 1, {});
            break;
        case heartbeat_reply_t::none:
            break;
        case heartbeat_reply_t::late: {
            // The handler holds the timer so that it lives until it fires, and the connection so
            // that self stays valid. The connection may still have closed during the delay, hence
            // the is_open check. The request is copied because f is only a reference.
            auto timer = std::make_shared<asio::steady_timer>(c.executor(), cfg.heartbeat_delay);
            auto self = std::static_pointer_cast<camera_connection_t>(c.shared_from_this());
            timer->async_wait([self, timer, f](const boost::system::error_code& ec) {
                if (!ec && self->is_open()) self->reply(f, 0, {});
            });
            break;
        }
        case heartbeat_reply_t::after_next:
            // Each heartbeat is answered when the following one arrives, so the first gets no
            // immediate reply and the latest is left waiting.
            if (auto earlier = c.defer_heartbeat(f)) c.reply(*earlier, 0, {});
            break;
    }
}

void on_device_info(camera_session_t& s, const received_frame_t& f) {
    auto& c = as_connection(s);
    c.answer(f, device_info_body(c.config(), c.config().device));
}

}  // namespace

void register_session_handlers(camera_core_t& core) {
    core.handlers[code::heartbeat] = on_heartbeat;
    core.handlers[code::device_info] = on_device_info;
}

}  // namespace kx::sim
