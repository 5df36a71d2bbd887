/*
 * Forwards calls on a codec handle through a table of plain function pointers, so callers need not
 * include the codec class. Each wrapper names a slot and, where there is a result, the answer for
 * a handle that holds no object. A caller runs init, picks the format with set_code_type, then
 * encodes or decodes.
 */
#pragma once
// The published interface of the audio codec ("uid.impl.codec.audio") and its client handle.
#include <cstdint>

#include "runtime/handle.h"

inline constexpr const char codec_audio_uid[] = "uid.impl.codec.audio";

// Slots of codec_audio_t, in this order (see media/codec_audio.h for what they do).
struct codec_audio_intf_t : bio_interface_t {
    int32_t (*init)(void* self);
    void (*clean)(void* self);
    int32_t (*decode)(void* self, int16_t* out, int32_t* length, const uint8_t* data, int32_t size,
                      int32_t rate);
    int32_t (*encode)(void* self, uint8_t* out, int32_t* length, const int16_t* pcm, int32_t size,
                      int32_t rate);
    void (*set_code_type)(void* self, int32_t type);
};

class codec_audio_r
    : public bio_handle_tt<codec_audio_intf_t, codec_audio_uid, bio_getter::no_wait> {
public:
    using bio_handle_tt::bio_handle_tt;

    int32_t init() const {
        return call_slot(&codec_audio_intf_t::init, int32_t{bio_err_no_object});
    }
    void clean() const { call_slot_void(&codec_audio_intf_t::clean); }
    int32_t decode(int16_t* out, int32_t* length, const uint8_t* data, int32_t size,
                   int32_t rate) const {
        return call_slot(&codec_audio_intf_t::decode, int32_t{bio_err_no_object}, out, length, data,
                         size, rate);
    }
    // Both size and the in/out length count bytes, though pcm points to 16-bit samples: 20 ms at
    // 8000 Hz is 160 samples, so size is 320.
    int32_t encode(uint8_t* out, int32_t* length, const int16_t* pcm, int32_t size,
                   int32_t rate) const {
        return call_slot(&codec_audio_intf_t::encode, int32_t{bio_err_no_object}, out, length, pcm,
                         size, rate);
    }
    // Without a result, an empty handle drops the choice silently; the next encode or decode then
    // answers bio_err_no_object.
    void set_code_type(int32_t type) const {
        call_slot_void(&codec_audio_intf_t::set_code_type, type);
    }
};
