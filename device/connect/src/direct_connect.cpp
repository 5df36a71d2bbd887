/*
 * Tries the internet and LAN addresses side by side and turns their outcomes into one call of
 * way_cb: the first success, or the last failure if none succeeded. The counts under lock_ decide
 * which, and start does not reset reported_ or connected_, so an object serves a single attempt.
 */
#include "connect/direct_connect.h"

#include "connect/connect_info.h"
#include "runtime/timing.h"

namespace {
bool host_set(const char* host) {
    return host && host[0] != '\0';
}
}  // namespace

void direct_connect_t::start(const char* inet_host, int inet_port, const char* lan_host,
                             int lan_port, way_callback_t way_cb) {
    const bool inet = host_set(inet_host), lan = host_set(lan_host);
    {
        // Both counts are in place before any connection can report.
        std::lock_guard<std::mutex> lk(lock_);
        // With neither host set this is 0, no connection starts and way_cb is not called.
        started_ = int(inet) + int(lan);
    }
    retained<direct_connect_t*> self(this);
    connect_done_t on_done(
        [self, way_cb](int err, socket_r sock) { self->on_connect(err, sock, way_cb); });
    const int64_t guard = kx::timing().way_connect_timeout_ms;
    if (inet) {
        auto* m = bio_new_object<direct_connect_manager>();
        m->connect(inet_host, static_cast<uint16_t>(inet_port), on_done, guard);
        m->release();  // its pending handlers keep it alive
    }
    if (lan) {
        auto* m = bio_new_object<direct_connect_manager>();
        m->connect(lan_host, static_cast<uint16_t>(lan_port), on_done, guard);
        m->release();
    }
}

void direct_connect_t::on_connect(int err, socket_r sock, const way_callback_t& way_cb) {
    bool pass_on = false, close_it = false;
    {
        std::lock_guard<std::mutex> lk(lock_);
        ++reported_;
        if (err != 0) {
            // With two addresses, the first failure makes reported_ 1 of 2 and stays silent; the
            // second makes it 2 of 2 and is passed on, unless the other address connected.
            pass_on = reported_ == started_ && !connected_;
        } else if (connected_) {
            close_it = true;  // the other address won
        } else {
            connected_ = pass_on = true;
        }
    }
    // Both calls come after the lock is released, so way_cb does not run under lock_.
    if (close_it) sock.close_socket();
    if (pass_on) way_cb(err, err == 0 ? sock : socket_r(), ct_direct, 1, nullptr);
}
