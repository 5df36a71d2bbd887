/*
 * Gathers what connection code reports through callbacks and lets a test wait for it. Both kinds
 * of callback append the same record under one mutex and wake the waiter, so a test waits for a
 * count and then takes the records out. The callbacks hold the collector's address, so it must
 * outlive them. A polling wait, short time limits and a guest login complete the set.
 */
#pragma once
// Collects what a way or a manager reports, and waits for it with a bound.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "connect/sock_info.h"
#include "protocol/auth_info.h"
#include "runtime/timing.h"

struct way_result_t {
    int err;
    retained<socket_r> sock;
    int ct;
    int need_login;
    std::string reply;
};

class way_results_t {
public:
    way_callback_t callback() {
        return way_callback_t([this](int err, socket_r s, int ct, int nl, const char* reply) {
            std::lock_guard<std::mutex> lk(m_);
            results_.push_back({err, retained<socket_r>(s), ct, nl, reply ? reply : ""});
            cv_.notify_all();
        });
    }
    sock_info_callback_t record_callback() {
        return sock_info_callback_t([this](authenticate::kx_sock_info_t* rec) {
            std::lock_guard<std::mutex> lk(m_);
            results_.push_back({rec->err, rec->sock, rec->ct, rec->need_login, rec->reply});
            // The record is owned by this callback, which frees it once its fields are copied.
            delete rec;
            cv_.notify_all();
        });
    }
    bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, limit, [&] { return results_.size() >= n; });
    }
    std::vector<way_result_t> take() {
        std::lock_guard<std::mutex> lk(m_);
        // Moving the vector out leaves it empty, so the next wait_for counts from zero.
        return std::move(results_);
    }
    size_t size() {
        std::lock_guard<std::mutex> lk(m_);
        return results_.size();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<way_result_t> results_;
};

// Waits, with a bound, until pred holds (checked every millisecond).
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // Nobody notifies this private condition variable; it only serves as the pause between two
    // checks.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        cv.wait_for(lk, std::chrono::milliseconds(1));
    }
    return true;
}

// Short time limits for a test.
inline void scale_timing() {
    kx::timing().way_connect_timeout_ms = 300;
    kx::timing().relay_login_timeout_ms = 300;
    kx::timing().connect_timeout_ms = 400;
    kx::timing().single_way_connect_timeout_ms = 300;
    kx::timing().registry_wait_ms = 50;  // "uid.impl.nat" never registers
}

// The account the simulated camera expects from a guest login.
inline auth_info_t guest_account() {
    auth_info_t a;
    // Zeroed first, so every field not set below holds zeros.
    std::memset(&a, 0, sizeof(a));
    std::strcpy(a.user, "guest");
    std::strcpy(a.sn, "KXSIM0000001");
    return a;
}
