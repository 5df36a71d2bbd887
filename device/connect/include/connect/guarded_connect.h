#pragma once
// One TCP connect with its own time-out guard: the connector's completion and the guard's
// expiry race, the first one reports (err, socket) exactly once. A guard that fires closes the
// socket (which ends the pending connect) and reports kx_err_connect_timeout.
//
// The direct way (one per address) and the relay way (one per relay address) each use their own
// instantiation, so their live objects are counted apart.
#include <cstdint>
#include <mutex>

#include "connect/connect_codes.h"
#include "runtime/callback.h"
#include "runtime/connector.h"
#include "runtime/object.h"
#include "runtime/retained.h"
#include "runtime/socket.h"
#include "runtime/timer.h"

using connect_done_t = bas::callback<void(int, socket_r)>;

template <class Tag>
class guarded_connect_tt : public bio_base_t<guarded_connect_tt<Tag>> {
public:
    guarded_connect_tt() : timer_(bio_new), connector_(bio_new) {
        connector_.open(connector_.get_strand());
    }
    ~guarded_connect_tt() {
        timer_.cancel();
        timer_.reset();
        connector_.close();
        connector_.reset();
    }

    // Starts the connect; done receives (0, connected socket) or (error, empty socket).
    void connect(const char* host, uint16_t port, connect_done_t done, int64_t guard_ms) {
        socket_r raw(bio_new);
        retained<socket_r> sock(raw);
        socket_r(raw).reset();  // the retained copy holds it now; give back the creation's
        retained<guarded_connect_tt*> self(this);
        bas::callback<void(int, socket_r)> completed(
            [self, done](int err, socket_r s) { self->on_connect(err, s, done); });
        connector_.connect(raw, host, port, completed.get());
        // The guard runs on the connector's strand, where the connect completes, so closing the
        // socket never races the completion. A lookup that failed has reported already.
        std::lock_guard<std::mutex> lk(lock_);
        if (finished_) return;
        bas::callback<void()> expire([self, sock, done]() { self->on_timeout(sock, done); });
        expire.set_strand(connector_.get_strand());
        timer_.wait(static_cast<int>(guard_ms), expire.get());
    }

private:
    void on_connect(int err, socket_r sock, const connect_done_t& done) {
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (finished_) return;  // the guard came first and has reported
            finished_ = true;
            timer_.cancel();  // nothing left to guard; frees the guard's references now
        }
        if (err != 0)
            done(err, socket_r());
        else
            done(0, sock);
    }

    void on_timeout(const retained<socket_r>& sock, const connect_done_t& done) {
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (finished_) return;
            finished_ = true;
        }
        sock.get().close_socket();
        done(kx_err_connect_timeout, socket_r());
    }

    std::mutex lock_;
    bool finished_ = false;
    timer_r timer_;
    connector_r connector_;
};
