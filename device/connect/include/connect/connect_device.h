#pragma once
// The single-way connection manager (kind 0): one connection at a time, direct TCP to the
// device's Internet address or a traversal through "uid.impl.nat", chosen by the policy
// selector, with a fall-back from direct to traversal after the connect limit
// (timing().single_way_connect_timeout_ms). Its usable-way count is always 0, so the login never
// starts it. No module of this system registers "uid.impl.nat": a connection that needs it fails
// at once with kx_err_nat_failed.
#include <memory>
#include <mutex>

#include "connect/connect_manager.h"
#include "connect/nat_connect.h"
#include "runtime/connector.h"

class connect_device_t : public connect_manager_t {
public:
    // Reports (err, socket, 0).
    using done_t = bas::callback<void(int, socket_r, int)>;

    connect_device_t();
    ~connect_device_t() override;

    // The manager's connect: starts one connection (the login and the flags are not used) and
    // hands its outcome to done as one record: the error, or the socket on which the login still
    // has to be sent, with the way that gave it (direct or traversal).
    void connect(const sock_info_callback_t& done, const auth_info_t* login, bool relay,
                 bool direct, bool p2p) override;
    int way_count() const override { return 0; }

    // Starts one connection; done receives exactly one result.
    void start(const done_t& done);

private:
    // What the pending handlers share with the manager; it outlives the manager when a handler
    // is still pending at destruction, and then only tells that handler to do nothing.
    struct state_t;

    std::shared_ptr<state_t> state_;
};
