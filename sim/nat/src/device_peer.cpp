/*
 * Plays the camera's end of a NAT traversal on loopback. The NAT server calls on_phone(), which
 * prepares sockets on the peer's own I/O thread for the configured way and returns the addresses
 * to offer. A connection that is accepted, or made by punch(), ends in deliver(), which passes the
 * descriptor to the sink and counts it. Acceptors and timers stay on the I/O thread, while the
 * count, the last phone and the serial field are shared with callers under a mutex.
 */
#include "sim/device_peer.h"

#include <boost/asio/socket_base.hpp>

#include "sim/connection.h"

namespace kx::sim {

namespace {
using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
// The pause after a failed connect; the time the attempt itself took comes on top.
constexpr auto k_retry = std::chrono::milliseconds(20);
constexpr auto k_punch_for = std::chrono::seconds(5);
}  // namespace

struct device_peer_t::impl_t {
    explicit impl_t(device_peer_config_t c) : cfg(std::move(c)) {}

    device_peer_config_t cfg;
    io_thread_t io;
    // I/O thread only.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<std::unique_ptr<tcp::socket>> sockets;  // reserved ports, connects, reads
    // Destroying a timer cancels its wait, so timers are kept here until the destructor, expired
    // ones included.
    std::vector<std::unique_ptr<asio::steady_timer>> timers;

    mutable std::mutex mx;
    mutable std::condition_variable cv;
    size_t connections = 0;
    phone_view_t phone;
    std::string upnp_serial;

    static tcp::endpoint any_loopback() { return {asio::ip::make_address("127.0.0.1"), 0}; }

    // release() gives up the descriptor without closing it, so from here the sink, or the close
    // below, is responsible for it. The sink runs before the count rises and outside the lock:
    // when wait_connections() returns true, the sink has already been called for the connections
    // counted.
    void deliver(tcp::socket s) {
        int fd = s.release();
        if (cfg.on_connected)
            cfg.on_connected(fd);
        else
            ::close(fd);
        std::lock_guard<std::mutex> lk(mx);
        ++connections;
        cv.notify_all();
    }

    // A listening socket on a free loopback port; accepted sockets go to on_accept.
    uint16_t listen(std::function<void(tcp::socket)> on_accept) {
        auto a = std::make_unique<tcp::acceptor>(io.io(), any_loopback());
        // Binding to port 0 lets the system choose; the real number is known only from the bound
        // socket.
        uint16_t port = a->local_endpoint().port();
        accept_on(*a, std::move(on_accept));
        // Moves the pointer and not the acceptor, so the reference held by the pending accept
        // stays valid.
        acceptors.push_back(std::move(a));
        return port;
    }
    void accept_on(tcp::acceptor& a, std::function<void(tcp::socket)> on_accept) {
        // Accepts again after each connection, so one offer can bring several. An error, such as
        // the acceptor being closed, ends the chain.
        a.async_accept([this, &a, on_accept](const boost::system::error_code& ec, tcp::socket s) {
            if (ec) return;
            on_accept(std::move(s));
            accept_on(a, on_accept);
        });
    }

    // A port bound without a listener: connects to it are refused.
    uint16_t dead_port() {
        auto s = std::make_unique<tcp::socket>(io.io(), tcp::v4());
        s->bind(any_loopback());
        uint16_t port = s->local_endpoint().port();
        // The socket must stay open, or the system could give the port to somebody who does
        // listen.
        sockets.push_back(std::move(s));
        return port;
    }

    void read_serial_then_deliver(tcp::socket s) {
        auto sock = std::make_shared<tcp::socket>(std::move(s));
        auto buf = std::make_shared<std::array<char, 32>>();
        // Completes only with all 32 bytes. If the phone closes earlier, the connection is dropped
        // and neither counted nor delivered. The shared pointers in the handler keep the socket
        // and the buffer alive until then.
        asio::async_read(*sock, asio::buffer(*buf),
                         [this, sock, buf](const boost::system::error_code& ec, size_t) {
                             if (ec) return;
                             {
                                 // The lock must be released before deliver(), which takes the
                                 // same mutex. Storing the serial first means that whoever waits
                                 // for the connection finds it set. Reading stops at the first
                                 // zero byte: "KXSIM0000001" followed by 20 zeros gives 12
                                 // characters.
                                 std::lock_guard<std::mutex> lk(mx);
                                 upnp_serial.assign(buf->data(), strnlen(buf->data(), 32));
                             }
                             deliver(std::move(*sock));
                         });
    }

    // Connects from `local` to the phone, again every 20 ms until `until`.
    void punch(tcp::endpoint local, tcp::endpoint phone_at,
               std::chrono::steady_clock::time_point until) {
        // Each attempt uses a new socket on the same local port. The reuse options have to be set
        // before bind() to count.
        auto s = std::make_shared<tcp::socket>(io.io(), tcp::v4());
        boost::system::error_code ec;
        s->set_option(tcp::acceptor::reuse_address(true), ec);
        s->set_option(reuse_port(true), ec);
        s->bind(local, ec);
        s->async_connect(
            phone_at, [this, s, local, phone_at, until](const boost::system::error_code& e) {
                if (!e) {
                    deliver(std::move(*s));
                    return;
                }
                boost::system::error_code ignored;
                s->close(ignored);
                // The deadline is checked only after a failure. If a connect fails at 4.99 s of 5
                // s, one more starts at about 5.01 s, and its failure ends the punching.
                if (std::chrono::steady_clock::now() >= until) return;
                auto t = std::make_unique<asio::steady_timer>(io.io(), k_retry);
                t->async_wait([this, local, phone_at, until](const boost::system::error_code& te) {
                    if (!te) punch(local, phone_at, until);
                });
                timers.push_back(std::move(t));
            });
    }
};

// sn_ is declared before impl_, so it is copied before config is moved from. Attaching comes last
// because the server may call on_phone() from then on.
device_peer_t::device_peer_t(nat_server_t& server, device_peer_config_t config)
    : server_(server), sn_(config.sn), impl_(std::make_unique<impl_t>(std::move(config))) {
    server_.attach(sn_, this);
}

device_peer_t::~device_peer_t() {
    // Detaching first stops the server from finding this peer for new phones. The I/O objects are
    // then cleared on their own thread, which cancels pending accepts and timers.
    server_.detach(sn_);
    impl_->io.stop([this] {
        for (auto& a : impl_->acceptors) a->close();
        impl_->acceptors.clear();
        impl_->sockets.clear();
        impl_->timers.clear();
    });
}

device_offer_t device_peer_t::on_phone(const phone_view_t& phone,
                                       std::chrono::system_clock::time_point start) {
    {
        std::lock_guard<std::mutex> lk(impl_->mx);
        impl_->phone = phone;
    }
    device_offer_t offer;
    offer.predict_delta = impl_->cfg.predict_delta;
    offer.policy = impl_->cfg.policy;
    offer.local.ip = offer.predict.ip = "127.0.0.1";
    // Waits until the I/O thread has bound the ports, so the offer is complete on return and the
    // lambda may use locals by reference.
    impl_->io.run_sync([&] {
        impl_t& d = *impl_;
        switch (d.cfg.way) {
            case device_way_t::listen:
                offer.predict.port = d.listen([&d](tcp::socket s) { d.deliver(std::move(s)); });
                break;
            case device_way_t::upnp:
                // A refused predicted port leaves the UPnP address as the only one that leads to
                // the camera.
                offer.predict.port = d.dead_port();
                offer.upnp.ip = "127.0.0.1";
                offer.upnp.port =
                    d.listen([&d](tcp::socket s) { d.read_serial_then_deliver(std::move(s)); });
                break;
            case device_way_t::unreachable:
                offer.predict.port = d.dead_port();
                break;
            case device_way_t::connect: {
                uint16_t port = d.dead_port();  // reserved now, reused by every connect
                offer.predict.port = port;
                tcp::endpoint local(asio::ip::make_address("127.0.0.1"), port);
                boost::system::error_code ec;
                tcp::endpoint phone_at(asio::ip::make_address(phone.predict.ip, ec),
                                       phone.predict.port);
                // An address that cannot be parsed means no punching; the reserved port is still
                // offered, and connects to it are refused.
                if (ec) break;
                // The reserved socket gives its port up to the punching sockets.
                d.sockets.back()->close(ec);
                // The start is given in wall-clock time but the timer runs on the steady clock, so
                // the time left is carried over: a start 300 ms ahead fires in about 300 ms. A
                // start already past gives a negative wait and fires at once.
                auto wait = start - std::chrono::system_clock::now();
                auto begin = std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
                auto t = std::make_unique<asio::steady_timer>(d.io.io(), begin);
                t->async_wait([&d, local, phone_at, begin](const boost::system::error_code& te) {
                    if (!te) d.punch(local, phone_at, begin + k_punch_for);
                });
                d.timers.push_back(std::move(t));
                break;
            }
        }
    });
    // Each way offers the same loopback address and port as both local and predicted.
    offer.local.port = offer.predict.port;
    return offer;
}

size_t device_peer_t::connections() const {
    std::lock_guard<std::mutex> lk(impl_->mx);
    return impl_->connections;
}

// Counts from construction, so connections delivered before the call satisfy it too. False means
// the limit passed.
bool device_peer_t::wait_connections(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(impl_->mx);
    return impl_->cv.wait_for(lk, limit, [&] { return impl_->connections >= count; });
}

phone_view_t device_peer_t::last_phone() const {
    std::lock_guard<std::mutex> lk(impl_->mx);
    return impl_->phone;
}

std::string device_peer_t::upnp_serial() const {
    std::lock_guard<std::mutex> lk(impl_->mx);
    return impl_->upnp_serial;
}

}  // namespace kx::sim
