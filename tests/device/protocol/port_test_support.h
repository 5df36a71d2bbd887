#pragma once
// Shared pieces of the port and heartbeat tests: a simulated camera without login, a port of
// either protocol version attached to it, and recorders that tests wait on with a bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/command_detach.h"
#include "protocol/heartbeat.h"
#include "protocol/xml_cursor.h"
#include "runtime/connector.h"
#include "runtime/memory.h"
#include "runtime/timing.h"
#include "sim/camera_sim.h"
#include "strand_call.h"

namespace port_test {

using namespace std::chrono_literals;
using net::net_port_command_t;
using net::net_port_header_t;

constexpr auto k_wait = 30s;  // a bound, never a pause: waits end when their condition holds

// Waits, with a bound, until pred holds (checked every millisecond).
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = k_wait) {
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

// Runs f on strand s and waits for it.
template <class F>
void run_on(strand_r s, F f) {
    ASSERT_TRUE(call_on_strand(s, f));
}

// What a handler saw; waited on from the test thread.
template <class T>
class log_t {
public:
    void add(T item) {
        // Notified under the lock: a waiter that sees the item may destroy this log at once.
        std::lock_guard guard(lock_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }
    bool wait_for(size_t n, std::chrono::milliseconds timeout = k_wait) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return items_.size() >= n; });
    }
    std::vector<T> items() const {
        std::lock_guard guard(lock_);
        return items_;
    }
    size_t size() const {
        std::lock_guard guard(lock_);
        return items_.size();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

struct frame_seen_t {
    net_port_header_t header;
    std::string body;
};

// A document text followed by its NUL, as the commands send bodies.
inline retained<buffer*> xml_body(const std::string& text) {
    auto* data = static_cast<char*>(mem_alloc_zero(static_cast<uint32_t>(text.size() + 1)));
    std::memcpy(data, text.data(), text.size());
    buffer* b = buffer::create(data, static_cast<int>(text.size() + 1));
    retained<buffer*> held(b);
    buffer::release(b);
    return held;
}

inline std::string device_info_request() {
    xml_cursor c;
    c.new_root("Message", "1.0", "utf-8", "");
    c.new_child("Target");
    c.set_attribute("Name", "DevBase");
    char* text = c.encode();
    std::string s = text;
    mem_free(text);
    return s;
}

inline std::string body_text(const retained<buffer*>& body) {
    std::string s;
    if (!body) return s;
    buffer_iterator it(body.get(), 0);
    for (;;) {
        char* p;
        int n;
        it.segment(&p, &n);
        if (!p) break;
        s.append(p, n);
        it.advance(n);
    }
    return s;
}

// A command whose answers land in a log.
inline retained<net_port_command_t*> make_command(uint32_t code, const std::string& body,
                                                  std::shared_ptr<log_t<frame_seen_t>> log) {
    auto* c = bio_new_object<net_port_command_t>();
    retained<net_port_command_t*> held(c);
    c->release();
    if (!body.empty()) {
        c->body_ = xml_body(body);
        c->header_.length = static_cast<uint32_t>(body.size() + 1);
    }
    c->header_.code = code;
    c->set_on_response([log](net_port_header_t h, retained<buffer*> b) {
        log->add({h, body_text(b)});
    });
    return held;
}

template <class P>
class port_fixture : public ::testing::Test {
protected:
    using port_t = pu_proxy_tt<P>;
    using base_t = net::net_port_tt<P>;

    void TearDown() override { finish(); }

    // Closes and drops the port and the camera; a test may start afresh afterwards.
    void finish() {
        if (port_) {
            run_on(strand_, [&] {
                port_->cancel_heartbeat();
                port_->on_close();
            });
            std::exchange(port_, nullptr)->release();
        }
        if (strand_.valid()) {
            strand_.reset();
            strand_.forget();  // others may still hold it: the handle keeps the pointer
        }
        if (cam_) {
            cam_->stop();
            cam_.reset();
        }
    }

    kx::sim::camera_config_t camera_config() {
        kx::sim::camera_config_t cfg;
        cfg.require_login = false;
        cfg.version = P::version;
        cfg.heartbeat = kx::sim::heartbeat_reply_t::status0;
        return cfg;
    }

    void start_camera(const kx::sim::camera_config_t& cfg) {
        cam_ = std::make_unique<kx::sim::camera_sim_t>(cfg);
    }

    // The port, on a strand of its own, reporting errors into errors_.
    void make_port() {
        port_ = bio_new_object<port_t>();
        strand_ = strand_r(bio_new);
        port_->set_strand(strand_);
        errors_ = std::make_shared<log_t<unsigned int>>();
        port_->error_report_ = [errors = errors_](unsigned int e) { errors->add(e); };
    }

    socket_r connect() {
        connector_r c(bio_new);
        socket_r s(bio_new);
        const int r = c.connect_il(s, "127.0.0.1", cam_->port());
        c.reset();
        EXPECT_EQ(r, 0);
        return s;
    }

    void attach(socket_r s) {
        run_on(strand_, [&] { port_->attach_socket(retained<socket_r>(s)); });
        s.reset();  // the port holds its own reference
    }

    void start(const kx::sim::camera_config_t& cfg) {
        start_camera(cfg);
        make_port();
        attach(connect());
        ASSERT_TRUE(cam_->recorder().wait_opened(1, k_wait));
    }

    // Requests the device started that the port keeps, read on its strand.
    size_t device_commands() {
        size_t n = 0;
        run_on(strand_, [&] { n = port_->device_command_count(); });
        return n;
    }

    void add(const retained<net_port_command_t*>& c) {
        run_on(strand_, [&] { port_->i_add_command(c); });
    }

    // A device-information request and its answer: the camera has handled everything sent
    // before it, and the port everything the camera sent before the answer.
    void round_trip() {
        auto log = std::make_shared<log_t<frame_seen_t>>();
        auto request = make_command(0x502, device_info_request(), log);
        add_and_send(request);
        ASSERT_TRUE(log->wait_for(1));
        // Answered: a version 1 port would otherwise give it the next request's answer too.
        net::command_detach(request.get());
    }

    // Adds the command and sends its header and body, as the session does.
    void add_and_send(const retained<net_port_command_t*>& c) {
        add(c);
        c->request(c->header_, c->body_.get());
    }

    std::unique_ptr<kx::sim::camera_sim_t> cam_;
    port_t* port_ = nullptr;
    strand_r strand_;
    std::shared_ptr<log_t<unsigned int>> errors_;
};

using versions_t = ::testing::Types<kx_v1_protocol, kx_v2_protocol>;

}  // namespace port_test
