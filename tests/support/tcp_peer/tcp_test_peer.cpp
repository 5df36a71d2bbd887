/*
 * Provides the loopback ends that socket tests talk to: a scripted server, two kinds of port that
 * never complete a connect, and a client with time bounds. The server runs its accept, read and
 * write handlers on one thread of its own; test threads post work to that loop and wait on
 * counters guarded by a mutex and signalled by a condition variable. The full-queue listener and
 * the client have no thread, and their loops advance only inside the calls that wait on them.
 * Handlers refer to their owner or to a caller's locals, so each loop must be finished with before
 * those go away.
 */
#include "tcp_test_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// clang-format off
#include <utility>  // before asio: Boost 1.74's asio uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on

namespace kx::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

const char* loopback_host(loopback family) {
    return family == loopback::v4 ? "127.0.0.1" : "::1";
}

namespace {

// With port 0 the kernel picks a free port at bind, which the callers then read back from the
// socket.
tcp::endpoint loopback_endpoint(loopback family, unsigned short port) {
    return {family == loopback::v4 ? asio::ip::address(asio::ip::address_v4::loopback())
                                   : asio::ip::address(asio::ip::address_v6::loopback()),
            port};
}

}  // namespace

// ---- tcp_test_peer ---------------------------------------------------------------------------

struct tcp_test_peer::impl {
    // Each pending handler holds a shared pointer to its connection, so the socket and the buffers
    // stay valid until the last operation has completed.
    struct connection {
        explicit connection(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        std::array<char, 65536> buffer{};
        std::size_t kept = 0;              // bytes kept on this connection
        std::deque<std::string> outgoing;  // writes in call order, one at a time
        // True while an async_write is in flight; queue_write starts a new one only when it is
        // false.
        bool writing = false;
    };
    using connection_p = std::shared_ptr<connection>;

    // The port is stored and the first accept is queued before the thread starts, so port() can be
    // read without the lock.
    explicit impl(options o) : opts(std::move(o)), acceptor(io) {
        // A small receive buffer fills quickly, so the other side's writes block sooner. A size
        // the test chose itself is kept.
        if (opts.behaviour == mode::stall && opts.receive_buffer == 0) opts.receive_buffer = 4096;
        auto ep = loopback_endpoint(opts.family, 0);
        acceptor.open(ep.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        // Accepted sockets inherit the receive buffer; set before listen so the window is small
        // from the handshake on.
        if (opts.receive_buffer) {
            acceptor.set_option(asio::socket_base::receive_buffer_size(opts.receive_buffer));
        }
        acceptor.bind(ep);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        accept_next();
        thread = std::thread([this] { io.run(); });
    }

    ~impl() {
        // The sockets belong to the io thread, so they are closed there and not from the
        // destroying thread.
        asio::post(io, [this] {
            error_code ec;
            acceptor.close(ec);
            for (auto& c : connections) c->socket.close(ec);
        });
        // Closing ends every pending operation, so the loop runs out of work and returns.
        guard.reset();
        // Handlers use this object through a raw pointer, so the members may be destroyed only
        // after the loop has returned.
        thread.join();
    }

    // One accept is pending at a time and its handler starts the next. An error, such as the one
    // caused by closing the acceptor, ends the chain.
    void accept_next() {
        auto c = std::make_shared<connection>(io);
        acceptor.async_accept(c->socket, [this, c](const error_code& ec) {
            if (ec) return;
            connections.push_back(c);
            {
                // The count rises after the connection is stored, so once wait_accepted(1)
                // succeeds a handler posted by send() or reset_latest() finds a connection.
                std::lock_guard lock(m);
                ++accepted;
            }
            cv.notify_all();
            // An empty entry in the write queue means "shut down", so an empty greeting must not
            // be queued. The greeting goes in before the behaviour starts, which lets finish() see
            // the write in progress and put the FIN behind it.
            if (!opts.greeting.empty()) queue_write(c, opts.greeting);
            start_behaviour(c);
            accept_next();
        });
    }

    void start_behaviour(const connection_p& c) {
        switch (opts.behaviour) {
            case mode::echo:
            case mode::keep:
            case mode::discard:
                read_loop(c);
                break;
            case mode::close:
            case mode::reset:
                // With no bytes to keep there is nothing to read first, so the ending starts at
                // once.
                if (opts.limit == 0) {
                    finish(c);
                } else {
                    read_loop(c);
                }
                break;
            // No read is started; the reference in the connections list is what keeps the socket
            // open.
            case mode::stall:
                break;
        }
    }

    // Reads once; in close/reset mode never past the limit, so the bytes after it stay unread.
    void read_loop(const connection_p& c) {
        std::size_t want = c->buffer.size();
        if (opts.behaviour == mode::close || opts.behaviour == mode::reset) {
            // With limit 3 the first read asks for at most 3 bytes; if 2 arrive, the next asks for
            // 1. The subtraction cannot wrap, because a connection whose kept count has reached
            // the limit goes to finish() instead of coming back here.
            want = std::min(want, opts.limit - c->kept);
        }
        c->socket.async_read_some(asio::buffer(c->buffer.data(), want),
                                  [this, c](const error_code& ec, std::size_t n) {
                                      if (ec) return ended_by_client(c);
                                      on_bytes(c, n);
                                  });
    }

    void on_bytes(const connection_p& c, std::size_t n) {
        c->kept += n;
        {
            // The count and the kept bytes change under one lock, so a test woken for n bytes also
            // finds them in received(), except in discard mode, which only counts.
            std::lock_guard lock(m);
            count += n;
            if (opts.behaviour != mode::discard) kept.append(c->buffer.data(), n);
        }
        cv.notify_all();
        // The bytes are copied because the read started below reuses the same buffer while the
        // echo may still be going out.
        if (opts.behaviour == mode::echo) queue_write(c, std::string(c->buffer.data(), n));
        bool limit_reached = (opts.behaviour == mode::close || opts.behaviour == mode::reset) &&
                             c->kept >= opts.limit;
        if (limit_reached) return finish(c);
        read_loop(c);
    }

    // End of the close and reset behaviours.
    void finish(const connection_p& c) {
        error_code ec;
        if (opts.behaviour == mode::reset) {
            // Linger with a zero timeout makes the close send a reset and drop unsent data, so it
            // must be set before the close. A greeting still being written is not waited for.
            c->socket.set_option(asio::socket_base::linger(true, 0), ec);
            c->socket.close(ec);
            return;
        }
        // Graceful: FIN once the greeting is out, then discard until the other side ends.
        if (c->writing) {
            c->outgoing.emplace_back();  // an empty entry marks "shut down here"
            return;
        }
        shutdown_and_drain(c);
    }

    // Only the sending direction is shut down. Reading goes on because closing a socket with
    // unread input can send a reset, and because the client's own end is noticed by a read.
    void shutdown_and_drain(const connection_p& c) {
        error_code ec;
        c->socket.shutdown(tcp::socket::shutdown_send, ec);
        drain(c);
    }

    // Bytes read here are dropped without being added to the count or to the kept data.
    void drain(const connection_p& c) {
        c->socket.async_read_some(asio::buffer(c->buffer),
                                  [this, c](const error_code& ec, std::size_t) {
                                      if (ec) return ended_by_client(c);
                                      drain(c);
                                  });
    }

    // Reached on any read error: end of stream, a reset, or the abort of a pending read when the
    // socket is closed on this side.
    void ended_by_client(const connection_p& c) {
        error_code ignored;
        c->socket.close(ignored);
        {
            std::lock_guard lock(m);
            ++ended;
        }
        cv.notify_all();
    }

    void queue_write(const connection_p& c, std::string bytes) {
        c->outgoing.push_back(std::move(bytes));
        // Overlapping async_write calls on one socket could mix their bytes, so when a write is in
        // flight the new entry just waits for its handler to reach it.
        if (!c->writing) write_next(c);
    }

    void write_next(const connection_p& c) {
        if (c->outgoing.empty()) {
            c->writing = false;
            return;
        }
        // For the greeting "hello" in close mode with limit 0 the queue holds "hello" and then the
        // empty entry; once "hello" is written and popped, the empty one is in front and triggers
        // the shutdown.
        if (c->outgoing.front().empty()) {  // deferred graceful close
            c->outgoing.clear();
            c->writing = false;
            return shutdown_and_drain(c);
        }
        c->writing = true;
        // The write reads straight from the front string, which therefore stays in the queue until
        // the handler runs. Appending to a deque does not move its existing elements.
        asio::async_write(c->socket, asio::buffer(c->outgoing.front()),
                          [this, c](const error_code& ec, std::size_t) {
                              c->outgoing.pop_front();
                              if (ec) {
                                  // After a failed write the entries behind it are dropped, a
                                  // shutdown marker included.
                                  c->outgoing.clear();
                                  c->writing = false;
                                  return;
                              }
                              write_next(c);
                          });
    }

    // The predicate runs with the mutex held, so it may read the counters directly. On time-out
    // the result is its value at that moment.
    template <class Pred>
    bool wait(milliseconds bound, Pred pred) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, bound, pred);
    }

    options opts;
    // Declared before the guard, the acceptor and the connections, which are built on it and so
    // are destroyed before it.
    asio::io_context io;
    // Keeps run() from returning while no operation is pending, for instance between two posted
    // sends.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    tcp::acceptor acceptor;
    unsigned short port = 0;
    std::vector<connection_p> connections;  // io thread only
    std::thread thread;

    mutable std::mutex m;
    std::condition_variable cv;
    std::size_t accepted = 0;
    std::size_t ended = 0;
    std::size_t count = 0;  // bytes read over all connections
    std::string kept;
};

tcp_test_peer::tcp_test_peer() : tcp_test_peer(options{}) {}
tcp_test_peer::tcp_test_peer(options opts) : impl_(std::make_unique<impl>(std::move(opts))) {}
tcp_test_peer::~tcp_test_peer() = default;

unsigned short tcp_test_peer::port() const {
    return impl_->port;
}
const char* tcp_test_peer::host() const {
    return loopback_host(impl_->opts.family);
}

bool tcp_test_peer::wait_accepted(std::size_t n, milliseconds bound) {
    return impl_->wait(bound, [&] { return impl_->accepted >= n; });
}

bool tcp_test_peer::wait_received(std::size_t n, milliseconds bound) {
    return impl_->wait(bound, [&] { return impl_->count >= n; });
}

bool tcp_test_peer::wait_ended_by_client(std::size_t n, milliseconds bound) {
    return impl_->wait(bound, [&] { return impl_->ended >= n; });
}

std::size_t tcp_test_peer::accepted() const {
    std::lock_guard lock(impl_->m);
    return impl_->accepted;
}

std::size_t tcp_test_peer::received_count() const {
    std::lock_guard lock(impl_->m);
    return impl_->count;
}

std::string tcp_test_peer::received() const {
    std::lock_guard lock(impl_->m);
    return impl_->kept;
}

void tcp_test_peer::send(std::string bytes) {
    wait_accepted(1);  // a connect completes before the peer has accepted it
    // Connections and their write queues are touched on the io thread alone, so the bytes are
    // handed over by a post; posts from one thread run in order, which keeps the sends in order.
    asio::post(impl_->io, [this, bytes = std::move(bytes)]() mutable {
        // The wait above is bounded and its result is not checked, so there may still be no
        // connection.
        if (impl_->connections.empty()) return;
        impl_->queue_write(impl_->connections.back(), std::move(bytes));
    });
}

void tcp_test_peer::reset_latest() {
    wait_accepted(1);
    // The promise is shared with the handler, which can still set it if the bounded wait below has
    // already given up and this call has returned.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::post(impl_->io, [this, done] {
        if (!impl_->connections.empty()) {
            error_code ec;
            auto& s = impl_->connections.back()->socket;
            s.set_option(asio::socket_base::linger(true, 0), ec);
            s.close(ec);
        }
        done->set_value();
    });
    finished.wait_for(peer_wait);
}

// ---- refused_port ----------------------------------------------------------------------------

refused_port::refused_port(loopback family) {
    asio::io_context io;
    tcp::socket s(io);
    auto ep = loopback_endpoint(family, 0);
    s.open(ep.protocol());
    s.bind(ep);  // bound, never listening: the kernel answers connects with a reset
    port_ = s.local_endpoint().port();
    // Takes the descriptor away from the local socket, whose destructor would otherwise close it
    // and free the port at the end of this constructor.
    fd_ = s.release();
}

refused_port::~refused_port() {
    if (fd_ >= 0) ::close(fd_);
}

// ---- full_backlog_port -----------------------------------------------------------------------

struct full_backlog_port::impl {
    explicit impl(loopback family) : acceptor(io) {
        auto ep = loopback_endpoint(family, 0);
        acceptor.open(ep.protocol());
        acceptor.bind(ep);
        acceptor.listen(0);
        port = acceptor.local_endpoint().port();
        auto target = loopback_endpoint(family, port);
        // Fill the accept queue with connections nobody accepts. For a listener the kernel's
        // TCP_INFO gives the queue's length (tcpi_unacked) and its limit (tcpi_sacked); once the
        // length is past the limit, further connection requests are dropped.
        auto deadline = std::chrono::steady_clock::now() + peer_wait;
        // A round adds one connection and checks again. With a reported limit of 0, a single
        // queued connection is enough, since 1 > 0.
        while (!(full = queue_full()) && std::chrono::steady_clock::now() < deadline) {
            std::size_t queued = queue_length();
            auto s = std::make_unique<tcp::socket>(io);
            bool done = false;
            // The handler refers to this round's flag. The wait below ends either with the flag
            // set or at the deadline, after which the loop is not run again, so the handler never
            // runs with a dead reference.
            s->async_connect(target, [&](const error_code&) { done = true; });
            // Completion on the connecting side alone does not show that the listener's queue has
            // grown, so both are awaited.
            run_until([&] { return done && queue_length() > queued; }, deadline);
            fillers.push_back(std::move(s));
        }
    }

    template <class Pred>
    void run_until(Pred pred, std::chrono::steady_clock::time_point deadline) {
        while (!pred() && std::chrono::steady_clock::now() < deadline) {
            // A loop that ran out of work stays stopped until restarted. The 1 ms slices let the
            // predicate look at the kernel's queue again even when no handler fires.
            io.restart();
            io.run_for(std::chrono::milliseconds(1));
        }
    }

    tcp_info listener_info() {
        // Zeroed so that a failed query reads as length 0 and limit 0, which counts as not full.
        tcp_info info{};
        socklen_t len = sizeof info;
        ::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &len);
        return info;
    }
    std::size_t queue_length() { return listener_info().tcpi_unacked; }
    bool queue_full() {
        tcp_info info = listener_info();
        return info.tcpi_unacked > info.tcpi_sacked;
    }

    asio::io_context io;
    tcp::acceptor acceptor;
    std::vector<std::unique_ptr<tcp::socket>> fillers;
    unsigned short port = 0;
    bool full = false;
};

full_backlog_port::full_backlog_port(loopback family) : impl_(std::make_unique<impl>(family)) {}
full_backlog_port::~full_backlog_port() = default;
unsigned short full_backlog_port::port() const {
    return impl_->port;
}
bool full_backlog_port::full() const {
    return impl_->full;
}

// ---- tcp_test_client -------------------------------------------------------------------------

struct tcp_test_client::impl {
    asio::io_context io;
    tcp::socket socket{io};

    // Runs the started operation until done is set or the bound passes; on time-out the socket
    // is closed so the operation ends, and the handler still runs before this returns.
    bool run(milliseconds bound, const bool& done) {
        // The previous step left the loop stopped, and without a restart this run would return at
        // once. It also returns before the bound when the operation finishes, as there is no other
        // work.
        io.restart();
        io.run_for(bound);
        if (done) return true;
        error_code ec;
        socket.close(ec);
        io.restart();
        // The aborted handler writes to locals of the calling method and may use its buffer, so it
        // has to run before this returns. The socket is closed from then on, and later reads and
        // writes on it fail.
        io.run();
        return false;
    }
};

tcp_test_client::tcp_test_client() : impl_(std::make_unique<impl>()) {}
tcp_test_client::~tcp_test_client() = default;

bool tcp_test_client::connect(loopback family, unsigned short port, milliseconds bound) {
    bool done = false;
    error_code result;
    impl_->socket.async_connect(loopback_endpoint(family, port), [&](const error_code& ec) {
        result = ec;
        done = true;
    });
    return impl_->run(bound, done) && !result;
}

bool tcp_test_client::write(const std::string& bytes, milliseconds bound) {
    bool done = false;
    error_code result;
    // The buffer only points at the caller's string; that is enough because run() does not return
    // before the handler has been called.
    asio::async_write(impl_->socket, asio::buffer(bytes), [&](const error_code& ec, std::size_t) {
        result = ec;
        done = true;
    });
    return impl_->run(bound, done) && !result;
}

std::optional<std::string> tcp_test_client::read(std::size_t n, milliseconds bound) {
    std::string bytes(n, '\0');
    bool done = false;
    error_code result;
    // Completes only with all n bytes or an error, so a stream that ends early loses its partial
    // data to the empty result.
    asio::async_read(impl_->socket, asio::buffer(bytes), [&](const error_code& ec, std::size_t) {
        result = ec;
        done = true;
    });
    if (!impl_->run(bound, done) || result) return std::nullopt;
    return bytes;
}

bool tcp_test_client::wait_end(milliseconds bound) {
    bool done = false;
    error_code result;
    std::array<char, 4096> sink{};
    // Discards bytes until the stream ends.
    std::function<void()> next = [&] {
        impl_->socket.async_read_some(asio::buffer(sink), [&](const error_code& ec, std::size_t) {
            if (ec) {
                result = ec;
                done = true;
                return;
            }
            next();
        });
    };
    next();
    return impl_->run(bound, done);
}

void tcp_test_client::close() {
    error_code ec;
    impl_->socket.close(ec);
}

}  // namespace kx::test
