#pragma once
// The codec module's video player, audio collector and audio player. On this platform they are
// empty: every operation does nothing, the ones with a result answer 0 and the collector's
// instance is none. Sound is played and captured by the app's own audio layer.
#include <cstdint>

#include "runtime/callback.h"
#include "runtime/registry.h"

inline constexpr const char video_player_uid[] = "uid.impl.codec.video_player";
inline constexpr const char audio_collector_uid[] = "uid.impl.codec.audio_collector";
inline constexpr const char audio_player_uid[] = "uid.impl.codec.audio_player";

struct video_player_intf_t : bio_interface_t {
    int32_t (*init)(void* self);
    int32_t (*uninit)(void* self);
    void (*start)(void* self);
    void (*stop)(void* self);
    void (*insert_frame)(void* self, const void* data, int32_t length);
    int32_t (*get_buffer_size)(void* self);
    void (*set_wnd)(void* self, void* window);
    void (*set_image_param)(void* self, int32_t a, int32_t b, int32_t c);
};

struct audio_collector_intf_t : bio_interface_t {
    void* (*instance)();
    int32_t (*init)(void* self, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    int32_t (*uninit)(void* self);
    int32_t (*set_audio_data_cb)(void* self, callback_m* cb);
    void (*reset_audio_data_cb)(void* self, int32_t value);
    int32_t (*start)(void* self);
    int32_t (*stop)(void* self);
};

struct audio_player_intf_t : bio_interface_t {
    int32_t (*init)(void* self, void* p, int32_t a, int32_t b, int32_t c, int32_t d);
    void (*start)(void* self);
    void (*stop)(void* self);
    void (*insert_frame)(void* self, const void* data, int32_t length);
};
