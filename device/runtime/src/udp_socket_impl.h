/*
 * Declares a UDP object that is opened in one of several ways and then sends or receives single
 * datagrams asynchronously. A completion goes to the callback given with the call, or to the
 * stored hook when that callback is not valid. Every opening call first discards the current
 * socket, so a failed one leaves none.
 */
#pragma once
// udp_socket_t: the implementation behind udp_socket_r (see runtime/udp_socket.h).
#include <memory>

#include "net_asio.h"
#include "runtime/udp_socket.h"

class udp_socket_t : public bas::active_object_tt<udp_socket_t> {
public:
    using socket_type = net_asio::ip::udp::socket;
    using endpoint_type = net_asio::ip::udp::endpoint;

    // The buffer is not copied: data must stay valid until the completion has run.
    void send_to(const char* host, unsigned short port, void* data, unsigned int length,
                 callback_m* done);
    void recv_from(void* data, unsigned int length, callback_m* done);
    bool set_broadcast(const char* address, unsigned int port);
    bool join_multicast(const char* address, unsigned short port, const char* group);
    bool leave_multicast(const char* group);
    void open_udp(const char* address, unsigned short port);
    // Closes the socket but keeps the object in socket_, unlike discard_socket.
    void close_udp();
    callback_m* hook_on_send(const bas::callback<void(int, int)>& hook);
    callback_m* hook_on_recv(const bas::callback<void(char*, int, int)>& hook);

    // Completions, on the strand.
    void i_on_sended(const bas::callback<void(unsigned int, unsigned int)>& done,
                     const net_error_code& ec, unsigned int bytes);
    void i_on_recved(const endpoint_type& sender,
                     const bas::callback<void(char*, int, unsigned int)>& done,
                     const net_error_code& ec, unsigned int bytes);

    void on_clean();

private:
    // A fresh socket of the address's family bound to (address, port), address reuse set before
    // the bind when asked; null on any failure.
    static std::unique_ptr<socket_type> make_bound(const net_asio::ip::address& address,
                                                   unsigned short port, bool reuse);
    void discard_socket();
    void report_send(const bas::callback<void(unsigned int, unsigned int)>& done, int error);

    // Null until an opening succeeds. After close_udp it is set but closed, so send_to tests
    // is_open as well.
    std::unique_ptr<socket_type> socket_;
    bas::callback<void(int, int)> on_send_;
    bas::callback<void(char*, int, int)> on_recv_;
};
