#include "media/local_playback.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "media/kxv_format.h"
#include "runtime/log.h"
#include "runtime/timing.h"

using namespace kxv;
using clock_type = std::chrono::steady_clock;

namespace {
class steady_playback_clock_t : public playback_clock_t {
public:
    time_point now() override { return clock_type::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    time_point due, const std::function<bool()>& woken) override {
        wake.wait_until(lock, due, woken);
    }
};

bool is_video(int32_t type) {
    return type == 0 || type == 1;
}
constexpr size_t k_pull_read_ahead = 40;
}  // namespace

local_playback_impl::~local_playback_impl() {
    uninit();
}

int32_t local_playback_impl::init(const char* path, record_file_desc* desc, int32_t mode,
                                  std::shared_ptr<playback_clock_t> clock) {
    if (!path) return k_err_argument;
    clock_ = clock ? std::move(clock) : std::make_shared<steady_playback_clock_t>();
    record_file_desc d{};
    int32_t error = 0;
    reader_ = create_playback_manage(path, &d, &error);
    if (!reader_) return error;
    if (desc) *desc = d;
    duration_ = d.duration_ms;
    mode_ = mode;
    start_time_ = reader_->get_start_time();
    max_wait_ms_ = kx::timing().local_playback_max_wait_ms;
    {
        std::lock_guard<std::mutex> state(state_lock_);
        running_ = true;
        paused_ = true;
    }
    if (mode_ == PLAYBACK_MODE_PUSH) {
        try {
            thread_ = std::thread(&local_playback_impl::thread_main, this);
        } catch (const std::system_error&) {
            running_ = false;
            reader_.reset();
            return k_err_state;
        }
    }
    kx::log(kx::log_level::debug, "before return\n");
    return 0;
}

uint64_t local_playback_impl::relative(uint64_t time_ms) const {
    return time_ms >= start_time_ ? time_ms - start_time_ : 0;
}

void local_playback_impl::deliver(playback_frame_info_* frame) {
    std::shared_ptr<const playback_receiver_t> receiver;
    {
        std::lock_guard<std::mutex> state(state_lock_);
        if (!running_) return;
        receiver = receiver_;
    }
    if (receiver && *receiver) (*receiver)(frame);
}

void local_playback_impl::thread_main() {
    anchor_t anchor;
    for (;;) {
        uint64_t generation;
        {
            std::unique_lock<std::mutex> state(state_lock_);
            wake_.wait(state, [this] { return !running_ || !paused_; });
            if (!running_) return;
            generation = generation_;
            if (reanchor_) {
                anchor.valid = false;
                reanchor_ = false;
            }
        }
        playback_frame_info_ frame{};
        bool got;
        {
            std::lock_guard<std::recursive_mutex> reader(reader_lock_);
            got = reader_->read_next(&frame, true);
            if (got) frame.time_ms = relative(frame.time_ms);
        }
        if (!got) {
            {
                std::lock_guard<std::mutex> state(state_lock_);
                if (!running_) return;
                if (generation != generation_) continue;  // moved meanwhile: read again
                paused_ = true;
            }
            playback_frame_info_ end{};
            deliver(&end);
            continue;
        }
        if (frame.type == 2) {
            deliver(&frame);
        } else if (is_video(frame.type)) {
            if (pace(frame.time_ms, generation, anchor)) {
                position_ = frame.time_ms;
                last_video_ = frame.time_ms;
                deliver(&frame);
            }
        }
        frame_free(frame.data);
    }
}

namespace {

// Microseconds from the anchor to a frame span ms later at the play rate (not 0); false when that
// lies beyond any wait (about twelve days), so that no product can overflow.
bool offset_from_anchor(uint64_t span, int32_t rate, uint64_t& offset_us) {
    constexpr uint64_t k_max_offset_us = uint64_t(1) << 40;
    if (rate > 0) {
        const auto r = uint64_t(rate);
        if (span / r > k_max_offset_us / 1000) return false;
        offset_us = span / r * 1000 + span % r * 1000 / r;
    } else {
        const auto slow = uint64_t(-int64_t(rate));
        if (span > k_max_offset_us / 1000 / slow) return false;
        offset_us = span * 1000 * slow;
    }
    return true;
}

}  // namespace

// Waits until the frame is due. Due times count from an anchor (a clock reading and the media
// time it stands for), so the small delays of each wake-up do not add up over a recording. A
// frame that the rule of single waits would not wait for (rate 0, a jump back, a gap over the
// limit) is delivered at once and becomes the new anchor. False when the wait was cut short
// by a move or by `uninit`: the frame is then dropped.
bool local_playback_impl::pace(uint64_t media_ms, uint64_t generation, anchor_t& anchor) {
    const int64_t rate = rate_.load();
    const uint64_t last = last_video_.load();
    // The single wait for this frame in ms; -1 when it is not waited for. Times come from the
    // file and may lie anywhere in 64 bits, so the gap is taken unsigned and bounded first.
    int64_t single = -1;
    if (media_ms >= last && rate != 0) {
        const uint64_t gap = media_ms - last;
        const auto limit = uint64_t(max_wait_ms_);
        if (rate > 0) {
            const uint64_t wait = gap / uint64_t(rate);
            if (wait <= limit) single = int64_t(wait);
        } else if (gap <= limit) {
            const uint64_t wait = gap * uint64_t(-rate);
            if (wait <= limit) single = int64_t(wait);
        }
    }
    const auto now = clock_->now();
    if (single < 0) {
        anchor = {true, now, media_ms, int32_t(rate)};
        return true;
    }
    if (!anchor.valid || anchor.rate != rate || anchor.media_ms > media_ms)
        anchor = {true, now, last, int32_t(rate)};
    uint64_t offset_us = 0;
    if (!offset_from_anchor(media_ms - anchor.media_ms, int32_t(rate), offset_us)) {
        anchor = {true, now, media_ms, int32_t(rate)};  // too far from the anchor to wait for
        return true;
    }
    const auto offset = std::chrono::microseconds(offset_us);
    const auto due = anchor.at + offset;
    if (now - due > std::chrono::milliseconds(max_wait_ms_)) {
        anchor = {true, now, media_ms, int32_t(rate)};  // far behind: start over from here
        return true;
    }
    std::unique_lock<std::mutex> state(state_lock_);
    clock_->wait_until(state, wake_, due, [&] { return !running_ || generation_ != generation; });
    return running_ && generation_ == generation;
}

bool local_playback_impl::get_one_frame(playback_frame_info_* frame) {
    if (mode_ != PLAYBACK_MODE_PULL || !frame || !reader_) return false;
    std::lock_guard<std::recursive_mutex> reader(reader_lock_);
    if (start_time_ == 0) start_time_ = reader_->get_start_time();
    if (video_queue_.empty() && audio_queue_.empty()) {
        while (!end_of_file_ && video_queue_.size() + audio_queue_.size() < k_pull_read_ahead) {
            playback_frame_info_ f{};
            if (!reader_->read_next(&f, true)) {
                end_of_file_ = true;
                break;
            }
            f.time_ms = relative(f.time_ms);
            if (f.length == 0) end_of_file_ = true;
            if (is_video(f.type) || f.type == 9) {
                video_queue_.push_back(f);
            } else if (f.type == 2) {
                audio_queue_.push_back(f);
            } else {
                frame_free(f.data);
            }
        }
    }
    std::deque<playback_frame_info_>* queue = nullptr;
    if (!video_queue_.empty() && !audio_queue_.empty()) {
        queue = video_queue_.front().time_ms <= audio_queue_.front().time_ms ? &video_queue_
                                                                             : &audio_queue_;
    } else if (!video_queue_.empty()) {
        queue = &video_queue_;
    } else if (!audio_queue_.empty()) {
        queue = &audio_queue_;
    }
    if (!queue) return false;
    *frame = queue->front();
    queue->pop_front();
    position_ = frame->time_ms;
    return true;
}

void local_playback_impl::set_recv(playback_receiver_t receiver) {
    auto shared = std::make_shared<const playback_receiver_t>(std::move(receiver));
    std::lock_guard<std::mutex> state(state_lock_);
    receiver_ = std::move(shared);
}

bool local_playback_impl::start() {
    if (mode_ == PLAYBACK_MODE_PUSH) {
        {
            std::lock_guard<std::mutex> state(state_lock_);
            paused_ = false;
            reanchor_ = true;
        }
        wake_.notify_all();
    }
    return true;
}

bool local_playback_impl::resume() {
    return start();
}

bool local_playback_impl::pause() {
    if (mode_ == PLAYBACK_MODE_PUSH) {
        std::lock_guard<std::mutex> state(state_lock_);
        paused_ = true;
    }
    return true;
}

bool local_playback_impl::stop() {
    if (mode_ == PLAYBACK_MODE_PUSH) {
        {
            std::lock_guard<std::mutex> state(state_lock_);
            paused_ = true;
        }
        rate_ = 1;
        position_ = 0;
        last_video_ = 0;
        set_position(0);
    }
    return true;
}

_PLAY_RATE local_playback_impl::get_rate() const {
    return mode_ == PLAYBACK_MODE_PUSH ? rate_.load() : 0;
}

void local_playback_impl::set_rate(_PLAY_RATE rate) {
    if (mode_ == PLAYBACK_MODE_PUSH) rate_ = rate;
}

double local_playback_impl::get_position() const {
    return duration_ ? double(position_.load()) / double(duration_) * 100.0 : 0.0;
}

void local_playback_impl::touch_position() {
    {
        std::lock_guard<std::mutex> state(state_lock_);
        ++generation_;
        reanchor_ = true;
    }
    wake_.notify_all();
}

void local_playback_impl::set_position(double percent) {
    if (!reader_ || !(percent >= 0.0 && percent <= 100.0)) return;
    touch_position();
    std::lock_guard<std::recursive_mutex> reader(reader_lock_);
    if (percent != 100.0) end_of_file_ = false;
    clear_queues();
    reader_->set_position(percent);
    if (start_time_ == 0) start_time_ = reader_->get_start_time();
    const uint64_t reached = locate(percent_of(duration_, percent));
    position_ = reached;
    last_video_ = reached;
}

// From where the reader positioned itself, finds the key frame to play from and leaves the
// reader in front of it, so that it is the next frame read. Times compared are those of video
// frames. Returns the time reached.
uint64_t local_playback_impl::locate(uint64_t target) {
    playback_frame_info_ f{};
    const uint64_t landing_at = reader_->tell();
    if (!reader_->read_next(&f, false)) return duration_;
    const uint64_t landing = relative(f.time_ms);
    reader_->seek(landing_at);

    if (target < landing) {
        // Back to the last video frame not after the target...
        bool found = false;
        while (reader_->read_prev(&f, false)) {
            if (is_video(f.type) && relative(f.time_ms) <= target) {
                found = true;
                break;
            }
        }
        if (!found) return 0;
        if (f.type == 1) return relative(f.time_ms);
        // ...then on to the next key frame.
        for (;;) {
            const uint64_t at = reader_->tell();
            if (!reader_->read_next(&f, false)) return duration_;
            if (f.type == 1) {
                reader_->seek(at);
                return relative(f.time_ms);
            }
        }
    }
    // Forwards to the first video frame not before the target...
    for (;;) {
        const uint64_t at = reader_->tell();
        if (!reader_->read_next(&f, false)) return duration_;
        if (is_video(f.type) && relative(f.time_ms) >= target) {
            reader_->seek(at);
            break;
        }
    }
    if (f.type == 1) return relative(f.time_ms);
    // ...then back to the key frame it depends on.
    while (reader_->read_prev(&f, false))
        if (f.type == 1) return relative(f.time_ms);
    return 0;
}

void local_playback_impl::deliver_step_list() {
    for (size_t i = 0; i < step_list_.size(); ++i) {
        playback_frame_info_& f = step_list_[i];
        f.shown = i + 1 == step_list_.size();
        position_ = f.time_ms;
        last_video_ = f.time_ms;
        deliver(&f);
    }
}

void local_playback_impl::step_frame(int32_t direction) {
    if (mode_ != PLAYBACK_MODE_PUSH || !reader_) return;
    touch_position();
    std::lock_guard<std::recursive_mutex> reader(reader_lock_);
    clear_queues();
    playback_frame_info_ f{};
    if (direction == DIRECTION_BACKWARD) {
        if (step_list_.size() > 3) {
            frame_free(step_list_.back().data);
            step_list_.pop_back();
            if (step_list_.size() > 3) {
                deliver_step_list();
                return;
            }
        }
        clear_step_list();
        // Back to the key frame before the current frame; the frame that ends the search
        // (the last one of the group before) is read again by the next step.
        bool key_seen = false;
        uint64_t earliest = reader_->tell();
        while (reader_->read_prev(&f, true)) {
            f.time_ms = relative(f.time_ms);
            if (!is_video(f.type)) {
                frame_free(f.data);
                continue;
            }
            if (key_seen && f.type != 1) {
                frame_free(f.data);
                break;
            }
            if (f.type == 1) key_seen = true;
            step_list_.push_front(f);
            earliest = reader_->tell();
        }
        reader_->seek(earliest);
    } else {
        clear_step_list();
        while (reader_->read_next(&f, true)) {
            f.time_ms = relative(f.time_ms);
            if (f.type == 2) {
                frame_free(f.data);
                continue;
            }
            step_list_.push_back(f);
            if (f.type == 0) break;
        }
    }
    if (!step_list_.empty()) deliver_step_list();
}

void local_playback_impl::clear_queues() {
    for (auto& f : video_queue_) frame_free(f.data);
    for (auto& f : audio_queue_) frame_free(f.data);
    video_queue_.clear();
    audio_queue_.clear();
}

void local_playback_impl::clear_step_list() {
    for (auto& f : step_list_) frame_free(f.data);
    step_list_.clear();
}

int32_t local_playback_impl::uninit() {
    // From the receiver itself the thread cannot be joined: refuse instead of hanging.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return k_err_argument;
    {
        std::lock_guard<std::mutex> state(state_lock_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::recursive_mutex> reader(reader_lock_);
    if (reader_) {
        reader_->close_file();
        reader_.reset();
    }
    clear_step_list();
    clear_queues();
    end_of_file_ = false;
    return 0;
}

int32_t local_playback_t::init(const char* path, uint32_t* ver, uint32_t* subver,
                               uint64_t* duration_ms, int32_t* video_fmt, uint32_t* width,
                               uint32_t* height, uint32_t* fps, int32_t* audio_fmt,
                               uint32_t* audio_channels, uint32_t* sample_rate, char* device_name,
                               char* device_sn, int32_t mode) {
    if (engine_) return k_err_state;
    auto engine = std::make_unique<local_playback_impl>();
    record_file_desc d{};
    if (int32_t rc = engine->init(path, &d, mode, clock_)) return rc;
    if (ver) *ver = d.ver;
    if (subver) *subver = 0;
    if (duration_ms) *duration_ms = d.duration_ms;
    if (video_fmt) *video_fmt = d.video_fmt;
    if (width) *width = d.width;
    if (height) *height = d.height;
    if (fps) *fps = d.fps;
    if (audio_fmt) *audio_fmt = d.audio_fmt;
    if (audio_channels) *audio_channels = d.audio_channels;
    if (sample_rate) *sample_rate = d.audio_sample;
    if (device_name)
        copy_text_field(device_name, k_text_field, d.device_name, sizeof(d.device_name));
    if (device_sn) copy_text_field(device_sn, k_text_field, d.device_sn, sizeof(d.device_sn));
    engine_ = std::move(engine);
    return 0;
}

bool local_playback_t::get_one_frame(playback_frame_info_* frame) {
    return engine_ && engine_->get_one_frame(frame);
}
void local_playback_t::set_recv(playback_receiver_t receiver) {
    if (engine_) engine_->set_recv(std::move(receiver));
}
// The frame and its data live only during the delivery, so the record's forwarder runs at once
// on the delivering thread even when a strand is bound in it (the call interface binds none).
void local_playback_t::set_recv(callback_m* receiver) {
    if (!engine_) return;
    bas::callback<void(playback_frame_info_*)> cb(receiver);
    engine_->set_recv([cb](playback_frame_info_* frame) { cb.i_call(frame); });
}
bool local_playback_t::start() {
    return engine_ && engine_->start();
}
bool local_playback_t::stop() {
    return engine_ && engine_->stop();
}
bool local_playback_t::pause() {
    return engine_ && engine_->pause();
}
bool local_playback_t::resume() {
    return engine_ && engine_->resume();
}
_PLAY_RATE local_playback_t::get_rate() {
    return engine_ ? engine_->get_rate() : 0;
}
void local_playback_t::set_rate(_PLAY_RATE rate) {
    if (engine_) engine_->set_rate(rate);
}
double local_playback_t::get_position() {
    return engine_ ? engine_->get_position() : 0.0;
}
void local_playback_t::set_position(double percent) {
    if (engine_) engine_->set_position(percent);
}
void local_playback_t::step_frame(int32_t direction) {
    if (engine_) engine_->step_frame(direction);
}
int32_t local_playback_t::uninit() {
    if (!engine_) return k_err_state;
    if (int32_t rc = engine_->uninit()) return rc;
    engine_.reset();
    return 0;
}
