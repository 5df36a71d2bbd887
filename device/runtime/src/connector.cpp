// connector_t: one connection attempt per call, asynchronous (connect) or blocking (connect_il).
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "connector_impl.h"
#include "net_target.h"
#include "net_wait.h"
#include "runtime/timing.h"
#include "socket_impl.h"

void connector_t::connect(socket_r& socket, const char* host, unsigned short port,
                          callback_m* done) {
    bas::callback<void(int, socket_r)> cb(done);
    auto target = net_connect_target(host);
    if (!target) {
        cb(net_err_lookup_failed, socket_r());
        return;
    }
    socket.retain();  // the attempt's reference, given back after the callback
    auto* impl = static_cast<socket_t*>(socket.get());
    impl->begin_connect();
    strand_r s = get_strand();
    // async_connect opens the stream socket for the endpoint's family when it is not open yet.
    impl->get_socket().async_connect(
        {*target, port}, net_on_strand(s, [self = retained<connector_t*>(this), port, socket,
                                           cb = std::move(cb)](const net_error_code& ec) {
            self->i_handle_connect(ec, port, socket, cb);
        }));
}

void connector_t::i_handle_connect(const net_error_code& ec, unsigned short /*port*/,
                                   socket_r socket,
                                   const bas::callback<void(int, socket_r)>& done) {
    auto* impl = static_cast<socket_t*>(socket.get());
    if (!ec) impl->set_no_delay(true);
    // The owner's close ends the attempt: cancelled, whichever of the shutdown's reset or the
    // close's cancellation reached the attempt first.
    const int error = ec && impl->closed_by_owner() ? ECANCELED : net_error_value(ec);
    done(error, socket);
    socket.reset();
}

int connector_t::connect_il(socket_r& socket, const char* host, unsigned short port) {
    auto target = net_connect_target(host);
    if (!target) return net_err_lookup_failed;
    auto& stream = static_cast<socket_t*>(socket.get())->get_socket();
    net_asio::ip::tcp::endpoint endpoint(*target, port);
    net_error_code ec;
    if (!stream.is_open()) {
        stream.open(endpoint.protocol(), ec);
        if (ec) return net_error_value(ec);
    }
    // A non-blocking connect and a bounded wait, so that a peer that never answers cannot hold
    // the caller for ever.
    int fd = stream.native_handle();
    stream.non_blocking(true, ec);
    if (ec) return net_error_value(ec);
    int result = 0;
    if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
        result = errno;
        if (result == EINPROGRESS) {
            int r = net_wait_ready(fd, POLLOUT, kx::timing().socket_blocking_wait_ms);
            if (r == 0) {
                result = ETIMEDOUT;
            } else if (r < 0) {
                result = errno;
            } else {
                socklen_t len = sizeof result;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &len) != 0) result = errno;
            }
        }
    }
    stream.non_blocking(false, ec);
    return result;
}
