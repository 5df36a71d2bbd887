#pragma once
// connector_t: the implementation behind connector_r (see runtime/connector.h).
#include "net_asio.h"
#include "runtime/connector.h"

class connector_t : public bas::active_object_tt<connector_t> {
public:
    void connect(socket_r& socket, const char* host, unsigned short port, callback_m* done);
    int connect_il(socket_r& socket, const char* host, unsigned short port);

    // Completion of connect, on the connector's strand.
    void i_handle_connect(const net_error_code& ec, unsigned short port, socket_r socket,
                          const bas::callback<void(int, socket_r)>& done);
};
