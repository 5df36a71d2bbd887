#pragma once
// Connector ("uid.impl.bas.net.connector"): turns a host text and a port into a connected TCP
// socket. The caller makes the socket and hands it in; one attempt per call, no retry and no
// time-out of its own (the caller closes the socket to give up).
//   connector_r c(bio_new);
//   c.open(c.get_strand());
//   socket_r s(bio_new);
//   c.connect(s, "127.0.0.1", port, done.get());   // done: bas::callback<void(int, socket_r)>
// done gets (0, the socket) when connected, (error value, the socket) when the attempt failed,
// (net_err_lookup_failed, empty handle) when the name did not resolve.
#include "runtime/active_object.h"
#include "runtime/callback.h"
#include "runtime/net_result.h"
#include "runtime/socket.h"

inline constexpr const char bio_connector_uid[] = "uid.impl.bas.net.connector";

struct connector_intf_t : bio_interface_t {
    void (*connect)(void* obj, socket_r& socket, const char* host, unsigned short port,
                    callback_m* done);
    // Connects before returning; 0 or the error value.
    int (*connect_il)(void* obj, socket_r& socket, const char* host, unsigned short port);
};

class connector_r : public bio_active_handle_tt<connector_intf_t, "uid.impl.bas.net.connector",
                                                bio_getter::waits> {
public:
    using bio_active_handle_tt::bio_active_handle_tt;

    static connector_intf_t* table() noexcept { return vtbl(); }

    void connect(socket_r& socket, const char* host, unsigned short port, callback_m* done) const {
        call_slot_void(&connector_intf_t::connect, socket, host, port, done);
    }
    int connect_il(socket_r& socket, const char* host, unsigned short port) const {
        return call_slot(&connector_intf_t::connect_il, bio_err_no_object, socket, host, port);
    }
};
