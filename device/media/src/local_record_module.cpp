// Publishes local_record_t under "uid.impl.utility.local_record".
#include "media/kxv_format.h"
#include "media/local_record.h"

namespace {

bio_class_tables_tt<local_record_intf_t> g_local_record_tables;

// Unchecked: self must be the address of a local_record_t.
local_record_t* self_of(void* self) {
    return static_cast<local_record_t*>(self);
}

// The parameters arrive by value, so init reads the slot's own copy and the caller's block is not
// touched.
int32_t init_slot(void* self, _LOCAL_RECORD_PARAM_INL param) noexcept {
    return bio_slot_guard<int32_t>(kxv::k_err_create, [&] { return self_of(self)->init(param); });
}
// The fallback k_err_write is also what record returns when a write fails, so a caller handles
// both alike.
int32_t record_slot(void* self, record_frame_t* frame, uint32_t* seconds) noexcept {
    return bio_slot_guard<int32_t>(kxv::k_err_write,
                                   [&] { return self_of(self)->record(frame, seconds); });
}
// The format comes first here but last in the audio slot below; with plain integers the compiler
// will not catch a swap.
int32_t rewrite_video_slot(void* self, int32_t fmt, uint32_t fps, uint32_t width,
                           uint32_t height) noexcept {
    return bio_slot_guard<int32_t>(kxv::k_err_state, [&] {
        return self_of(self)->rewrite_video_param(fmt, fps, width, height);
    });
}
int32_t rewrite_audio_slot(void* self, uint32_t channels, uint32_t sample_rate,
                           int32_t fmt) noexcept {
    return bio_slot_guard<int32_t>(kxv::k_err_state, [&] {
        return self_of(self)->rewrite_audio_param(channels, sample_rate, fmt);
    });
}
// Uses the code complete_locked returns when the file could not be finished.
int32_t uninit_slot(void* self) noexcept {
    return bio_slot_guard<int32_t>(kxv::k_err_write, [&] { return self_of(self)->uninit(); });
}

}  // namespace

// Also called by bio_register_local_recordings, which publishes the player after it.
void bio_register_local_record() {
    bio_publish_class<local_record_t>(g_local_record_tables, k_local_record_uid,
                                      [](local_record_intf_t& t) {
                                          t.init = &init_slot;
                                          t.record = &record_slot;
                                          t.rewrite_video_param = &rewrite_video_slot;
                                          t.rewrite_audio_param = &rewrite_audio_slot;
                                          t.uninit = &uninit_slot;
                                      });
}

// Names the recorder alone; the player is registered in its own module.
BIO_STATIC_REGISTER(bio_local_record_module, bio_register_local_record)
