/*
 * Collects received frames and connection openings and closings under one mutex, and lets other
 * threads wait until enough have arrived. Each record call appends under the lock and then wakes
 * the waiters, which test their own condition again over the stored vectors. Readers get copies,
 * so a result stays valid while recording goes on.
 */
#include "sim/recorder.h"

#include <algorithm>

namespace kx::sim {

void frame_recorder_t::record(received_frame_t frame) {
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
    }
    // Notified after the lock is released, so a woken thread need not block on it; all are woken
    // because each may wait for something different.
    changed_.notify_all();
}

void frame_recorder_t::record_open(int connection) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({connection, true, steady_clock_t::now()});
    }
    changed_.notify_all();
}

void frame_recorder_t::record_close(int connection) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({connection, false, steady_clock_t::now()});
    }
    changed_.notify_all();
}

std::vector<received_frame_t> frame_recorder_t::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

// Matches on low16 of the header code, as count() and wait_count() do, so the three agree on which
// frames belong to a code.
std::vector<received_frame_t> frame_recorder_t::frames_of(uint16_t code) const {
    std::lock_guard lock(mutex_);
    std::vector<received_frame_t> out;
    for (const auto& f : frames_)
        if (low16(f.header.code) == code) out.push_back(f);
    return out;
}

size_t frame_recorder_t::count(uint16_t code) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(frames_.begin(), frames_.end(), [&](const auto& f) {
        return low16(f.header.code) == code;
    }));
}

std::vector<connection_event_t> frame_recorder_t::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Counts opening events, not connections open now: two openings and one closing still give 2.
size_t frame_recorder_t::opened() const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(events_.begin(), events_.end(), [](const auto& e) { return e.opened; }));
}

size_t frame_recorder_t::closed() const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(events_.begin(), events_.end(), [](const auto& e) { return !e.opened; }));
}

template <class F>
bool frame_recorder_t::wait_until_(F&& f, duration_t timeout) const {
    std::unique_lock lock(mutex_);
    // The mutex is released while sleeping and held whenever f runs. A condition that already
    // holds returns true at once; one still unmet at the time-out gives false.
    return changed_.wait_for(lock, timeout, [&] { return f(); });
}

bool frame_recorder_t::wait_for(const predicate_t& pred, duration_t timeout) const {
    // pred sees the live vector with the mutex held; it should read that rather than call frames()
    // or count(), which lock the same mutex.
    return wait_until_([&] { return pred(frames_); }, timeout);
}

// n is a total since the last clear(), not a number of further frames.
bool frame_recorder_t::wait_count(uint16_t code, size_t n, duration_t timeout) const {
    return wait_until_(
        [&] {
            return static_cast<size_t>(std::count_if(
                       frames_.begin(), frames_.end(),
                       [&](const auto& f) { return low16(f.header.code) == code; })) >= n;
        },
        timeout);
}

bool frame_recorder_t::wait_opened(size_t n, duration_t timeout) const {
    return wait_until_(
        [&] {
            return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                                     [](const auto& e) { return e.opened; })) >= n;
        },
        timeout);
}

bool frame_recorder_t::wait_closed(size_t n, duration_t timeout) const {
    return wait_until_(
        [&] {
            return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                                     [](const auto& e) { return !e.opened; })) >= n;
        },
        timeout);
}

void frame_recorder_t::clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    events_.clear();
}

}  // namespace kx::sim
