#pragma once
// The session's command port with its keep-alive. From the moment a socket is attached it sends
// the header-only heartbeat 0xA01 every heartbeat interval and notes when a heartbeat is answered
// with status 0; a device silent for longer than the dead limit has its socket closed, which
// makes the port report a connection error to its owner. The limits come from kx::timing().
//
// The heartbeat stops as soon as the connection closes, whatever closed it, and starts again
// with the next attach. While it runs, its pending tick holds a reference on the port: owners
// close a port (i_do_close) before they drop it.
//
// Silence is measured on the steady clock, so setting the wall clock neither kills a live
// session nor keeps a dead one. A device is closed at the first tick that finds it silent for
// longer than the dead limit with at least dead/interval heartbeats left unanswered (six with
// the defaults): a tick that runs late because the phone was busy cannot cut the allowance
// short, and a silent device gets exactly six heartbeats before the seventh tick closes it.
#include <cstdint>

#include "protocol/command_codes.h"
#include "protocol/net_port.h"
#include "runtime/timer.h"
#include "runtime/timing.h"

class heartbeat_command_t : public net::net_port_command_t {
public:
    heartbeat_command_t() { header_ = {net::k_code_heartbeat, 0, 0, 0}; }
    ~heartbeat_command_t() override = default;
};

template <class P>
class pu_proxy_tt : public net::net_port_tt<P> {
public:
    pu_proxy_tt();
    ~pu_proxy_tt() override;

    // The port's socket_bound_ hook: a fresh allowance and the first tick one interval later. A
    // tick still pending from an earlier attach is replaced.
    void on_socket_bind();
    // Cancels a pending tick (on the port's strand); the next attach starts the cycle again.
    void cancel_heartbeat();

    // The tick, on a worker: posts iheartbeat to the port's strand.
    void heartbeat();
    // The tick's work, on the port's strand.
    void iheartbeat();
    // Answer to a heartbeat: status 0 restarts the allowance; anything else is ignored.
    void on_heart_response(net::net_port_header_t header, retained<buffer*> body);

protected:
    // The connection closed: no further tick until the next attach.
    void on_connection_closed() override;

private:
    void stop_ticking();
    void drop_heart_command();

    // True when the device has been silent too long.
    static bool silent_too_long(int64_t silent_ms, int unanswered, const kx::timing_t& t);

    int64_t heart_time_ = 0;  // steady ms of the attach or of the last good answer
    int unanswered_ = 0;      // heartbeats sent since then
    timer_r heart_timer_;
    bas::callback<void()> heart_callback_;
    heartbeat_command_t* heart_command_ = nullptr;  // one reference while outstanding
};

extern template class pu_proxy_tt<kx_v1_protocol>;
extern template class pu_proxy_tt<kx_v2_protocol>;
