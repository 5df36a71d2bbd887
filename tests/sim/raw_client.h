#pragma once
// A plain Asio client for driving the simulators in tests. Every read is bounded by a timeout
// (the io_context runs for at most that long), so a silent peer fails a test instead of hanging.
#include <chrono>
#include <optional>
#include <string>

#include "sim/connection.h"
#include "sim/wire.h"

namespace kx::sim::test {

using namespace std::chrono_literals;

struct frame_t {
    header_t header;
    std::string body;
};

class raw_client_t {
public:
    explicit raw_client_t(uint16_t port, const std::string& host = "127.0.0.1");
    bool write(const std::string& bytes);
    // Exactly n bytes, or nullopt on time-out or end of stream.
    std::optional<std::string> read_exact(size_t n, std::chrono::milliseconds timeout = 2000ms);
    std::optional<frame_t> read_frame(int version, std::chrono::milliseconds timeout = 2000ms);
    // True when the peer closes (end of stream) within the timeout; data before it is skipped.
    bool wait_closed(std::chrono::milliseconds timeout = 2000ms);
    // Sends a login signed with salt and secret for serial sn; returns the answer frame.
    std::optional<frame_t> login(const std::string& salt, const std::string& secret,
                                 const std::string& sn);
    tcp::socket& socket() { return socket_; }

private:
    asio::io_context io_;
    tcp::socket socket_;
};

}  // namespace kx::sim::test
