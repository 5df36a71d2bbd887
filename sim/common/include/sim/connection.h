#pragma once
// Plumbing shared by the simulated peers: an I/O thread, a TCP connection with an ordered write
// queue (with the write shapes fault injection needs), an incremental frame parser, and the
// loopback rule. Everything of one peer runs on its single I/O thread, so connection state needs
// no lock; other threads reach it by posting.
// clang-format off
#include <utility>  // Boost 1.74 asio uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sim/wire.h"

namespace kx::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The simulators only ever listen on and connect to loopback addresses.
bool is_loopback(const asio::ip::address& address);
// Parses host text ("127.0.0.1", "::1", "localhost"); throws std::invalid_argument unless the
// address is a loopback address.
asio::ip::address loopback_address(const std::string& host);

// One io_context served by one thread, from construction to stop().
class io_thread_t {
public:
    io_thread_t();
    ~io_thread_t();
    io_thread_t(const io_thread_t&) = delete;
    io_thread_t& operator=(const io_thread_t&) = delete;

    asio::io_context& io() { return io_; }
    // Runs f on the I/O thread and waits for it (or runs it at once when called on that thread).
    void run_sync(const std::function<void()>& f);
    // Runs `last` on the I/O thread, then ends the thread; pending handlers are dropped.
    void stop(const std::function<void()>& last = {});
    bool on_io_thread() const { return std::this_thread::get_id() == thread_id_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::thread::id thread_id_;
    std::atomic<bool> stopped_{false};
};

// How one queued write goes out.
struct write_shape_t {
    size_t dribble = 0;  // the first `dribble` bytes go one per write, with `gap` between them
    std::chrono::microseconds gap{2000};
    bool close_after = false;  // close the connection once this write is done
};

// A TCP connection on an io_thread_t. Derived classes get the bytes and the end.
class connection_t : public std::enable_shared_from_this<connection_t> {
public:
    connection_t(tcp::socket socket, int id);
    virtual ~connection_t() = default;

    int id() const { return id_; }
    bool is_open() const { return !closed_; }
    tcp::socket& socket() { return socket_; }
    asio::any_io_executor executor() { return socket_.get_executor(); }

    // Starts the read loop; on_bytes and on_closed are called on the I/O thread.
    void start();
    // Queues bytes; writes leave one at a time, in order. Dropped once the connection closed.
    // `done` runs on the I/O thread once the bytes are written (never when they are dropped).
    void write(std::string bytes, write_shape_t shape = {}, std::function<void()> done = {});
    size_t queued() const { return queue_.size(); }
    // Closes now (pending writes are dropped); on_closed runs once.
    void close();
    // Closes once everything queued so far has been written.
    void close_when_written();
    // Stops reading (a silent peer that still holds the connection).
    void pause_reading() { paused_ = true; }

protected:
    virtual void on_bytes(std::string_view data, uint64_t read_seq) = 0;
    virtual void on_closed() {}

private:
    struct item_t {
        std::string bytes;
        write_shape_t shape;
        std::function<void()> done;
        size_t sent = 0;
    };
    void read_more();
    void write_next();
    void write_done(const boost::system::error_code& ec, size_t n);

    tcp::socket socket_;
    asio::steady_timer gap_timer_;
    int id_;
    bool closed_ = false;
    bool paused_ = false;
    bool writing_ = false;
    uint64_t read_seq_ = 0;
    std::deque<item_t> queue_;
    std::array<char, 65536> read_buf_{};
};

// Cuts a byte stream into frames of one version. Lengths are checked before any body is held.
class frame_parser_t {
public:
    enum class status_t { need_more, frame, bad_header };
    struct result_t {
        status_t status = status_t::need_more;
        header_t header;
        std::string body;
    };
    explicit frame_parser_t(int version = 1, uint32_t max_length = max_body_length)
        : version_(version), max_length_(max_length) {}
    void set_version(int version) { version_ = version; }
    int version() const { return version_; }
    void set_max_length(uint32_t max_length) { max_length_ = max_length; }
    void feed(std::string_view data) { buffer_.append(data); }
    // The next complete frame, need_more, or bad_header (code bits 24-30 set or length above
    // the limit); after bad_header the parser stays stopped.
    result_t next();
    // Bytes received but not yet part of a frame (for handing a stream over to a splice).
    std::string take_rest();

private:
    int version_;
    uint32_t max_length_;
    bool failed_ = false;
    std::string buffer_;
    size_t offset_ = 0;
};

}  // namespace kx::sim
