#pragma once
// Local playback of ".kxv" recordings: either a thread of the player's own pushes the frames,
// paced by their time stamps, to a receiver, or the caller pulls them one at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "media/kxv_reader.h"
#include "runtime/callback.h"
#include "runtime/handle.h"
#include "runtime/object.h"

enum _PLAYBACK_MODE : int32_t { PLAYBACK_MODE_PULL = 1, PLAYBACK_MODE_PUSH = 2 };
// The rate as a number: 1 normal, n > 1 n times faster, -n n times slower, 0 without waiting.
using _PLAY_RATE = int32_t;
enum _DIRECTION : int32_t { DIRECTION_BACKWARD = 1, DIRECTION_FORWARD = 2 };

// Receives each frame; the frame and its data are valid only during the call.
using playback_receiver_t = std::function<void(playback_frame_info_*)>;

// The clock the push thread paces frames by: it reads the time and waits until a frame is due.
// The default is the steady clock; a test gives one of its own, whose time moves only when the
// player waits, so the pacing shows in due times however fast or slow the machine runs.
class playback_clock_t {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~playback_clock_t() = default;
    virtual time_point now() = 0;
    // Waits, with `lock` held on entry and on return, until `due` or until `woken` holds
    // (`wake` is notified whenever it may have changed).
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            time_point due, const std::function<bool()>& woken) = 0;
};

class local_playback_impl {
public:
    local_playback_impl() = default;
    ~local_playback_impl();
    local_playback_impl(const local_playback_impl&) = delete;
    local_playback_impl& operator=(const local_playback_impl&) = delete;

    // Opens the recording; in push mode starts the playback thread, paused, pacing by `clock`
    // (null: the steady clock).
    int32_t init(const char* path, record_file_desc* desc, int32_t mode,
                 std::shared_ptr<playback_clock_t> clock = nullptr);
    bool get_one_frame(playback_frame_info_* frame);
    void set_recv(playback_receiver_t receiver);
    bool start();
    bool stop();
    bool pause();
    bool resume();
    _PLAY_RATE get_rate() const;
    void set_rate(_PLAY_RATE rate);
    double get_position() const;
    void set_position(double percent);
    void step_frame(int32_t direction);
    // Stops and joins the thread: no frame is delivered once it returns.
    int32_t uninit();

private:
    struct anchor_t {
        bool valid = false;
        std::chrono::steady_clock::time_point at;
        uint64_t media_ms = 0;
        int32_t rate = 1;
    };

    void thread_main();
    bool pace(uint64_t media_ms, uint64_t generation, anchor_t& anchor);
    void deliver(playback_frame_info_* frame);
    void deliver_step_list();
    uint64_t relative(uint64_t time_ms) const;
    uint64_t locate(uint64_t target);
    void touch_position();  // a new place: a frame in hand is dropped, pacing starts over
    void clear_queues();
    void clear_step_list();

    std::unique_ptr<playback_manage_t> reader_;
    std::recursive_mutex reader_lock_;  // reader, step list, pull queues, start time
    uint64_t start_time_ = 0;
    uint64_t duration_ = 0;
    int32_t mode_ = PLAYBACK_MODE_PUSH;
    std::atomic<int32_t> rate_{1};
    std::atomic<uint64_t> position_{0};
    std::atomic<uint64_t> last_video_{0};
    std::deque<playback_frame_info_> step_list_;
    std::deque<playback_frame_info_> video_queue_;
    std::deque<playback_frame_info_> audio_queue_;
    bool end_of_file_ = false;
    int64_t max_wait_ms_ = 1000;
    std::shared_ptr<playback_clock_t> clock_;

    std::mutex state_lock_;  // the flags below and the receiver; never held around the reader
    std::condition_variable wake_;
    bool running_ = false;
    bool paused_ = true;
    bool reanchor_ = true;
    uint64_t generation_ = 0;
    std::shared_ptr<const playback_receiver_t> receiver_;
    std::thread thread_;
};

// The published local player: holds the engine between `init` and `uninit`.
class local_playback_t : public bio_base_t<local_playback_t> {
public:
    // Every out argument may be null; the texts are buffers of 68 bytes.
    int32_t init(const char* path, uint32_t* ver, uint32_t* subver, uint64_t* duration_ms,
                 int32_t* video_fmt, uint32_t* width, uint32_t* height, uint32_t* fps,
                 int32_t* audio_fmt, uint32_t* audio_channels, uint32_t* sample_rate,
                 char* device_name, char* device_sn, int32_t mode);
    bool get_one_frame(playback_frame_info_* frame);
    void set_recv(playback_receiver_t receiver);
    // The table's form: the receiver is a callback record (one reference taken).
    void set_recv(callback_m* receiver);
    bool start();
    bool stop();
    bool pause();
    bool resume();
    _PLAY_RATE get_rate();
    void set_rate(_PLAY_RATE rate);
    double get_position();
    void set_position(double percent);
    void step_frame(int32_t direction);
    int32_t uninit();
    // The clock the next `init` paces by (null: the steady clock).
    void set_clock(std::shared_ptr<playback_clock_t> clock) { clock_ = std::move(clock); }

private:
    std::unique_ptr<local_playback_impl> engine_;
    std::shared_ptr<playback_clock_t> clock_;
};

// The player's table, published under "uid.impl.utility.local_playback".
inline constexpr char k_local_playback_uid[] = "uid.impl.utility.local_playback";
struct local_playback_intf_t : bio_interface_t {
    int32_t (*init)(void* self, const char* path, uint32_t* ver, uint32_t* subver,
                    uint64_t* duration_ms, int32_t* video_fmt, uint32_t* width, uint32_t* height,
                    uint32_t* fps, int32_t* audio_fmt, uint32_t* audio_channels,
                    uint32_t* sample_rate, char* device_name, char* device_sn, int32_t mode);
    bool (*get_one_frame)(void* self, playback_frame_info_* frame);
    void (*set_recv)(void* self, callback_m* receiver);
    bool (*start)(void* self);
    bool (*stop)(void* self);
    bool (*pause)(void* self);
    bool (*resume)(void* self);
    int32_t (*get_rate)(void* self);
    void (*set_rate)(void* self, int32_t rate);
    double (*get_position)(void* self);
    void (*set_position)(void* self, double percent);
    void (*step_frame)(void* self, int32_t direction);
    int32_t (*uninit)(void* self);
};

class local_playback_r
    : public bio_handle_tt<local_playback_intf_t, "uid.impl.utility.local_playback",
                           bio_getter::no_wait> {
public:
    using bio_handle_tt::bio_handle_tt;
    int32_t init(const char* path, uint32_t* ver, uint32_t* subver, uint64_t* duration_ms,
                 int32_t* video_fmt, uint32_t* width, uint32_t* height, uint32_t* fps,
                 int32_t* audio_fmt, uint32_t* audio_channels, uint32_t* sample_rate,
                 char* device_name, char* device_sn, int32_t mode) const {
        return call_slot(&local_playback_intf_t::init, int32_t(bio_err_no_object), path, ver,
                         subver, duration_ms, video_fmt, width, height, fps, audio_fmt,
                         audio_channels, sample_rate, device_name, device_sn, mode);
    }
    bool get_one_frame(playback_frame_info_* frame) const {
        return call_slot(&local_playback_intf_t::get_one_frame, false, frame);
    }
    void set_recv(callback_m* receiver) const {
        call_slot_void(&local_playback_intf_t::set_recv, receiver);
    }
    bool start() const { return call_slot(&local_playback_intf_t::start, false); }
    bool stop() const { return call_slot(&local_playback_intf_t::stop, false); }
    bool pause() const { return call_slot(&local_playback_intf_t::pause, false); }
    bool resume() const { return call_slot(&local_playback_intf_t::resume, false); }
    int32_t get_rate() const { return call_slot(&local_playback_intf_t::get_rate, int32_t(0)); }
    void set_rate(int32_t rate) const { call_slot_void(&local_playback_intf_t::set_rate, rate); }
    double get_position() const { return call_slot(&local_playback_intf_t::get_position, 0.0); }
    void set_position(double percent) const {
        call_slot_void(&local_playback_intf_t::set_position, percent);
    }
    void step_frame(int32_t direction) const {
        call_slot_void(&local_playback_intf_t::step_frame, direction);
    }
    int32_t uninit() const {
        return call_slot(&local_playback_intf_t::uninit, int32_t(bio_err_no_object));
    }
};

// Registers the player (also done while the program loads; repeating it changes nothing).
void bio_register_local_playback();
// The writer and the player together, as start-up registers the recording module.
void bio_register_local_recordings();
