#include "api/local_playback_calls.h"

#include <cstring>

#include "api/proxy_obj.h"
#include "media/local_playback.h"
#include "runtime/callback.h"

// The player's frame and the call interface's frame are the same bytes.
static_assert(sizeof(_PLAYBACK_FRAME) == sizeof(playback_frame_info_));
static_assert(offsetof(_PLAYBACK_FRAME, time_ms) == offsetof(playback_frame_info_, time_ms));
static_assert(offsetof(_PLAYBACK_FRAME, data) == offsetof(playback_frame_info_, data));
static_assert(offsetof(_PLAYBACK_FRAME, shown) == offsetof(playback_frame_info_, shown));

extern "C" int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_player, int mode) {
    if (!io || !out_player) return api_err_invalid_argument;
    *out_player = nullptr;
    if (!std::memchr(io->file_name, 0, sizeof(io->file_name))) return api_err_invalid_argument;

    local_playback_r player(bio_new);
    if (!player) return api_err_invalid_argument;
    // The record is packed: its fields are filled through aligned copies.
    uint32_t ver = 0, subver = 0, width = 0, height = 0, fps = 0, channels = 0, sample = 0;
    uint64_t duration = 0;
    int32_t video_fmt = 0, audio_fmt = 0;
    char name[sizeof(io->device_name)] = {}, sn[sizeof(io->device_sn)] = {};
    if (int32_t rc = player.init(io->file_name, &ver, &subver, &duration, &video_fmt, &width,
                                 &height, &fps, &audio_fmt, &channels, &sample, name, sn, mode)) {
        player.reset();
        return api_result(rc);
    }
    proxy_obj_t* box = proxy_obj_t::create_for(player);
    if (!box) {
        player.uninit();
        player.reset();
        return api_err_invalid_argument;
    }
    io->ver = ver;
    io->subver = subver;
    io->time_cost = duration;
    io->video_fmt = video_fmt;
    io->video_width = width;
    io->video_height = height;
    io->video_fps = fps;
    io->audio_fmt = audio_fmt;
    io->audio_channel = channels;
    io->audio_sample = sample;
    std::memcpy(io->device_name, name, sizeof(name));
    std::memcpy(io->device_sn, sn, sizeof(sn));
    *out_player = box;
    return api_ok;
}

extern "C" int local_playback_set_callback(void* player, local_playback_frame_fn_t fn, void* user) {
    if (!player || !fn) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(player, ref)) return rc;
    bas::callback<void(playback_frame_info_*)> receiver([fn, user](playback_frame_info_* frame) {
        fn(user, reinterpret_cast<_PLAYBACK_FRAME*>(frame));
    });
    ref.handle<local_playback_r>().set_recv(receiver.get());
    return api_ok;
}

extern "C" int local_playback_start(void* player) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(player, ref)) return rc;
    ref.handle<local_playback_r>().start();
    return api_ok;
}

extern "C" int local_playback_stop(void* player) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(player, ref)) return rc;
    ref.handle<local_playback_r>().stop();
    return api_ok;
}

extern "C" int local_playback_close(void* player) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::take(player, ref, proxy_close::after_calls)) return rc;
    if (int32_t rc = ref.handle<local_playback_r>().uninit()) {
        proxy_obj_t::put_back(player, ref);  // from the receiver: the player stays open
        return api_result(rc);
    }
    return api_ok;
}
