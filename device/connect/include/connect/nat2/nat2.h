#pragma once
// The NAT traversal module, registered under "uid.impl.nat2": the peer-to-peer way hands it both
// NAT servers, the relay server, the device's serial and the connect-policy selector, and it
// answers once with (0, the caller's socket now holding a connection to the device) or an error
// (0x40700001 the traversal failed, 0x40700003 a connection was won but no socket was given).
//
// Each connect runs its set-up (name resolution, the control link's start) on a worker thread of
// its own; the traversal then runs in the traversal client (one per process, made by the first
// module object) and its result arrives on the event thread, a traversal thread or a UPnP reader.
// After answering, the module reports the attempt to NAT server 1 and ends the control link.
#include <atomic>
#include <cstdint>
#include <thread>

#include "connect/nat2/xstun_client.h"
#include "runtime/active_object.h"
#include "runtime/callback.h"
#include "runtime/socket.h"

using KXConnectPolicy = int32_t;

class nat2_t : public bas::active_object_tt<nat2_t> {
public:
    nat2_t();
    ~nat2_t();

    // One attempt per object: a second call is refused (false, its callback never called) and
    // leaves the running attempt alone.
    bool connect(socket_r sock, const char* sn, const char* nat1_host, int nat1_port,
                 const char* nat2_host, int nat2_port, const char* relay_host, int relay_port,
                 KXConnectPolicy policy, callback_m* cb);

    // The traversal client's result callback.
    static void connected_to_peer(connecter* c, long descriptor, trav_status_t status, void* user);

    void on_clean();

private:
    void i_do_connect();
    void answer(int err, socket_r sock);

    bas::callback<void(int, socket_r)> result_;
    socket_r sock_;
    pj_sockaddr_in nat1_addr_{};
    int64_t start_ms_ = 0;
    int64_t end_ms_ = 0;
    char sn_[20] = {};
    char nat1_host_[50] = {};
    int nat1_port_ = 0;
    char nat2_host_[50] = {};
    int nat2_port_ = 0;
    char relay_host_[50] = {};
    int relay_port_ = 0;
    KXConnectPolicy policy_ = 0;
    std::atomic<bool> started_{false};
    std::thread worker_;
};

void bio_register_nat2();

// The process's traversal client (made by the first module object), or null before.
xstun_client* nat2_traversal_client();
// Stops and frees the traversal client (every attempt must have ended): tests and an orderly
// shutdown; the next module object makes a new one.
void nat2_shutdown();
// Module objects alive (each from its creation to its last release).
long nat2_live_count();
