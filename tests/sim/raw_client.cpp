/*
 * Speaks the framed protocol to a simulator over one TCP connection, with reads that cannot hang.
 * Connecting and writing block, while each read is started as an asynchronous operation and driven
 * by running the private io_context for a limited time. Frames are built on the exact-length read,
 * and the login on the frame read. A read that runs out of time is cancelled and its handler
 * collected before the method returns, so one thread at a time should use a client.
 */
#include "raw_client.h"

#include "sim/login.h"

namespace kx::sim::test {

raw_client_t::raw_client_t(uint16_t port, const std::string& host) : socket_(io_) {
    socket_.connect(tcp::endpoint(loopback_address(host), port));
    socket_.set_option(tcp::no_delay(true));
}

bool raw_client_t::write(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
}

// Bytes that arrived before a time-out are consumed and dropped with the buffer, so after nullopt
// the stream may stand in the middle of a frame.
std::optional<std::string> raw_client_t::read_exact(size_t n, std::chrono::milliseconds timeout) {
    std::string out(n, '\0');
    bool done = false;
    boost::system::error_code result;
    asio::async_read(socket_, asio::buffer(out), [&](const boost::system::error_code& ec, size_t) {
        done = true;
        result = ec;
    });
    // An io_context that has run out of work stays stopped. Without the restart, a second read on
    // this client would return at once with its handler not run.
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
        // The handler refers to locals of this function, so it has to run before they go out of
        // scope.
        socket_.cancel();
        io_.restart();
        io_.run();  // collect the cancelled read
        return std::nullopt;
    }
    if (result) return std::nullopt;
    return out;
}

// The header and the body each get the full timeout, so one frame may take up to twice as long.
std::optional<frame_t> raw_client_t::read_frame(int version, std::chrono::milliseconds timeout) {
    auto head = read_exact(header_size(version), timeout);
    if (!head) return std::nullopt;
    frame_t f;
    f.header = decode_header(head->data(), version);
    // A header announcing too long a body is returned alone, which lets a test check the length.
    // The body stays unread, so no further frame can be read reliably from this connection.
    if (f.header.length > max_body_length) return f;
    if (f.header.length) {
        auto body = read_exact(f.header.length, timeout);
        if (!body) return std::nullopt;
        f.body = std::move(*body);
    }
    return f;
}

bool raw_client_t::wait_closed(std::chrono::milliseconds timeout) {
    // One deadline covers all rounds, so a peer that keeps sending data cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, 4096> buf;
    for (;;) {
        bool done = false;
        boost::system::error_code result;
        socket_.async_read_some(asio::buffer(buf),
                                [&](const boost::system::error_code& ec, size_t) {
                                    done = true;
                                    result = ec;
                                });
        io_.restart();
        io_.run_until(deadline);
        if (!done) {
            socket_.cancel();
            io_.restart();
            io_.run();
            return false;
        }
        // Any read error counts as closed, a connection reset as well as a clean end of stream.
        if (result) return true;
    }
}

std::optional<frame_t> raw_client_t::login(const std::string& salt, const std::string& secret,
                                           const std::string& sn) {
    std::string body = build_login_body(salt, login_time_now(), 0, sn, secret);
    // The login and its answer use version 1 framing whatever the camera speaks afterwards. The
    // caller picks the framing for later frames.
    if (!write(make_frame(1, {code::login, 0, 0, 0}, body))) return std::nullopt;
    return read_frame(1);
}

}  // namespace kx::sim::test
