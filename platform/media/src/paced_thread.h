#pragma once
// A thread that runs a tick at a steady pace: each tick at its own deadline on its clock (start +
// k periods), so the pace does not drift with the work a tick does. Stopping wakes it at once;
// from the tick itself it ends after the tick returns.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio_device.h"

namespace platform {

class SteadyPaceClock : public PaceClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   time_point due, const std::function<bool()>& woken) override {
        wake.wait_until(lock, due, woken);
    }
};

class PacedThread {
public:
    PacedThread() = default;
    ~PacedThread() { stop(); }
    PacedThread(const PacedThread&) = delete;
    PacedThread& operator=(const PacedThread&) = delete;

    // False when already running. Null clock: the steady clock.
    bool start(std::chrono::microseconds period, std::function<void()> tick,
               std::shared_ptr<PaceClock> clock = nullptr) {
        std::lock_guard guard(lifeMutex_);
        if (thread_.joinable()) return false;
        {
            std::lock_guard lock(mutex_);
            stopping_ = false;
        }
        if (!clock) clock = std::make_shared<SteadyPaceClock>();
        thread_ = std::thread([this, period, tick = std::move(tick), clock = std::move(clock)] {
            auto next = clock->now();
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    clock->waitUntil(lock, wake_, next, [this] { return stopping_; });
                    if (stopping_) return;
                }
                tick();
                next += period;
            }
        });
        return true;
    }

    void stop() {
        std::lock_guard guard(lifeMutex_);
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

    bool isRunning() const {
        std::lock_guard lock(mutex_);
        return thread_.joinable() && !stopping_;
    }

private:
    std::mutex lifeMutex_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform
