#include "connect/nat_connect.h"

#include "connect/connect_codes.h"
#include "connect/connect_info.h"

nat_connect_t::nat_connect_t(int mode) : holder_(new holder_t{}) {
    holder_->mode = mode;
    if (mode != 0)
        holder_->nat2 = nat2_r(bio_new);
    else
        holder_->nat = nat_r(bio_new);
}

nat_connect_t::~nat_connect_t() {
    holder_->nat2.reset();
    holder_->nat.reset();
    delete holder_;
}

long nat_connect_t::live_count() {
    return static_cast<long>(type_counter_t<nat_connect_t>::count());
}

void nat_connect_t::connect(const char* nat1_host, int nat1_port, const char* nat2_host,
                            int nat2_port, const char* relay_host, int relay_port, int policy,
                            const char* sn, way_callback_t way_cb) {
    socket_r sock(bio_new);
    retained<socket_r> keep(sock);  // alive until the module has answered
    socket_r(sock).reset();
    // The answer does not touch this object: the manager may have let it go by then.
    bas::callback<void(int, socket_r)> answer(
        [way_cb, keep](int err, socket_r s) { way_cb(err, s, ct_p2p, 1, nullptr); });
    bool started = false;
    if (holder_->mode != 0 && holder_->nat2.valid())
        started = holder_->nat2.connect(sock, sn, nat1_host, nat1_port, nat2_host, nat2_port,
                                        relay_host, relay_port, policy, answer.get());
    else if (holder_->mode == 0 && holder_->nat.valid())
        started = holder_->nat.connect(sock, sn, nat1_host, nat1_port, nat2_host, nat2_port,
                                       relay_host, relay_port, policy, answer.get());
    if (!started) {
        // No traversal module could be made, or it refused the attempt (one per module object):
        // the way fails instead of staying silent.
        way_cb(kx_err_nat_failed, socket_r(), ct_p2p, 1, nullptr);
    }
}
