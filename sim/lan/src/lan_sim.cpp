// The simulated LAN camera (see sim/lan_sim.h).
#include "sim/lan_sim.h"

#include <boost/asio.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kx::sim {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// Plays a camera that answers UDP search requests arriving on a broadcast address or in a
// multicast group. Two receive loops record each datagram and hand it to reply(), which sends
// generated XML, or deliberately odd text, according to the configured mode. The loops, the
// replies and announce() run on one background thread, while callers read the recorded requests
// under a mutex. The constructor opens the sockets before it starts that thread, and stop() closes
// them on the thread before joining it.
constexpr unsigned short broadcast_port = 21000;
constexpr unsigned short multicast_port = 22000;
constexpr unsigned short answer_port = 22001;
constexpr const char* request_group = "239.255.244.244";
constexpr const char* answer_group = "239.255.244.245";

// An empty text still yields both tags: element("KEY", "") gives <KEY></KEY>.
std::string element(const char* name, const std::string& text) {
    return "<" + std::string(name) + ">" + text + "</" + name + ">";
}

}  // namespace

std::string lan_sim_t::device_answer(const lan_sim_config_t& c, int index) {
    // Each further answer needs a serial of its own to look like another device: with sn "A",
    // index 0 gives "A" and index 2 gives "A-2".
    std::string sn = index == 0 ? c.sn : c.sn + "-" + std::to_string(index);
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>";
    doc += element("Order", "DevConfig");
    doc += element("DevName", c.dev_name);
    doc += element("DevType", c.dev_type);
    doc += element("SN", sn);
    doc += element("KEY", "");
    doc += element("IPStatus", "1");
    doc += element("Url", c.url);
    doc += element("MUrl", "");
    doc += element("VideoChannel", std::to_string(c.video_channels));
    doc += element("Upnp", "0");
    doc += element("Mac", c.mac);
    doc += element("WifiMac", "");
    doc += element("Ver", "V2.1.0");
    doc += element("Update", "0");
    doc += element("ChannelName", "CH1");
    // The answer ends with a space: the phone drops the last space of the text, wherever it
    // stands, and this one keeps the spaces of the device's name.
    doc += "</Message> ";
    return doc;
}

// The order of the members matters: the work guard is built from io, and the sockets come after io
// so that they are destroyed before it.
struct lan_sim_t::impl {
    // The guard keeps io.run() from returning while nothing is pending, so announce() works even
    // with both receive loops switched off.
    explicit impl(lan_sim_config_t c) : config(std::move(c)), work(asio::make_work_guard(io)) {}

    lan_sim_config_t config;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::unique_ptr<udp::socket> bcast;
    std::unique_ptr<udp::socket> mcast;
    std::unique_ptr<udp::socket> out;  // multicast answers
    // Larger than any UDP payload, so no request is cut short. Each socket has one receive
    // outstanding at a time, so its buffer and sender endpoint stay unchanged until the handler
    // starts the next one.
    char bcast_buf[65536];
    char mcast_buf[65536];
    udp::endpoint bcast_from, mcast_from;
    std::thread thread;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<lan_request_t> requests;

    std::string answer(int index) const {
        switch (config.mode) {
            case lan_answer_mode_t::tiny:
                return std::string(100, 'x');
            case lan_answer_mode_t::oversize: {
                std::string doc = device_answer(config, index);
                // The padding goes inside the document, so the answer grows by 9000 bytes and
                // keeps its closing tag. device_answer() always writes that tag, so find()
                // succeeds.
                doc.insert(doc.find("</Message>"), std::string(9000, ' '));
                return doc;
            }
            case lan_answer_mode_t::far_host: {
                // Only a copy is altered; the configured url stays as it was.
                lan_sim_config_t c = config;
                c.url = "x/";
                return device_answer(c, index);
            }
            case lan_answer_mode_t::not_xml:
                return std::string(300, 'z');
            // Also reached in silent mode through announce(), which does not look at the mode.
            default:
                return device_answer(config, index);
        }
    }

    // Copies the sender and the bytes, since the next receive overwrites both.
    void record(bool multicast, const udp::endpoint& from, const char* data, size_t n) {
        std::lock_guard<std::mutex> hold(lock);
        requests.push_back({multicast,
                            from.address().to_string() + ":" + std::to_string(from.port()),
                            std::string(data, n)});
        changed.notify_all();
    }

    // Requests that contain "SetConfig" are recorded but get no answer. With answers_per_request
    // at 3 the index runs 0, 1, 2, so an ordinary request brings three serials; zero sends
    // nothing.
    void reply(udp::socket& socket, const udp::endpoint& to, const std::string& request) {
        if (config.mode == lan_answer_mode_t::silent) return;
        if (request.find("SetConfig") != std::string::npos) return;
        for (int i = 0; i < config.answers_per_request; ++i) {
            boost::system::error_code ec;
            // The error is taken into ec and dropped: an exception here would leave io.run() and
            // end the whole program.
            socket.send_to(asio::buffer(answer(i)), to, 0, ec);
        }
    }

    void read_broadcast() {
        bcast->async_receive_from(asio::buffer(bcast_buf), bcast_from,
                                  [this](boost::system::error_code ec, size_t n) {
                                      // Closing the socket in stop() completes the receive with
                                      // this error; not starting another one lets the loop end.
                                      // After other errors the loop goes on.
                                      if (ec == asio::error::operation_aborted) return;
                                      if (!ec) {
                                          record(false, bcast_from, bcast_buf, n);
                                          // The answer goes straight back to the sender's address
                                          // and port, whereas a multicast request is answered to
                                          // the answer group.
                                          reply(*out, bcast_from, std::string(bcast_buf, n));
                                      }
                                      read_broadcast();
                                  });
    }

    void read_multicast() {
        mcast->async_receive_from(asio::buffer(mcast_buf), mcast_from,
                                  [this](boost::system::error_code ec, size_t n) {
                                      if (ec == asio::error::operation_aborted) return;
                                      if (!ec) {
                                          record(true, mcast_from, mcast_buf, n);
                                          reply(*out, group_endpoint(), std::string(mcast_buf, n));
                                      }
                                      read_multicast();
                                  });
    }

    static udp::endpoint group_endpoint() {
        return udp::endpoint(asio::ip::make_address(answer_group), answer_port);
    }
};

lan_sim_t::lan_sim_t(lan_sim_config_t config) : impl_(std::make_unique<impl>(std::move(config))) {
    impl& m = *impl_;
    // Answers go out from a socket of their own (the request sockets are bound to the broadcast
    // address and the group port).
    m.out = std::make_unique<udp::socket>(m.io, udp::endpoint(udp::v4(), 0));
    if (m.config.broadcast) {
        m.bcast = std::make_unique<udp::socket>(m.io);
        udp::endpoint at(asio::ip::make_address(m.config.broadcast_address), broadcast_port);
        m.bcast->open(at.protocol());
        // Must be set before bind() to have an effect; it lets other sockets with the same option
        // share the fixed port.
        m.bcast->set_option(asio::socket_base::reuse_address(true));
        m.bcast->bind(at);
        m.read_broadcast();
    }
    if (m.config.multicast) {
        m.mcast = std::make_unique<udp::socket>(m.io);
        udp::endpoint at(asio::ip::address_v4::any(), multicast_port);
        m.mcast->open(at.protocol());
        m.mcast->set_option(asio::socket_base::reuse_address(true));
        m.mcast->bind(at);
        // Binding to the port alone does not bring in the group's datagrams; the socket has to
        // join. The any() address leaves the choice of interface to the system.
        m.mcast->set_option(asio::ip::multicast::join_group(
            asio::ip::make_address(request_group).to_v4(), asio::ip::address_v4::any()));
        m.read_multicast();
    }
    // Started last: if an address or a bind above throws, there is no running thread to clean up.
    // The lambda's reference stays valid because impl lives on the heap.
    m.thread = std::thread([&m] { m.io.run(); });
}

lan_sim_t::~lan_sim_t() {
    stop();
}

// Can be called repeatedly, as the destructor does after an explicit stop: once joined, the thread
// is no longer joinable. The sockets are closed by a posted handler because asio sockets must not
// be used from two threads at once. Dropping the work guard then lets run() return.
void lan_sim_t::stop() {
    impl& m = *impl_;
    if (!m.thread.joinable()) return;
    asio::post(m.io, [&m] {
        boost::system::error_code ec;
        if (m.bcast) m.bcast->close(ec);
        if (m.mcast) m.mcast->close(ec);
        if (m.out) m.out->close(ec);
        m.work.reset();
    });
    m.thread.join();
}

std::vector<lan_request_t> lan_sim_t::requests() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->requests;
}

// Counts all requests since construction, so it returns true at once if n have already arrived,
// and false when the limit passes first.
bool lan_sim_t::wait_requests(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(impl_->lock);
    return impl_->changed.wait_for(hold, limit, [&] { return impl_->requests.size() >= n; });
}

// Sends one answer to the group without a request. It is posted so that the out socket is used on
// the I/O thread alone.
void lan_sim_t::announce() {
    impl& m = *impl_;
    asio::post(m.io, [&m] {
        if (!m.out) return;
        boost::system::error_code ec;
        m.out->send_to(asio::buffer(m.answer(0)), impl::group_endpoint(), 0, ec);
    });
}

}  // namespace kx::sim
