#pragma once
// Small helpers shared by the runtime tests: bounded waits (never a bare sleep) and the check that
// nothing counted is left over at the end of a test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "runtime/asio_strand.h"
#include "runtime/atomic.h"
#include "runtime/buffer.h"
#include "runtime/callback.h"
#include "runtime/io_service_pool.h"

namespace kx_test {

// A count-down latch with a bounded wait.
class latch_t {
public:
    explicit latch_t(int count = 1) : count_(count) {}
    void count_down() {
        std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) cv_.notify_all();
    }
    bool wait(int ms = 5000) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ == 0; });
    }
    bool done() {
        std::lock_guard lock(mutex_);
        return count_ == 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

// Waits (at most ms) until pred holds, re-checking as workers finish their work.
inline bool eventually(const std::function<bool()>& pred, int ms = 5000) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

// Runs an empty entry through s and waits for it: everything posted to s before has run.
inline bool drain(strand_r s) {
    latch_t done;
    bas::post(s, [&done] { done.count_down(); });
    return done.wait();
}

inline bool on_strand(strand_r s) {
    return s.valid() && asio_strand_of(s)->native_strand().running_in_this_thread();
}

inline int64_t live_strands() {
    return atomic_read(io_service_pool()->user_count());
}

// Every counted thing of the runtime is gone (records and strands are released on workers right
// after the entries that used them, hence the bounded wait).
inline void expect_settled() {
    EXPECT_TRUE(eventually([] {
        return type_counter_t<callback_m>::count() == 0 && type_counter_t<buffer>::count() == 0 &&
               live_strands() == 0;
    })) << "callbacks "
        << type_counter_t<callback_m>::count() << ", buffers " << type_counter_t<buffer>::count()
        << ", strands " << live_strands();
}

}  // namespace kx_test
