#include "connect/connect_manager.h"

#include "connect/connect_device.h"
#include "connect/direct_connect.h"
#include "connect/nat_connect.h"
#include "connect/relay_connect.h"
#include "runtime/timing.h"

void connect_manager_t::set_connect_info(const connect_info_t& ci) {
    info_ = ci;
    if ((ci.way_mask & way_bit_direct) == 0) direct_enabled_ = false;
    if ((ci.way_mask & way_bit_p2p) == 0) p2p_enabled_ = false;
    if ((ci.way_mask & way_bit_relay) == 0) relay_enabled_ = false;
}

connect_manager_t* create_connect_manager(int kind) {
    if (kind == 0) return new connect_device_t();
    if (kind == 1) return bio_new_object<connect2_device_t>();
    return nullptr;
}

void destroy_connect_manager(connect_manager_t* m, int kind) {
    if (!m) return;
    if (kind == 0) {
        if (auto* d = dynamic_cast<connect_device_t*>(m)) delete d;
    } else if (kind == 1) {
        // Ways still running hold their own references; the manager goes with the last one.
        if (auto* d = dynamic_cast<connect2_device_t*>(m)) d->release();
    }
}

connect2_device_t::connect2_device_t() : timer_(bio_new) {}

connect2_device_t::~connect2_device_t() {
    if (direct_) direct_->release();
    if (relay_) relay_->release();
    if (nat_) nat_->release();
    timer_.cancel();
    timer_.reset();
}

int connect2_device_t::way_count() const {
    int n = 0;
    if (direct_usable()) ++n;
    if (relay_usable()) ++n;
    if (p2p_configured() && nat_connect_t::live_count() < nat_connect_limit) ++n;
    return n;
}

void connect2_device_t::prepare_ways() {
    if (direct_usable()) {
        if (direct_) direct_->release();
        direct_ = bio_new_object<direct_connect_t>();
    }
    if (p2p_configured()) {
        if (nat_) nat_->release();
        nat_ = nullptr;
        // The live count is compared before the new object exists.
        if (nat_connect_t::live_count() < nat_connect_limit)
            nat_ = bio_new_object<nat_connect_t>(1);
    }
    if (relay_usable()) {
        if (relay_) relay_->release();
        relay_ = bio_new_object<relay_connect_t>();
    }
}

void connect2_device_t::connect(const sock_info_callback_t& done, const auth_info_t* login,
                                bool relay, bool direct, bool p2p) {
    std::unique_lock<std::recursive_mutex> lk(lock_);
    prepare_ways();
    finished_ = false;
    retained<connect2_device_t*> self(this);
    bas::callback<void()> expire([self, done]() { self->on_timeout(done); });
    timer_.wait(static_cast<int>(kx::timing().connect_timeout_ms), expire.get());

    way_callback_t way_cb(
        [self, done](int err, socket_r sock, int ct, int need_login, const char* reply) {
            self->on_way(err, sock, ct, need_login, reply, done);
        });
    // Keep the way objects alive through their start even if a result releases them at once.
    retained<direct_connect_t*> d(direct && direct_usable() ? direct_ : nullptr);
    retained<relay_connect_t*> r(relay && relay_usable() ? relay_ : nullptr);
    retained<nat_connect_t*> n(p2p && p2p_configured() ? nat_ : nullptr);
    lk.unlock();
    // The ways start in the order direct, relay, peer-to-peer and run side by side.
    if (d)
        d->start(info_.internet.addr, info_.internet.port, info_.lan.addr, info_.lan.port, way_cb);
    if (r) r->start(info_.relay_server.addr, info_.relay_server.port, way_cb, login);
    if (n)
        n->connect(info_.nat_server1.addr, info_.nat_server1.port, info_.nat_server2.addr,
                   info_.nat_server2.port, info_.relay_server.addr, info_.relay_server.port,
                   info_.policy, info_.sn, way_cb);
}

void connect2_device_t::hand_on(authenticate::kx_sock_info_t* rec,
                                const sock_info_callback_t& done) {
    if (!done.valid()) {
        delete rec;
        return;
    }
    done(rec);
}

void connect2_device_t::on_way(int err, socket_r sock, int ct, int need_login, const char* reply,
                               const sock_info_callback_t& done) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    if (ct < ct_direct || ct > ct_relay) return;
    auto* rec = new authenticate::kx_sock_info_t();
    rec->err = err;
    rec->ct = ct;
    if (err != 0) {
        // The way is dropped for this attempt. Its failure still goes to the handshake, so that
        // the connect policy learns that this way will not log in.
        if (ct == ct_direct && direct_) std::exchange(direct_, nullptr)->release();
        if (ct == ct_p2p && nat_) std::exchange(nat_, nullptr)->release();
        if (ct == ct_relay && relay_) std::exchange(relay_, nullptr)->release();
    } else {
        finished_ = true;
        // The attempt is over: its guard lets go of the manager and of whom it reports to now,
        // not when its time would have run out.
        timer_.cancel();
        rec->sock = retained<socket_r>(sock);
        rec->need_login = need_login;
        if (reply) rec->reply = reply;
    }
    hand_on(rec, done);
}

void connect2_device_t::on_timeout(const sock_info_callback_t& done) {
    if (finished_) return;
    auto* rec = new authenticate::kx_sock_info_t();
    rec->err = -1;
    rec->ct = ct_timeout;
    hand_on(rec, done);
}

void connect2_device_t::rly_connect(const char* host, int port, const rly_done_t& done) {
    auto* r = bio_new_object<relay_connect_t>();
    retained<connect2_device_t*> self(this);
    way_callback_t cb([self, done](int err, socket_r sock, int ct, int need_login, const char*) {
        std::lock_guard<std::recursive_mutex> lk(self->lock_);
        if (err != 0)
            done(err, socket_r(), 0, need_login);
        else
            done(0, sock, ct, need_login);
    });
    r->start(host, static_cast<uint16_t>(port), cb, nullptr);
    r->release();
}
