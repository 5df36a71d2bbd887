#pragma once
// Pieces the pjlib layer's tests share: a bounded wait on a condition, a factory with a pool,
// and an I/O queue driven by a thread of its own the way the traversal client's event thread
// drives it.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "pj/pjlib.h"

namespace pj_test {

// Polls the condition until it holds or the limit passes; gives its last value.
inline bool eventually(const std::function<bool()>& condition, int limit_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct pool_fixture {
    pool_fixture() {
        pj_caching_pool_init(&cp, nullptr, 409600);
        pool = pj_pool_create(&cp.factory, "test", 4096, 1024, nullptr);
    }
    ~pool_fixture() {
        pj_pool_release(pool);
        pj_caching_pool_destroy(&cp);
    }
    pj_caching_pool cp;
    pj_pool_t* pool = nullptr;
};

// An I/O queue and the thread that polls it (100 ms waits, as the event thread does).
struct event_loop : pool_fixture {
    explicit event_loop(pj_size_t max_fd = 64) {
        pj_ioqueue_create(pool, max_fd, &ioqueue);
        thread = std::thread([this] {
            const pj_time_val wait{0, 100};
            while (!quit) pj_ioqueue_poll(ioqueue, &wait);
        });
    }
    ~event_loop() {
        quit = true;
        thread.join();
        pj_ioqueue_destroy(ioqueue);
    }
    pj_ioqueue_t* ioqueue = nullptr;
    std::atomic<bool> quit{false};
    std::thread thread;
};

// A plain TCP listener on 127.0.0.1 with a system-chosen port.
inline pj_sock_t listener(pj_uint16_t* port) {
    pj_sock_t s;
    pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &s);
    pj_sockaddr a;
    pj_str_t host = pj_str(const_cast<char*>("127.0.0.1"));
    pj_sockaddr_init(pj_AF_INET(), &a, &host, 0);
    pj_sock_bind(s, &a, sizeof(a.ipv4));
    pj_sock_listen(s, 16);
    int len = sizeof(a.ipv4);
    pj_sock_getsockname(s, &a, &len);
    *port = pj_sockaddr_get_port(&a);
    return s;
}

inline pj_sockaddr loopback(pj_uint16_t port) {
    pj_sockaddr a;
    pj_str_t host = pj_str(const_cast<char*>("127.0.0.1"));
    pj_sockaddr_init(pj_AF_INET(), &a, &host, port);
    return a;
}

}  // namespace pj_test
