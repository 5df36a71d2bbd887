#pragma once
// acceptor_t: the implementation behind the acceptor's table (see runtime/acceptor.h).
#include <memory>

#include "net_asio.h"
#include "runtime/acceptor.h"
#include "runtime/socket.h"

class acceptor_t : public bas::active_object_tt<acceptor_t> {
public:
    acceptor_t();
    ~acceptor_t();

    bool start(const char* address, unsigned short port);
    void stop();
    callback_m* hook_on_accept(const bas::callback<void(socket_r)>& hook);

    // Active-object hooks: open makes a fresh listening endpoint, close stops and drops it.
    void on_open();
    void on_close();

    // Completion of an accept, on the acceptor's strand.
    void i_handle_accept(const net_error_code& ec);

private:
    void accept_next();

    std::unique_ptr<net_asio::ip::tcp::acceptor> acceptor_;
    bas::callback<void(socket_r)> hook_;
    socket_r pending_;  // the next connection is accepted into this socket
};
