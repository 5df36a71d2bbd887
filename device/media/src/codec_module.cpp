// Publishes the codec module's five classes in the interface registry.
#include "media/codec_module.h"

#include "media/codec_audio.h"
#include "media/codec_audio_handle.h"
#include "media/codec_codes.h"
#include "media/codec_player_stubs.h"
#include "media/codec_video.h"
#include "media/codec_video_handle.h"
#include "media/yuv.h"

namespace {

using kx::codec_audio_t;
using kx::codec_video_t;

// Adapts a video codec object to the plain function slots of codec_video_intf_t. Each slot
// receives the object as void* and self casts it back without a check, so T must be the very type
// the table is published for in bio_register_codec. The slots are noexcept: an exception leaving
// one would end the process, so calls with a result code go through bio_slot_guard with a video
// error code as its first argument.
template <class T>
struct _bio_binder_codec_video_ {
    static T& self(void* p) { return *static_cast<T*>(p); }
    // Opens the decoder only; encode needs init2 instead, and either half works without the other.
    static int32_t init(void* p) noexcept {
        return bio_slot_guard(kx::video_err_context, [&] { return self(p).init(); });
    }
    static int32_t init2(void* p, int32_t a, int32_t b) noexcept {
        return bio_slot_guard(kx::video_err_context, [&] { return self(p).init2(a, b); });
    }
    // clean and reset have no result to carry an error code, so they call the object directly.
    // clean closes both the decoder and the encoder.
    static void clean(void* p) noexcept { self(p).clean(); }
    static void reset(void* p) noexcept { self(p).reset(); }
    // The picture is a yuv_t of this module; every failure leaves it referring to nothing.
    static int32_t decode(void* p, yuv_r* picture, const void* data, int32_t length) noexcept {
        // A null holder and a holder with nothing in it are both refused here, since decode takes
        // the picture by reference.
        auto* target = picture != nullptr ? static_cast<kx::yuv_t*>(picture->get()) : nullptr;
        if (target == nullptr) return kx::video_err_argument;
        // Emptied before the guarded call, so an old picture does not survive even if the call
        // fails before decode reaches its own clear.
        target->clear();
        return bio_slot_guard(kx::video_err_decode,
                              [&] { return self(p).decode(*target, data, length); });
    }
    static int32_t encode(void* p, const uint8_t** out, int32_t* out_length, const uint8_t* yuv,
                          int32_t length, int32_t w, int32_t h, int32_t bit_rate) noexcept {
        // On success *out points into a buffer owned by the codec object; the caller must not free
        // it.
        return bio_slot_guard(kx::video_err_encode, [&] {
            return self(p).encode(out, out_length, yuv, length, w, h, bit_rate);
        });
    }
    static void set_code_type(void* p, int32_t type) noexcept { self(p).set_code_type(type); }
};

// The audio counterpart, with the same unchecked cast and the same rule for exceptions. The code
// given to bio_slot_guard differs by slot, so a failure in init, decode or encode can be told
// apart.
template <class T>
struct _bio_binder_codec_audio_ {
    static T& self(void* p) { return *static_cast<T*>(p); }
    static int32_t init(void* p) noexcept {
        return bio_slot_guard(kx::audio_err_state, [&] { return self(p).init(); });
    }
    static void clean(void* p) noexcept { self(p).clean(); }
    static int32_t decode(void* p, int16_t* out, int32_t* length, const uint8_t* data, int32_t size,
                          int32_t rate) noexcept {
        return bio_slot_guard(kx::audio_err_buffer,
                              [&] { return self(p).decode(out, length, data, size, rate); });
    }
    static int32_t encode(void* p, uint8_t* out, int32_t* length, const int16_t* pcm, int32_t size,
                          int32_t rate) noexcept {
        return bio_slot_guard(kx::audio_err_encode_type,
                              [&] { return self(p).encode(out, length, pcm, size, rate); });
    }
    static void set_code_type(void* p, int32_t type) noexcept { self(p).set_code_type(type); }
};

// The empty players and collector: nothing to do, 0 where a result is expected.
struct _bio_binder_codec_stub_ {
    // Shared by slots that take only the object and return a number, such as the video player's
    // init and get_buffer_size. Slots with further parameters need functions of their own, because
    // a function pointer must match the parameter list exactly.
    static int32_t zero(void*) noexcept { return 0; }
    static void nothing(void*) noexcept {}
    // The frame is dropped unread, so the caller may release its data as soon as this returns.
    static void insert_frame(void*, const void*, int32_t) noexcept {}
    static void set_wnd(void*, void*) noexcept {}
    static void set_image_param(void*, int32_t, int32_t, int32_t) noexcept {}
    // The one slot here without an object argument; it yields null, so callers must check the
    // result before using it.
    static void* instance() noexcept { return nullptr; }
    static int32_t collector_init(void*, int32_t, int32_t, int32_t, int32_t, int32_t) noexcept {
        return 0;
    }
    // The callback is not stored, so nothing here ever invokes it, although the result is 0.
    static int32_t set_audio_data_cb(void*, callback_m*) noexcept { return 0; }
    static void reset_audio_data_cb(void*, int32_t) noexcept {}
    static int32_t player_init(void*, void*, int32_t, int32_t, int32_t, int32_t) noexcept {
        return 0;
    }
};

// One table per interface, at namespace scope so that it lasts for the whole run.
bio_class_tables_tt<codec_video_intf_t> g_video_tables;
bio_class_tables_tt<video_player_intf_t> g_video_player_tables;
bio_class_tables_tt<codec_audio_intf_t> g_audio_tables;
bio_class_tables_tt<audio_collector_intf_t> g_audio_collector_tables;
bio_class_tables_tt<audio_player_intf_t> g_audio_player_tables;

}  // namespace

// Publishes each class with its table, its uid and a function that fills the slots. The type given
// to bio_publish_class and the one inside the binder have to agree, as the slots cast blindly. A
// slot added to one of these interfaces needs its assignment here too.
void bio_register_codec() {
    bio_publish_class<codec_video_t>(g_video_tables, codec_video_uid, [](codec_video_intf_t& t) {
        using b = _bio_binder_codec_video_<codec_video_t>;
        t.init = &b::init;
        t.init2 = &b::init2;
        t.clean = &b::clean;
        t.reset = &b::reset;
        t.decode = &b::decode;
        t.encode = &b::encode;
        t.set_code_type = &b::set_code_type;
    });
    using stub = _bio_binder_codec_stub_;
    // The stub functions ignore the object pointer, so the players and the collector can be
    // published over bio_plain_object_t instead of a class of their own.
    bio_publish_class<bio_plain_object_t>(g_video_player_tables, video_player_uid,
                                          [](video_player_intf_t& t) {
                                              t.init = &stub::zero;
                                              t.uninit = &stub::zero;
                                              // The video player's start and stop return nothing;
                                              // the collector's return a number and therefore take
                                              // stub::zero.
                                              t.start = &stub::nothing;
                                              t.stop = &stub::nothing;
                                              t.insert_frame = &stub::insert_frame;
                                              t.get_buffer_size = &stub::zero;
                                              t.set_wnd = &stub::set_wnd;
                                              t.set_image_param = &stub::set_image_param;
                                          });
    bio_publish_class<codec_audio_t>(g_audio_tables, codec_audio_uid, [](codec_audio_intf_t& t) {
        using b = _bio_binder_codec_audio_<codec_audio_t>;
        t.init = &b::init;
        t.clean = &b::clean;
        t.decode = &b::decode;
        t.encode = &b::encode;
        t.set_code_type = &b::set_code_type;
    });
    bio_publish_class<bio_plain_object_t>(g_audio_collector_tables, audio_collector_uid,
                                          [](audio_collector_intf_t& t) {
                                              t.instance = &stub::instance;
                                              t.init = &stub::collector_init;
                                              t.uninit = &stub::zero;
                                              t.set_audio_data_cb = &stub::set_audio_data_cb;
                                              t.reset_audio_data_cb = &stub::reset_audio_data_cb;
                                              t.start = &stub::zero;
                                              t.stop = &stub::zero;
                                          });
    bio_publish_class<bio_plain_object_t>(g_audio_player_tables, audio_player_uid,
                                          [](audio_player_intf_t& t) {
                                              // This init also takes a pointer and four numbers,
                                              // so stub::zero, which serves the video player,
                                              // would not fit.
                                              t.init = &stub::player_init;
                                              t.start = &stub::nothing;
                                              t.stop = &stub::nothing;
                                              t.insert_frame = &stub::insert_frame;
                                          });
}

// Keep this last: objects at namespace scope in one file are initialized in order of definition,
// so the tables exist before anything this line sets up can use them.
BIO_STATIC_REGISTER(bio_codec_module, bio_register_codec)
