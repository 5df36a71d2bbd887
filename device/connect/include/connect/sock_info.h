#pragma once
// The record a connection manager hands to the login handshake for each way that has an
// outcome. Ownership passes to the receiver, which deletes it.
#include <string>

#include "runtime/callback.h"
#include "runtime/retained.h"
#include "runtime/socket.h"

namespace authenticate {

// The handshake's result: (error, socket, protocol version, is_auth, ct).
using auth_callback_t = bas::callback<void(int, retained<socket_r>, int, int, int)>;

struct kx_sock_info_t {
    int err = 0;              // 0: sock is connected; -1: attempt time-out; else the way failed
    retained<socket_r> sock;  // empty unless err is 0
    int ct = 0;               // 1 direct, 2 peer-to-peer, 3 relay; 0 the attempt time-out
    int need_login = 0;       // 1: the login still has to be sent on sock
    auth_callback_t auth_cb;  // filled by the handshake
    std::string reply;        // relay: the device's login answer
};

}  // namespace authenticate

// Delivery of records from the manager to the handshake.
using sock_info_callback_t = bas::callback<void(authenticate::kx_sock_info_t*)>;

// What a way reports to its manager: (err, socket, ct, need_login, reply text or null). The
// text is only valid during the call.
using way_callback_t = bas::callback<void(int, socket_r, int, int, const char*)>;
