#pragma once
// The published interface of the H.264 video codec ("uid.impl.codec.video") and its client
// handle. decode makes the picture (a yuv_t) refer to the decoded planes; the picture holds the
// decoded frame, so it stays valid after the codec's next decode.
#include <cstdint>

#include "media/yuv_handle.h"
#include "runtime/handle.h"

inline constexpr const char codec_video_uid[] = "uid.impl.codec.video";

// Slots of codec_video_t, in this order (see media/codec_video.h for what they do).
struct codec_video_intf_t : bio_interface_t {
    int32_t (*init)(void* self);
    int32_t (*init2)(void* self, int32_t unused1, int32_t unused2);
    void (*clean)(void* self);
    void (*reset)(void* self);
    int32_t (*decode)(void* self, yuv_r* picture, const void* data, int32_t length);
    int32_t (*encode)(void* self, const uint8_t** out, int32_t* out_length, const uint8_t* yuv,
                      int32_t length, int32_t width, int32_t height, int32_t bit_rate);
    void (*set_code_type)(void* self, int32_t type);
};

class codec_video_r
    : public bio_handle_tt<codec_video_intf_t, codec_video_uid, bio_getter::no_wait> {
public:
    using bio_handle_tt::bio_handle_tt;

    int32_t init() const {
        return call_slot(&codec_video_intf_t::init, int32_t{bio_err_no_object});
    }
    int32_t init2(int32_t a, int32_t b) const {
        return call_slot(&codec_video_intf_t::init2, int32_t{bio_err_no_object}, a, b);
    }
    void clean() const { call_slot_void(&codec_video_intf_t::clean); }
    // The codec's own reset (the same as clean); reset() of the handle gives the reference back.
    void reset_codec() const { call_slot_void(&codec_video_intf_t::reset); }
    int32_t decode(yuv_r* picture, const void* data, int32_t length) const {
        return call_slot(&codec_video_intf_t::decode, int32_t{bio_err_no_object}, picture, data,
                         length);
    }
    int32_t encode(const uint8_t** out, int32_t* out_length, const uint8_t* yuv, int32_t length,
                   int32_t width, int32_t height, int32_t bit_rate) const {
        return call_slot(&codec_video_intf_t::encode, int32_t{bio_err_no_object}, out, out_length,
                         yuv, length, width, height, bit_rate);
    }
    void set_code_type(int32_t type) const {
        call_slot_void(&codec_video_intf_t::set_code_type, type);
    }
};
