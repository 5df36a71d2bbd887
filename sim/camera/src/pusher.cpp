/*
 * Sends a stream's frames to a connection, either paced or back to back. With a positive fps,
 * tick() sends one frame and arms the timer for the next. Otherwise pump() queues writes up to the
 * window, and a finished write calls it again. Both clear running_ once a send returns false, as
 * on a closed connection, a reached message limit or an empty frame. next_frame_ and sent_ carry
 * on across stop() and start().
 */
#include "pusher.h"

#include <algorithm>

#include "camera_session.h"

namespace kx::sim {

namespace {
constexpr int back_to_back_window = 4;  // writes in the socket's queue at once
// A batch holds few frames, so a key request still takes effect within a few dozen frames.
constexpr size_t batch_frames = 8;
constexpr size_t batch_bytes = 256 * 1024;
}  // namespace

pusher_t::pusher_t(std::weak_ptr<camera_connection_t> connection, frame_source_t source,
                   push_pace_t pace)
    : connection_(std::move(connection)), source_(std::move(source)), pace_(pace) {}

void pusher_t::start() {
    auto c = connection_.lock();
    if (!c || running_) return;
    running_ = true;
    timer_ = std::make_unique<asio::steady_timer>(c->executor());
    next_at_ = std::chrono::steady_clock::now();
    if (pace_.fps > 0)
        tick();
    else
        pump();
}

void pusher_t::stop() {
    running_ = false;
    if (timer_) timer_->cancel();
}

void pusher_t::pause(bool paused) {
    bool was = paused_;
    paused_ = paused;
    if (was && !paused && running_) {
        // Restarts the schedule from now, so frames due during the pause are not sent in a burst.
        next_at_ = std::chrono::steady_clock::now();
        if (pace_.fps > 0)
            tick();
        else
            pump();
    }
}

bool pusher_t::send_one_frame(bool with_done) {
    auto c = connection_.lock();
    if (!c || !c->is_open()) return false;
    if (pace_.max_messages && sent_ >= pace_.max_messages) return false;
    auto messages = source_(next_frame_++);
    if (messages.empty()) return false;
    for (auto& m : messages) {
        if (pace_.max_messages && sent_ >= pace_.max_messages) break;
        ++sent_;
        c->note_pushed(counted_as_, 1);
        std::function<void()> done;
        if (with_done) {
            ++in_flight_;
            // The captured pointer keeps the pusher alive until the write finishes; only then is
            // its window slot free again.
            done = [self = shared_from_this()] {
                --self->in_flight_;
                self->pump();
            };
        }
        c->send_frame(m.header, std::move(m.body), std::move(done));
        if (pace_.close_after && sent_ >= pace_.close_after) {
            c->close_when_written();
            return false;
        }
        if (after_ && sent_ >= after_messages_) {
            // Cleared before the call so it runs once, and so fn may register another callback.
            auto after = std::move(after_);
            after_ = nullptr;
            after();
            if (!running_) return false;
        }
    }
    return true;
}

bool pusher_t::send_batch() {
    auto c = connection_.lock();
    if (!c || !c->is_open()) return false;
    std::string batch;
    batch.reserve(batch_hint_);  // the size of the last batch: one allocation per batch
    size_t frames = 0;
    // Limits are checked before a frame is added, so the last one may carry the batch past
    // batch_bytes, and a single larger frame still goes out.
    while (frames < batch_frames && batch.size() < batch_bytes &&
           !(pace_.max_messages && sent_ >= pace_.max_messages)) {
        writer_(next_frame_++, batch);
        ++frames;
        ++sent_;
    }
    if (frames == 0) return false;
    c->note_pushed(counted_as_, frames);
    batch_hint_ = std::max(batch_hint_, batch.size());
    ++in_flight_;
    c->send_raw_then(std::move(batch), [self = shared_from_this()] {
        --self->in_flight_;
        self->pump();
    });
    return true;
}

void pusher_t::tick() {
    if (!running_ || paused_) return;
    if (!send_one_frame(false)) {
        running_ = false;
        return;
    }
    // Steps from the planned time, not from now, so small delays don't add up: 25 fps gives 40000
    // microseconds.
    next_at_ += std::chrono::microseconds(1000000 / pace_.fps);
    auto now = std::chrono::steady_clock::now();
    if (next_at_ < now - std::chrono::milliseconds(200)) next_at_ = now;  // no burst after a stall
    // Moving the expiry cancels a wait still pending, so resuming early doesn't leave two timer
    // chains.
    timer_->expires_at(next_at_);
    timer_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) self->tick();
    });
}

void pusher_t::pump() {
    while (running_ && !paused_ && in_flight_ < back_to_back_window) {
        if (!(writer_ ? send_batch() : send_one_frame(true))) {
            running_ = false;
            return;
        }
    }
}

}  // namespace kx::sim
