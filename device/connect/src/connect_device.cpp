/*
 * Makes one connection at a time, either directly or by NAT traversal, and reports its end through
 * a callback. The policy picks the first kind; a direct try that times out may be followed by a
 * traversal, while one that ends with an error is reported at once. Timer and connection handlers
 * reach the shared state by weak reference and carry a generation number, so late ones are dropped
 * after a restart or once the owner is gone.
 */
#include "connect/connect_device.h"

#include "connect/connect_codes.h"
#include "runtime/timing.h"

namespace {
bool selector_traversal_first(int s) {
    return s == 6 || s == 7;
}
bool selector_no_fallback(int s) {
    return s == 0 || s == 512 || s == 1024;
}
}  // namespace

struct connect_device_t::state_t : std::enable_shared_from_this<state_t> {
    // Recursive because begin runs under the lock and may call on_result, which takes it again.
    std::recursive_mutex lock;
    connect_info_t info;
    connector_r connector{bio_new};
    nat_r nat{bio_new};
    timer_r timer{bio_new};
    done_t done;
    retained<socket_r> sock;
    uint64_t gen = 0;  // the current connection; results of older ones are dropped
    bool finished = true;
    bool traversal = false;
    bool closed = false;

    ~state_t() {
        connector.close();
        connector.reset();
        nat.reset();
        timer.reset();
    }

    // Starts one connection (direct or traversal); caller holds the lock.
    void begin(bool via_traversal) {
        // If the direct try is number 1 and the traversal number 2, a late result for 1 no longer
        // matches gen and is ignored.
        const uint64_t g = ++gen;
        finished = false;
        traversal = via_traversal;
        socket_r s(bio_new);
        sock = retained<socket_r>(s);
        socket_r(s).reset();
        std::weak_ptr<state_t> weak = weak_from_this();
        bas::callback<void()> expire([weak, g]() {
            if (auto st = weak.lock()) st->on_timeout(g);
        });
        // The traversal gets a full wait of its own, so a direct try followed by one can last
        // about twice this time.
        timer.wait(static_cast<int>(kx::timing().single_way_connect_timeout_ms), expire.get());
        bas::callback<void(int, socket_r)> result([weak, g](int err, socket_r sk) {
            if (auto st = weak.lock()) st->on_result(g, err, sk);
        });
        if (!via_traversal) {
            connector.connect(s, info.internet.addr, info.internet.port, result.get());
        } else if (!nat.valid() ||
                   !nat.connect(s, info.sn, info.nat_server1.addr, info.nat_server1.port,
                                info.nat_server2.addr, info.nat_server2.port,
                                info.relay_server.addr, info.relay_server.port, info.policy,
                                result.get())) {
            // A traversal that cannot start is reported like a failed one, so done still hears of
            // it. On this path done runs while the caller of begin holds the lock.
            on_result(g, kx_err_nat_failed, socket_r());
        }
    }

    void on_result(uint64_t g, int err, socket_r s) {
        done_t d;
        {
            std::lock_guard<std::recursive_mutex> lk(lock);
            if (closed || g != gen || finished) return;
            finished = true;
            timer.cancel();
            d = done;
        }
        if (err != 0)
            d(err, socket_r(), 0);
        else
            d(0, s, 0);
    }

    void on_timeout(uint64_t g) {
        done_t d;
        {
            std::lock_guard<std::recursive_mutex> lk(lock);
            if (closed || g != gen || finished) return;
            sock.get().close_socket();
            // Policy 3, for example, starts direct and moves on to the traversal here. Policies 6
            // and 7 began with the traversal, and 0, 512 and 1024 allow no second try, so those
            // end with the timeout error.
            if (!traversal && !selector_no_fallback(info.policy)) {
                begin(true);  // the direct connection timed out: try the traversal
                return;
            }
            finished = true;
            d = done;
        }
        d(kx_err_connect_timeout, socket_r(), 0);
    }
};

connect_device_t::connect_device_t() : state_(std::make_shared<state_t>()) {
    state_->connector.open(state_->connector.get_strand());
}

connect_device_t::~connect_device_t() {
    std::lock_guard<std::recursive_mutex> lk(state_->lock);
    // A handler that has already locked its weak reference sees this flag and leaves without
    // calling done.
    state_->closed = true;
    state_->timer.cancel();
}

void connect_device_t::start(const done_t& done) {
    std::lock_guard<std::recursive_mutex> lk(state_->lock);
    state_->info = info_;
    state_->done = done;
    state_->begin(selector_traversal_first(info_.policy));
}

void connect_device_t::connect(const sock_info_callback_t& done, const auth_info_t*, bool, bool,
                               bool) {
    // The state stores the callback made below, so a strong reference in it would be a cycle that
    // keeps the state alive.
    std::weak_ptr<state_t> weak = state_;
    start(done_t([done, weak](int err, socket_r sock, int) {
        if (!done.valid()) return;
        auto* rec = new authenticate::kx_sock_info_t();
        rec->err = err;
        if (err == 0) {
            rec->sock = retained<socket_r>(sock);
            rec->need_login = 1;
        }
        // Reports the kind of connection begun last, so a success after the fallback shows as
        // ct_p2p.
        if (auto st = weak.lock()) {
            std::lock_guard<std::recursive_mutex> lk(st->lock);
            rec->ct = st->traversal ? ct_p2p : ct_direct;
        }
        done(rec);
    }));
}
