#pragma once
// Holds every thread of the global queue until released, so that a test sees what a screen does
// before its work off the GUI thread has run: work done on the GUI thread instead shows at once.
// Released on every way out of the test.
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch.h"

namespace kx_test {

class global_queue_hold {
public:
    global_queue_hold() : state_(std::make_shared<state_t>()) {
        QThreadPool* pool = &platform::globalQueuePool();
        const int threads = pool->maxThreadCount();
        for (int i = 0; i < threads; ++i)
            pool->start([state = state_] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
        // Held once every thread is in: work given from now on waits.
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return state_->holding == threads; });
        held_ = state_->holding == threads;
    }
    ~global_queue_hold() { release(); }
    global_queue_hold(const global_queue_hold&) = delete;
    global_queue_hold& operator=(const global_queue_hold&) = delete;

    // True once every thread of the queue is held.
    bool held() const { return held_; }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct state_t {
        std::mutex mutex;
        std::condition_variable changed;
        int holding = 0;
        bool released = false;
    };
    std::shared_ptr<state_t> state_;
    bool held_ = false;
};

}  // namespace kx_test
