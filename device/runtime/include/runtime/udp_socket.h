#pragma once
// UDP socket of the device runtime ("uid.impl.bas.net.udp_socket"), reached through
// udp_socket_r. One datagram per send_to / recv_from; completions run on the object's strand and
// go to the done callback given with the call, otherwise to the on_send / on_recv hook.
//   send:    (error value, bytes sent)
//   receive: (sender address text, error value, bytes); the receiver frees the text with
//            mem_free. A datagram longer than the buffer is cut to the buffer's length.
//
//   udp_socket_r u(bio_new);
//   u.open(strand);                                   // deliver on the caller's strand
//   u.hook_on_recv() = bas::callback<void(char*, int, int)>(...);
//   u.open_udp("127.0.0.1", 0);                       // or set_broadcast / join_multicast
//   u.recv_from(buf, sizeof buf, nullptr);
//   u.close_udp(); u.close(); u.reset();
#include "runtime/active_object.h"
#include "runtime/callback.h"
#include "runtime/net_hook.h"
#include "runtime/net_result.h"

inline constexpr const char bio_udp_socket_uid[] = "uid.impl.bas.net.udp_socket";

struct udp_socket_intf_t : bio_interface_t {
    void (*send_to)(void* obj, const char* host, unsigned short port, void* data,
                    unsigned int length, callback_m* done);
    void (*recv_from)(void* obj, void* data, unsigned int length, callback_m* done);
    bool (*set_broadcast)(void* obj, const char* address, unsigned int port);
    bool (*join_multicast)(void* obj, const char* address, unsigned short port, const char* group);
    bool (*leave_multicast)(void* obj, const char* group);
    void (*open_udp)(void* obj, const char* address, unsigned short port);
    void (*close_udp)(void* obj);
    callback_m* (*hook_on_send)(void* obj, callback_m* cb);
    callback_m* (*hook_on_recv)(void* obj, callback_m* cb);
};

class udp_socket_r : public bio_active_handle_tt<udp_socket_intf_t, "uid.impl.bas.net.udp_socket",
                                                 bio_getter::waits> {
public:
    using bio_active_handle_tt::bio_active_handle_tt;

    static udp_socket_intf_t* table() noexcept { return vtbl(); }

    void send_to(const char* host, unsigned short port, void* data, unsigned int length,
                 callback_m* done) const {
        call_slot_void(&udp_socket_intf_t::send_to, host, port, data, length, done);
    }
    void recv_from(void* data, unsigned int length, callback_m* done) const {
        call_slot_void(&udp_socket_intf_t::recv_from, data, length, done);
    }
    bool set_broadcast(const char* address, unsigned int port) const {
        return call_slot(&udp_socket_intf_t::set_broadcast, false, address, port);
    }
    bool join_multicast(const char* address, unsigned short port, const char* group) const {
        return call_slot(&udp_socket_intf_t::join_multicast, false, address, port, group);
    }
    bool leave_multicast(const char* group) const {
        return call_slot(&udp_socket_intf_t::leave_multicast, false, group);
    }
    void open_udp(const char* address, unsigned short port) const {
        call_slot_void(&udp_socket_intf_t::open_udp, address, port);
    }
    void close_udp() const { call_slot_void(&udp_socket_intf_t::close_udp); }
    net_hook_setter_t hook_on_send() const { return hook(&udp_socket_intf_t::hook_on_send); }
    net_hook_setter_t hook_on_recv() const { return hook(&udp_socket_intf_t::hook_on_recv); }
    // The same, called at once with a record (null empties the hook); returns the record held.
    callback_m* hook_on_send(callback_m* cb) const { return hook_on_send()(cb); }
    callback_m* hook_on_recv(callback_m* cb) const { return hook_on_recv()(cb); }

private:
    net_hook_setter_t hook(callback_m* (*udp_socket_intf_t::*slot)(void*, callback_m*)) const {
        udp_socket_intf_t* t = valid() ? vtbl() : nullptr;
        return {t ? t->*slot : nullptr, get()};
    }
};
