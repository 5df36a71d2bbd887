#pragma once
// TCP stream socket of the device runtime ("uid.impl.bas.net.socket"), reached through socket_r.
// Asynchronous operations complete on the socket's strand and go to the done callback given
// with the call, otherwise to the on_send / on_recv hook; a failed one then also goes to the
// on_error hook. Done callbacks and the send/recv hooks receive (error value, bytes); the error
// hook receives the error value (net_result.h).
//
//   socket_r s(bio_new);                        // a new socket, count 1
//   connector.connect(s, "127.0.0.1", port, done.get());
//   s.hook_on_error() = bas::callback<void(int)>(...);
//   s.recv(data, 12, nullptr);                  // completes at the on_recv hook
//   s.close_socket();                           // pending operations end with ECANCELED
//   s.reset();                                  // destroyed on its strand after the last
//   completion
//
// Copying a handle takes no reference; keep one with retain()/reset() or retained<socket_r>.
// Starting operations, replacing hooks and closing are not locked against completions: do them
// on the socket's strand, or before anything is pending.
#include <cstddef>
#include <cstdint>

#include "runtime/active_object.h"
#include "runtime/buffer.h"
#include "runtime/callback.h"
#include "runtime/net_hook.h"
#include "runtime/net_result.h"

inline constexpr const char bio_socket_uid[] = "uid.impl.bas.net.socket";

// The type of a done callback given to send, send_buffer, recv and recv_some: the record is called
// through this signature, so its function object must take exactly (unsigned int, unsigned int);
// a step that reads them as int adapts them in a function object of its own.
using socket_done_t = bas::callback<void(unsigned int, unsigned int)>;

// The socket's class table, in slot order.
struct socket_intf_t : bio_interface_t {
    // Blocking side (runs on the calling thread).
    int (*attach_socket)(void* obj, int fd);  // 0, or the error value when it cannot adopt fd
    void (*close_socket)(void* obj);
    void (*get_peer_addr)(void* obj, char* text, unsigned short* port);
    void (*set_no_delay)(void* obj, bool on);
    int (*set_send_buffer_size)(void* obj, unsigned int size);    // 0, or the error value
    int (*set_send_low_watermark)(void* obj, unsigned int size);  // 0, or the error value
    std::size_t (*write)(void* obj, void* data, unsigned int length);
    int32_t (*write_buffer)(void* obj, buffer* buf);
    std::size_t (*read)(void* obj, void* data, unsigned int length);
    int32_t (*read_buffer)(void* obj, buffer* buf);
    std::size_t (*read_some)(void* obj, void* data, unsigned int length);
    // Asynchronous side.
    void (*send)(void* obj, void* data, unsigned int length, callback_m* done);
    void (*send_buffer)(void* obj, buffer* buf, callback_m* done);
    void (*recv)(void* obj, void* data, unsigned int length, callback_m* done);
    void (*recv_some)(void* obj, void* data, unsigned int length, callback_m* done);
    callback_m* (*hook_on_send)(void* obj, callback_m* cb);
    callback_m* (*hook_on_recv)(void* obj, callback_m* cb);
    callback_m* (*hook_on_error)(void* obj, callback_m* cb);
};

class socket_r
    : public bio_active_handle_tt<socket_intf_t, "uid.impl.bas.net.socket", bio_getter::waits> {
public:
    using bio_active_handle_tt::bio_active_handle_tt;

    static socket_intf_t* table() noexcept { return vtbl(); }
    static bio_active_object_table_t* active_object_table() noexcept { return active_table(); }

    void close_socket() const { call_slot_void(&socket_intf_t::close_socket); }
    void send(void* data, unsigned int length, callback_m* done) const {
        call_slot_void(&socket_intf_t::send, data, length, done);
    }
    void send_buffer(buffer* buf, callback_m* done) const {
        call_slot_void(&socket_intf_t::send_buffer, buf, done);
    }
    void recv(void* data, unsigned int length, callback_m* done) const {
        call_slot_void(&socket_intf_t::recv, data, length, done);
    }
    void recv_some(void* data, unsigned int length, callback_m* done) const {
        call_slot_void(&socket_intf_t::recv_some, data, length, done);
    }
    net_hook_setter_t hook_on_send() const { return hook(&socket_intf_t::hook_on_send); }
    net_hook_setter_t hook_on_recv() const { return hook(&socket_intf_t::hook_on_recv); }
    net_hook_setter_t hook_on_error() const { return hook(&socket_intf_t::hook_on_error); }
    // The same, called at once with a record (null empties the hook); returns the record held.
    callback_m* hook_on_send(callback_m* cb) const { return hook_on_send()(cb); }
    callback_m* hook_on_recv(callback_m* cb) const { return hook_on_recv()(cb); }
    callback_m* hook_on_error(callback_m* cb) const { return hook_on_error()(cb); }

private:
    net_hook_setter_t hook(callback_m* (*socket_intf_t::*slot)(void*, callback_m*)) const {
        socket_intf_t* t = valid() ? vtbl() : nullptr;
        return {t ? t->*slot : nullptr, get()};
    }
};
