#pragma once
// Shared pieces of the network tests: an ordered event log fed by callbacks, a connected socket
// made through the connector, the acceptor's table behind a small test handle, and a fixture
// that checks that every network object, callback, buffer and strand is gone after each test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/acceptor.h"
#include "runtime/connector.h"
#include "runtime/net_module.h"
#include "runtime/socket.h"
#include "runtime/udp_socket.h"
#include "tcp_test_peer.h"
#include "test_support.h"

namespace net_test {

using kx::test::loopback;
using kx::test::loopback_host;
using kx_test::eventually;
using kx_test::latch_t;

// Events in the order their callbacks ran ("done 0 12", "error 2", ...).
class event_log_t {
public:
    void add(std::string event) {
        std::lock_guard lock(m_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    // Waits (bounded) until at least n events are in.
    bool wait_for(std::size_t n, int ms = 5000) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return events_.size() >= n; });
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(m_);
        return events_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

inline std::string event(const char* name, long a) {
    return std::string(name) + " " + std::to_string(a);
}
inline std::string event(const char* name, long a, long b) {
    return event(name, a) + " " + std::to_string(b);
}

// Completion receivers that write into a log.
inline bas::callback<void(unsigned int, unsigned int)> done_to(event_log_t& log, const char* name) {
    return [&log, name](unsigned int error, unsigned int bytes) {
        log.add(event(name, error, bytes));
    };
}
inline bas::callback<void(int, int)> hook_to(event_log_t& log, const char* name) {
    return [&log, name](int error, int bytes) { log.add(event(name, error, bytes)); };
}
inline bas::callback<void(int)> error_to(event_log_t& log, const char* name = "error") {
    return [&log, name](int error) { log.add(event(name, error)); };
}

// Runs f on strand s and waits for it (bounded).
template <class F>
bool run_on(strand_r s, F f) {
    latch_t done;
    bas::post(s, [&] {
        f();
        done.count_down();
    });
    return done.wait();
}

// A fresh socket connected to the loopback port through a connector; empty when that failed.
// The caller owns the socket's one reference.
inline socket_r connect_to(loopback family, unsigned short port) {
    connector_r connector(bio_new);
    socket_r socket(bio_new);
    latch_t done;
    int result = -1;
    bas::callback<void(int, socket_r)> cb([&](int error, socket_r) {
        result = error;
        done.count_down();
    });
    connector.connect(socket, loopback_host(family), port, cb.get());
    bool finished = done.wait();
    connector.reset();
    if (!finished || result != 0) {
        socket.reset();
        return socket_r();
    }
    return socket;
}

// The acceptor has no client handle in the system; the tests reach its table through this one.
class test_acceptor_r
    : public bio_active_handle_tt<acceptor_intf_t, "uid.impl.bas.net.acceptor", bio_getter::waits> {
public:
    using bio_active_handle_tt::bio_active_handle_tt;
    bool start(const char* address, unsigned short port) const {
        return call_slot(&acceptor_intf_t::start, false, address, port);
    }
    void stop() const { call_slot_void(&acceptor_intf_t::stop); }
    callback_m* hook_on_accept(callback_m* cb) const {
        return call_slot(&acceptor_intf_t::hook_on_accept, static_cast<callback_m*>(nullptr), cb);
    }
};

// A loopback port that was free a moment ago (the acceptor refuses port 0).
inline unsigned short free_port(loopback family, int type = SOCK_STREAM) {
    int fd = ::socket(family == loopback::v4 ? AF_INET : AF_INET6, type, 0);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == loopback::v4) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_loopback;
        len = sizeof(sockaddr_in6);
    }
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        port = ntohs(family == loopback::v4 ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    ::close(fd);
    return port;
}

// The descriptor of this process's socket of the given type whose peer port (connected = true)
// or local port is port; -1 when none. Lets a test read options the handles do not expose.
inline int find_socket_fd(unsigned short port, bool connected, int type = SOCK_STREAM) {
    for (int fd = 3; fd < 4096; ++fd) {
        int t = 0;
        socklen_t tl = sizeof t;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &t, &tl) != 0 || t != type) continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int r = connected ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        if (r != 0) continue;
        unsigned short p = ss.ss_family == AF_INET
                               ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                               : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        if (p == port) return fd;
    }
    return -1;
}

inline int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, level, name, &value, &len) != 0) return -1;
    return value;
}

// Every test ends with no network object, callback, buffer or strand left.
class net_fixture : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return net_live_counts().none(); }))
            << "sockets " << net_live_counts().sockets << ", udp " << net_live_counts().udp_sockets
            << ", connectors " << net_live_counts().connectors << ", acceptors "
            << net_live_counts().acceptors;
        kx_test::expect_settled();
    }
};

}  // namespace net_test
