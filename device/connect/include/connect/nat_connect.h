#pragma once
// The peer-to-peer way (ct 2): hands the whole NAT traversal to the module registered under
// "uid.impl.nat2", which answers once with a connected socket or an error.
#include <cstdint>

#include "connect/sock_info.h"
#include "runtime/active_object.h"
#include "runtime/handle.h"
#include "runtime/socket.h"

// The traversal module's interface: one operation. It returns at once and later calls cb exactly
// once with (int err, socket_r sock).
struct nat2_intf_t : bio_interface_t {
    bool (*connect)(void* obj, socket_r sock, const char* sn, const char* nat1_host, int nat1_port,
                    const char* nat2_host, int nat2_port, const char* relay_host, int relay_port,
                    int policy, callback_m* cb);
};
inline constexpr const char nat2_uid[] = "uid.impl.nat2";

class nat2_r : public bio_handle_tt<nat2_intf_t, "uid.impl.nat2", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    bool connect(socket_r sock, const char* sn, const char* nat1_host, int nat1_port,
                 const char* nat2_host, int nat2_port, const char* relay_host, int relay_port,
                 int policy, callback_m* cb) const {
        return call_slot(&nat2_intf_t::connect, false, sock, sn, nat1_host, nat1_port, nat2_host,
                         nat2_port, relay_host, relay_port, policy, cb);
    }
};

// The older traversal interface "uid.impl.nat" (same operation). No module of this system
// registers it; its getter waits like the other connection classes' getters, for the registry's
// bound, and the handle then stays empty.
using nat_intf_t = nat2_intf_t;
class nat_r : public bio_handle_tt<nat_intf_t, "uid.impl.nat", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    bool connect(socket_r sock, const char* sn, const char* nat1_host, int nat1_port,
                 const char* nat2_host, int nat2_port, const char* relay_host, int relay_port,
                 int policy, callback_m* cb) const {
        return call_slot(&nat_intf_t::connect, false, sock, sn, nat1_host, nat1_port, nat2_host,
                         nat2_port, relay_host, relay_port, policy, cb);
    }
};

// Live nat_connect_t objects beyond which the way is no longer used.
inline constexpr long nat_connect_limit = 1023;

class nat_connect_t : public bas::active_object_tt<nat_connect_t> {
public:
    // mode 1: traversal through "uid.impl.nat2" (the one every manager uses); 0: "uid.impl.nat".
    explicit nat_connect_t(int mode = 1);
    ~nat_connect_t();

    void connect(const char* nat1_host, int nat1_port, const char* nat2_host, int nat2_port,
                 const char* relay_host, int relay_port, int policy, const char* sn,
                 way_callback_t way_cb);

    static long live_count();

private:
    struct holder_t {
        nat_r nat;
        nat2_r nat2;
        int mode;
    };
    holder_t* holder_;
};
