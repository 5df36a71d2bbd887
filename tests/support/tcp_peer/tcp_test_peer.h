#pragma once
// A raw TCP peer for the socket tests, built on plain Boost.Asio and nothing of the device side, so
// that a fault in the code under test cannot hide itself behind the same code on the other end.
// Loopback only: every listener and client here binds or connects to 127.0.0.1 or ::1.
//
// tcp_test_peer      listens and answers each connection by a fixed behaviour (echo, keep, close,
//                    reset, stall), on a thread of its own.
// refused_port       a loopback port on which every connect is refused.
// full_backlog_port  a listener whose accept queue is full, so a connect to it stays pending.
// tcp_test_client    a blocking client whose every step has a time bound (for acceptor tests).
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace kx::test {

using std::chrono::milliseconds;

// Bound for waits that only fail when something is broken.
inline constexpr milliseconds peer_wait{5000};

enum class loopback { v4, v6 };

// "127.0.0.1" or "::1".
const char* loopback_host(loopback family);

class tcp_test_peer {
public:
    enum class mode {
        echo,     // sends back every byte it reads
        keep,     // reads and keeps every byte
        discard,  // reads every byte and only counts it (long transfers, benchmarks)
        close,    // keeps `limit` bytes, then closes its side (FIN) and discards the rest
        reset,    // keeps `limit` bytes, then closes with SO_LINGER 0 (RST); with limit 0 the
                  // reset may reach the other side before its connect has completed
        stall,    // never reads, so the other side's writes back up
    };
    struct options {
        mode behaviour = mode::echo;
        std::size_t limit = 0;   // close / reset: bytes read first (0: none)
        std::string greeting{};  // sent on every accepted connection before the behaviour starts
        loopback family = loopback::v4;
        int receive_buffer = 0;  // SO_RCVBUF of accepted connections when not 0 (stall uses 4096)
    };

    tcp_test_peer();
    explicit tcp_test_peer(options opts);
    ~tcp_test_peer();
    tcp_test_peer(const tcp_test_peer&) = delete;
    tcp_test_peer& operator=(const tcp_test_peer&) = delete;

    unsigned short port() const;
    const char* host() const;

    // Waits (bounded) until at least n connections were accepted.
    bool wait_accepted(std::size_t n, milliseconds bound = peer_wait);
    // Waits (bounded) until at least n bytes were read (kept or counted) over all connections.
    bool wait_received(std::size_t n, milliseconds bound = peer_wait);
    // Waits (bounded) until the other side of n connections ended them (end of stream or error
    // seen by a read of the peer; a stalled connection never reads and never counts).
    bool wait_ended_by_client(std::size_t n, milliseconds bound = peer_wait);

    std::size_t accepted() const;
    std::size_t received_count() const;
    std::string received() const;
    // Writes bytes on the latest accepted connection (asynchronously, in call order); first waits
    // (bounded) for a connection to be accepted.
    void send(std::string bytes);
    // Closes the latest accepted connection with SO_LINGER 0 (RST) now (after the same wait).
    void reset_latest();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Holds a loopback port bound but not listening: connects to it are refused at once.
class refused_port {
public:
    explicit refused_port(loopback family = loopback::v4);
    ~refused_port();
    unsigned short port() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// A listener with backlog 0 whose accept queue is filled by connections it never accepts; the
// kernel then drops further connection requests, so a connect stays pending until its side
// gives up or closes.
class full_backlog_port {
public:
    explicit full_backlog_port(loopback family = loopback::v4);
    ~full_backlog_port();
    full_backlog_port(const full_backlog_port&) = delete;
    full_backlog_port& operator=(const full_backlog_port&) = delete;
    unsigned short port() const;
    // False when the queue could not be seen to fill (the test should then fail, not hang).
    bool full() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// A plain blocking TCP client on loopback; every step gives up after its bound.
class tcp_test_client {
public:
    tcp_test_client();
    ~tcp_test_client();
    tcp_test_client(const tcp_test_client&) = delete;
    tcp_test_client& operator=(const tcp_test_client&) = delete;

    bool connect(loopback family, unsigned short port, milliseconds bound = peer_wait);
    bool write(const std::string& bytes, milliseconds bound = peer_wait);
    // Exactly n bytes, or nothing when the bound passes or the stream ends first.
    std::optional<std::string> read(std::size_t n, milliseconds bound = peer_wait);
    // True when the other side ends the stream (FIN or RST) within the bound.
    bool wait_end(milliseconds bound = peer_wait);
    void close();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace kx::test
