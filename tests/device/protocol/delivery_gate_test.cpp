// The door between a stream and its caller's callback: a shut waits for a delivery in progress on
// another thread, refuses later ones, does not wait for a delivery on its own thread (a callback
// that closes its stream), gives up at its bound on a callback that never returns, and opens
// again for a new start.
#include "protocol/commands/delivery_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../connect/way_results.h"
#include "runtime/timing.h"
#include "test_support/timing_scope.h"

namespace {

using namespace std::chrono_literals;

// A delivery on another thread that stays inside the gate until released.
struct held_delivery_t {
    delivery_gate_t& gate;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false, done = false;
    std::thread t;

    explicit held_delivery_t(delivery_gate_t& g) : gate(g) {
        t = std::thread([this] {
            gate.pass([this] {
                std::unique_lock<std::mutex> lk(m);
                inside = true;
                cv.notify_all();
                cv.wait_for(lk, 20s, [this] { return release; });
                done = true;
            });
        });
        std::unique_lock<std::mutex> lk(m);
        cv.wait_for(lk, 20s, [this] { return inside; });
    }
    void let_go() {
        {
            std::lock_guard<std::mutex> lk(m);
            release = true;
        }
        cv.notify_all();
    }
    ~held_delivery_t() {
        let_go();
        t.join();
    }
};

TEST(delivery_gate, a_shut_waits_for_the_delivery_in_progress_and_refuses_later_ones) {
    delivery_gate_t gate;
    held_delivery_t held(gate);
    ASSERT_TRUE(held.inside);
    std::atomic<bool> shut_returned{false};
    std::thread closer([&] {
        EXPECT_TRUE(gate.shut());
        shut_returned = true;
    });
    // The shut is under way: no new delivery gets in, the held one still runs.
    ASSERT_TRUE(eventually([&] { return !gate.is_open(); }, 20s));
    EXPECT_FALSE(gate.pass([] { ADD_FAILURE() << "delivered through a shut gate"; }));
    EXPECT_FALSE(shut_returned);
    held.let_go();
    closer.join();
    std::lock_guard<std::mutex> lk(held.m);
    EXPECT_TRUE(held.done);  // the shut came back after the delivery had returned
}

TEST(delivery_gate, a_callback_that_shuts_its_own_gate_does_not_wait_for_itself) {
    delivery_gate_t gate;
    int calls = 0;
    EXPECT_TRUE(gate.pass([&] {
        ++calls;
        EXPECT_TRUE(gate.shut());
    }));
    EXPECT_FALSE(gate.pass([&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    gate.open();  // a new start
    EXPECT_TRUE(gate.pass([&] { ++calls; }));
    EXPECT_EQ(calls, 2);
}

TEST(delivery_gate, a_callback_that_never_returns_holds_the_shut_only_to_its_bound) {
    kx_test::timing_scope timing;
    kx::timing().stream_close_wait_ms = 50;
    delivery_gate_t gate;
    held_delivery_t held(gate);
    EXPECT_FALSE(gate.shut());
    EXPECT_FALSE(gate.is_open());
}

}  // namespace
