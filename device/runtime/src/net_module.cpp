// Registration of the network classes: their class tables (slots bound by the binders below),
// object tables and active-object tables, published under their interface ids.
#include "runtime/net_module.h"

#include "acceptor_impl.h"
#include "connector_impl.h"
#include "runtime/active_object.h"
#include "socket_impl.h"
#include "udp_socket_impl.h"

// Each binder casts the object and calls the member of the same name. No exception crosses a
// slot: one turns into the slot's failure result (nothing, 0, false or an error value). Hook
// slots wrap the caller's record in a typed callback (the member's hook takes its own
// reference) and return the record the hook holds afterwards.

// The hook slot of every class: wraps the raw record in the hook's typed callback.
template <class T, class Sig, callback_m* (T::*Member)(const bas::callback<Sig>&)>
callback_m* bio_hook_slot(void* obj, callback_m* cb) noexcept {
    // The member is a template argument, so each hook gets a plain function of its own whose
    // address fits a table slot. The result type is spelled out because nullptr alone does not
    // carry it.
    return bio_slot_guard<callback_m*>(
        nullptr, [&] { return (static_cast<T*>(obj)->*Member)(bas::callback<Sig>(cb)); });
}

// T must be the class whose pointer arrives as void*: the cast neither checks nor adjusts the
// pointer, so a table filled for one class may be used only with objects of that class.
template <class T>
struct _bio_binder_socket_ {
    static T* self(void* obj) { return static_cast<T*>(obj); }

    static int attach_socket(void* obj, int fd) noexcept {
        // EBADF is the answer to an exception here and in the other slots that return an error
        // value, so callers handle it like any other errno result.
        return bio_slot_guard(EBADF, [&] { return self(obj)->attach_socket(fd); });
    }
    static void close_socket(void* obj) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->close_socket(); });
    }
    static void get_peer_addr(void* obj, char* text, unsigned short* port) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->get_peer_addr(text, port); });
    }
    static void set_no_delay(void* obj, bool on) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->set_no_delay(on); });
    }
    static int set_send_buffer_size(void* obj, unsigned int size) noexcept {
        return bio_slot_guard(EBADF, [&] { return self(obj)->set_send_buffer_size(size); });
    }
    static int set_send_low_watermark(void* obj, unsigned int size) noexcept {
        return bio_slot_guard(EBADF, [&] { return self(obj)->set_send_low_watermark(size); });
    }
    static std::size_t write(void* obj, void* data, unsigned int length) noexcept {
        // The result type is given explicitly because the literal 0 is an int while the slot
        // returns std::size_t. An exception therefore reads as zero bytes.
        return bio_slot_guard<std::size_t>(0, [&] { return self(obj)->write(data, length); });
    }
    // The buffer variants return int32_t where the raw-memory ones return std::size_t; each
    // function has to keep the exact type of its table slot, or the assignment in fill does not
    // compile.
    static int32_t write_buffer(void* obj, buffer* buf) noexcept {
        return bio_slot_guard<int32_t>(0, [&] { return self(obj)->write_buffer(buf); });
    }
    static std::size_t read(void* obj, void* data, unsigned int length) noexcept {
        return bio_slot_guard<std::size_t>(0, [&] { return self(obj)->read(data, length); });
    }
    static int32_t read_buffer(void* obj, buffer* buf) noexcept {
        return bio_slot_guard<int32_t>(0, [&] { return self(obj)->read_buffer(buf); });
    }
    static std::size_t read_some(void* obj, void* data, unsigned int length) noexcept {
        return bio_slot_guard<std::size_t>(0, [&] { return self(obj)->read_some(data, length); });
    }
    // The completion record is passed on raw, without the typed wrapping that the hook slots do.
    // With no return value, an exception stopped here is not reported to the caller by this slot.
    static void send(void* obj, void* data, unsigned int length, callback_m* done) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->send(data, length, done); });
    }
    static void send_buffer(void* obj, buffer* buf, callback_m* done) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->send_buffer(buf, done); });
    }
    static void recv(void* obj, void* data, unsigned int length, callback_m* done) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->recv(data, length, done); });
    }
    static void recv_some(void* obj, void* data, unsigned int length, callback_m* done) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->recv_some(data, length, done); });
    }

    // Passed to bio_publish_class to bind the table. A slot added to socket_intf_t needs its line
    // here as well, since nothing in this function notices one that was left out.
    static void fill(socket_intf_t& t) {
        t.attach_socket = &attach_socket;
        t.close_socket = &close_socket;
        t.get_peer_addr = &get_peer_addr;
        t.set_no_delay = &set_no_delay;
        t.set_send_buffer_size = &set_send_buffer_size;
        t.set_send_low_watermark = &set_send_low_watermark;
        t.write = &write;
        t.write_buffer = &write_buffer;
        t.read = &read;
        t.read_buffer = &read_buffer;
        t.read_some = &read_some;
        t.send = &send;
        t.send_buffer = &send_buffer;
        t.recv = &recv;
        t.recv_some = &recv_some;
        // The signature must be the one the member's hook takes, or the template does not match.
        // The send and recv hooks share void(int, int), so swapping those two members would still
        // compile.
        t.hook_on_send = &bio_hook_slot<T, void(int, int), &T::hook_on_send>;
        t.hook_on_recv = &bio_hook_slot<T, void(int, int), &T::hook_on_recv>;
        t.hook_on_error = &bio_hook_slot<T, void(int), &T::hook_on_error>;
    }
};

// The datagram counterpart of the socket binder, with the same rule that T is the object's real
// class. The functions that return bool give false on an exception.
template <class T>
struct _bio_binder_udp_socket_ {
    static T* self(void* obj) { return static_cast<T*>(obj); }

    static void send_to(void* obj, const char* host, unsigned short port, void* data,
                        unsigned int length, callback_m* done) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->send_to(host, port, data, length, done); });
    }
    static void recv_from(void* obj, void* data, unsigned int length, callback_m* done) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->recv_from(data, length, done); });
    }
    // The port is an unsigned int here but an unsigned short in the neighbouring functions; the
    // type follows the table slot and must not be evened out on one side only.
    static bool set_broadcast(void* obj, const char* address, unsigned int port) noexcept {
        return bio_slot_guard(false, [&] { return self(obj)->set_broadcast(address, port); });
    }
    static bool join_multicast(void* obj, const char* address, unsigned short port,
                               const char* group) noexcept {
        return bio_slot_guard(false,
                              [&] { return self(obj)->join_multicast(address, port, group); });
    }
    static bool leave_multicast(void* obj, const char* group) noexcept {
        return bio_slot_guard(false, [&] { return self(obj)->leave_multicast(group); });
    }
    // Returns nothing, so a caller cannot learn from this slot whether opening worked.
    static void open_udp(void* obj, const char* address, unsigned short port) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->open_udp(address, port); });
    }
    static void close_udp(void* obj) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->close_udp(); });
    }

    static void fill(udp_socket_intf_t& t) {
        t.send_to = &send_to;
        t.recv_from = &recv_from;
        t.set_broadcast = &set_broadcast;
        t.join_multicast = &join_multicast;
        t.leave_multicast = &leave_multicast;
        t.open_udp = &open_udp;
        t.close_udp = &close_udp;
        t.hook_on_send = &bio_hook_slot<T, void(int, int), &T::hook_on_send>;
        // This signature has a char* ahead of the two integers, unlike the stream socket's recv
        // hook, so a callback record made for one does not suit the other.
        t.hook_on_recv = &bio_hook_slot<T, void(char*, int, int), &T::hook_on_recv>;
    }
};

template <class T>
struct _bio_binder_connector_ {
    static T* self(void* obj) { return static_cast<T*>(obj); }

    // connector_t::connect wraps done itself. If the host gives no target, it invokes the callback
    // from inside this call with net_err_lookup_failed and an empty socket; otherwise the
    // completion runs on the connector's strand and passes the socket on.
    static void connect(void* obj, socket_r& socket, const char* host, unsigned short port,
                        callback_m* done) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->connect(socket, host, port, done); });
    }
    // Blocks the calling thread and bypasses the strand. The result is 0 once connected,
    // net_err_lookup_failed when the host gives no target, or an error value such as ETIMEDOUT
    // when the peer does not answer within socket_blocking_wait_ms. EBADF can also stand for an
    // exception.
    static int connect_il(void* obj, socket_r& socket, const char* host,
                          unsigned short port) noexcept {
        return bio_slot_guard(EBADF, [&] { return self(obj)->connect_il(socket, host, port); });
    }

    static void fill(connector_intf_t& t) {
        t.connect = &connect;
        t.connect_il = &connect_il;
    }
};

template <class T>
struct _bio_binder_acceptor_ {
    static T* self(void* obj) { return static_cast<T*>(obj); }

    // An exception while starting gives false.
    static bool start(void* obj, const char* address, unsigned short port) noexcept {
        return bio_slot_guard(false, [&] { return self(obj)->start(address, port); });
    }
    static void stop(void* obj) noexcept {
        bio_slot_guard_void(0, [&] { self(obj)->stop(); });
    }

    static void fill(acceptor_intf_t& t) {
        t.start = &start;
        t.stop = &stop;
        // The hook's signature takes the socket_r by value, so the callback gets a handle of its
        // own rather than a reference to the caller's variable.
        t.hook_on_accept = &bio_hook_slot<T, void(socket_r), &T::hook_on_accept>;
    }
};

namespace {

// The second template argument adds the active-object table, which the mutex and event classes do
// without. The tables are namespace-scope objects, so they exist once per class, not once per
// object.
bio_class_tables_tt<socket_intf_t, bio_active_object_table_t> g_socket_tables;
bio_class_tables_tt<udp_socket_intf_t, bio_active_object_table_t> g_udp_socket_tables;
bio_class_tables_tt<connector_intf_t, bio_active_object_table_t> g_connector_tables;
bio_class_tables_tt<acceptor_intf_t, bio_active_object_table_t> g_acceptor_tables;

}  // namespace

// Each call ties together an implementation class, its tables, its interface id and the fill
// function made for that same class; a new network class needs all four. The result is 0 in every
// case, since nothing the publishing calls may return is looked at.
int bio_register_bas_net() {
    bio_publish_class<socket_t>(g_socket_tables, bio_socket_uid,
                                &_bio_binder_socket_<socket_t>::fill);
    bio_publish_class<udp_socket_t>(g_udp_socket_tables, bio_udp_socket_uid,
                                    &_bio_binder_udp_socket_<udp_socket_t>::fill);
    bio_publish_class<connector_t>(g_connector_tables, bio_connector_uid,
                                   &_bio_binder_connector_<connector_t>::fill);
    bio_publish_class<acceptor_t>(g_acceptor_tables, bio_acceptor_uid,
                                  &_bio_binder_acceptor_<acceptor_t>::fill);
    return 0;
}

// The four counters are read one after another, not as one snapshot. If a socket goes away and a
// connector appears between the reads, both can be counted though they never lived together, so
// exact comparisons need the network objects to be at rest.
net_live_counts_t net_live_counts() {
    net_live_counts_t counts;
    counts.sockets = type_counter_t<socket_t>::count();
    counts.udp_sockets = type_counter_t<udp_socket_t>::count();
    counts.connectors = type_counter_t<connector_t>::count();
    counts.acceptors = type_counter_t<acceptor_t>::count();
    return counts;
}

BIO_STATIC_REGISTER(bio_bas_net, bio_register_bas_net)
