/*
 * Exercises an auto-reset event and a recursive mutex, both used through counted handles. A wait
 * returns 0 when it was woken, 1 on a time-out and -1 without an object. Blocking and exclusion
 * need a second thread, so most tests start one and collect its result through a future or a join.
 * The fixture checks that no mutex or event is left, so each test gives up its handles at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ipc_impl.h"
#include "runtime/event.h"
#include "runtime/mutex.h"
#include "runtime/timer.h"
#include "test_support.h"

namespace {

class ipc_test : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(type_counter_t<mutex_t>::count(), 0);
        EXPECT_EQ(type_counter_t<event_t>::count(), 0);
    }
};

TEST_F(ipc_test, event_wait_results) {
    event2_r e(bio_new);
    ASSERT_TRUE(e.valid());
    EXPECT_EQ(e.wait(0), 1) << "clear: times out at once";
    EXPECT_FALSE(e.set()) << "false means the wake-up went out";
    EXPECT_EQ(e.wait(0), 0);
    EXPECT_EQ(e.wait(0), 1) << "auto-reset: the wait consumed it";
    e.set();
    e.set();  // sets do not accumulate
    EXPECT_EQ(e.wait(0), 0);
    EXPECT_EQ(e.wait(0), 1);
    e.set();
    // Clears the signal and keeps the event. reset_handle further down gives up the event itself
    // and leaves the handle empty.
    EXPECT_TRUE(e.reset_event());
    EXPECT_EQ(e.wait(0), 1) << "reset cleared it";
    e.reset_handle();
    EXPECT_FALSE(e.valid());
}

// A bounded wait on a clear event ends in a time-out; one far longer than the test is ended by
// a set from another thread, and is still waiting while nobody sets (a wait that gave up at once
// would have returned by then).
TEST_F(ipc_test, bounded_wait_times_out_or_ends_at_a_set) {
    event2_r e(bio_new);
    EXPECT_EQ(e.wait(30), 1);
    // Raised just before the wait starts, so it proves the thread is running but not yet that it
    // is waiting. The 150 ms check that follows covers the gap.
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiting = true;
        // Ten minutes, far beyond the test's run time, so a result of 0 can only come from the
        // set.
        return e.wait(600000);
    });
    ASSERT_TRUE(kx_test::eventually([&] { return waiting.load(); }));
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    e.set();
    EXPECT_EQ(waiter.get(), 0) << "the set, not the time-out, ended it";
    e.reset_handle();
}

TEST_F(ipc_test, endless_wait_returns_when_another_thread_sets) {
    event2_r e(bio_new);
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiting = true;
        // A negative time-out means no limit, so the set below is what lets this thread finish.
        return e.wait(-1);
    });
    ASSERT_TRUE(kx_test::eventually([&] { return waiting.load(); }));
    // Let the waiter go through at least one 100 ms slice before the set.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    e.set();
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_EQ(e.wait(0), 1) << "clear afterwards";
    e.reset_handle();
}

TEST_F(ipc_test, set_from_a_worker_wakes_an_application_thread) {
    event2_r e(bio_new);
    strand_r s(bio_new);
    bas::post(s, [e] { e.set(); });
    EXPECT_EQ(e.wait(5000), 0);
    // The wait can return while the worker is still inside the entry that called set. Draining
    // lets the entry end before the handles go.
    EXPECT_TRUE(kx_test::drain(s));
    s.reset();
    e.reset_handle();
}

TEST_F(ipc_test, one_set_wakes_exactly_one_of_two_waiters) {
    event2_r e(bio_new);
    auto a = std::async(std::launch::async, [&] { return e.wait(300); });
    auto b = std::async(std::launch::async, [&] { return e.wait(300); });
    // May come before either thread has begun to wait. The event then stays set until the first
    // wait takes it, and the other runs into its 300 ms time-out, so the sum is 1 either way.
    e.set();
    int woken = (a.get() == 0) + (b.get() == 0);
    EXPECT_EQ(woken, 1);
    e.reset_handle();
}

TEST_F(ipc_test, mutex_is_recursive_and_excludes_other_threads) {
    mutex_r m(bio_new);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.lock(), 0);
    EXPECT_TRUE(m.try_lock()) << "the holder may take it again";
    // Asked from another thread, because the holder's own attempt succeeds at any depth. get()
    // waits for the answer before the next step changes the lock.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.try_lock(); }).get());
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.try_lock(); }).get())
        << "still held one level";
    // The second unlock matches the try_lock above: two levels taken, two given back, and then
    // another thread can take the mutex.
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    bool took = m.try_lock();
                    // Unlocks on the thread that took the lock, before that thread ends. The
                    // result is kept so the test can still see that the attempt succeeded.
                    if (took) m.unlock();
                    return took;
                }).get());
    m.reset();
}

TEST_F(ipc_test, mutex_guards_a_counter_across_threads) {
    mutex_r m(bio_new);
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            m.lock();
            // Not atomic: without the lock two threads could read the same value and lose a step,
            // leaving the sum below 2 * 10000.
            ++counter;
            m.unlock();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
    m.reset();
}

TEST_F(ipc_test, empty_handles_report_no_object) {
    // Built without bio_new, so the handles hold no object. Each call reports that through its
    // return value and does not touch a missing object.
    event2_r e;
    mutex_r m;
    EXPECT_EQ(e.wait(0), -1);
    // True is the failure value here, since a set that went out returns false.
    EXPECT_TRUE(e.set());
    EXPECT_EQ(m.lock(), -1);
    EXPECT_FALSE(m.try_lock());
    EXPECT_EQ(m.unlock(), -1);
}

}  // namespace
