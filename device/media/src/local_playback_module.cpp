// Publishes local_playback_t under "uid.impl.utility.local_playback".
#include "media/kxv_format.h"
#include "media/local_playback.h"
#include "media/local_record.h"

namespace {

// Static storage duration matters here: bio_register_local_playback hands this table over by
// reference and the slots below are stored in it.
bio_class_tables_tt<local_playback_intf_t> g_local_playback_tables;

// The cast is unchecked and does no pointer adjustment beyond a plain static_cast, so self must be
// the address of the local_playback_t object itself.
local_playback_t* self_of(void* self) {
    return static_cast<local_playback_t*>(self);
}

// R is deduced from on_error when it is not spelled out, so the fallback also fixes the return
// type: guarded(false, ...) returns bool and guarded(0.0, ...) returns double. Calls that pass an
// error constant name int32_t explicitly, which keeps the slot's type independent of how the
// constant is declared.
template <class R, class F>
R guarded(R on_error, F&& f) noexcept {
    return bio_slot_guard<R>(on_error, std::forward<F>(f));
}

int32_t init_slot(void* self, const char* path, uint32_t* ver, uint32_t* subver,
                  uint64_t* duration_ms, int32_t* video_fmt, uint32_t* width, uint32_t* height,
                  uint32_t* fps, int32_t* audio_fmt, uint32_t* audio_channels,
                  uint32_t* sample_rate, char* device_name, char* device_sn,
                  int32_t mode) noexcept {
    // Capturing by reference is enough because the lambda is used only within this call. The
    // output pointers are passed on without a null check, so that rule is left to
    // local_playback_t::init.
    return guarded<int32_t>(kxv::k_err_state, [&] {
        return self_of(self)->init(path, ver, subver, duration_ms, video_fmt, width, height, fps,
                                   audio_fmt, audio_channels, sample_rate, device_name, device_sn,
                                   mode);
    });
}
bool get_one_frame_slot(void* self, playback_frame_info_* frame) noexcept {
    return guarded(false, [&] { return self_of(self)->get_one_frame(frame); });
}
void set_recv_slot(void* self, callback_m* receiver) noexcept {
    // A void slot has no fallback value to return, so the caller gets no sign here that the call
    // failed.
    bio_slot_guard_void(0, [&] { self_of(self)->set_recv(receiver); });
}
bool start_slot(void* self) noexcept {
    return guarded(false, [&] { return self_of(self)->start(); });
}
bool stop_slot(void* self) noexcept {
    return guarded(false, [&] { return self_of(self)->stop(); });
}
bool pause_slot(void* self) noexcept {
    return guarded(false, [&] { return self_of(self)->pause(); });
}
bool resume_slot(void* self) noexcept {
    return guarded(false, [&] { return self_of(self)->resume(); });
}
int32_t get_rate_slot(void* self) noexcept {
    return guarded<int32_t>(0, [&] { return self_of(self)->get_rate(); });
}
void set_rate_slot(void* self, int32_t rate) noexcept {
    bio_slot_guard_void(0, [&] { self_of(self)->set_rate(rate); });
}
double get_position_slot(void* self) noexcept {
    // The fallback 0.0 looks the same to the caller as a real position of 0.0.
    return guarded(0.0, [&] { return self_of(self)->get_position(); });
}
void set_position_slot(void* self, double percent) noexcept {
    bio_slot_guard_void(0, [&] { self_of(self)->set_position(percent); });
}
void step_frame_slot(void* self, int32_t direction) noexcept {
    bio_slot_guard_void(0, [&] { self_of(self)->step_frame(direction); });
}
int32_t uninit_slot(void* self) noexcept {
    // The fallback is the same code that init_slot uses, so the code alone does not tell the two
    // calls apart.
    return guarded<int32_t>(kxv::k_err_state, [&] { return self_of(self)->uninit(); });
}

}  // namespace

void bio_register_local_playback() {
    bio_publish_class<local_playback_t>(g_local_playback_tables, k_local_playback_uid,
                                        [](local_playback_intf_t& t) {
                                            // Slots are assigned by name, so the order of these
                                            // lines is free. A function whose signature does not
                                            // fit its field fails to compile.
                                            t.init = &init_slot;
                                            t.get_one_frame = &get_one_frame_slot;
                                            t.set_recv = &set_recv_slot;
                                            t.start = &start_slot;
                                            t.stop = &stop_slot;
                                            t.pause = &pause_slot;
                                            t.resume = &resume_slot;
                                            t.get_rate = &get_rate_slot;
                                            t.set_rate = &set_rate_slot;
                                            t.get_position = &get_position_slot;
                                            t.set_position = &set_position_slot;
                                            t.step_frame = &step_frame_slot;
                                            t.uninit = &uninit_slot;
                                        });
}

// Publishes the recorder first and then the player, for callers that want both through one call.
void bio_register_local_recordings() {
    bio_register_local_record();
    bio_register_local_playback();
}

// Names the playback class alone; the recorder has its own registration line beside its slots.
BIO_STATIC_REGISTER(bio_local_playback_module, bio_register_local_playback)
