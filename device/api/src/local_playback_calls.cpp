#include "api/local_playback_calls.h"

#include <cstring>

#include "media/local_playback.h"
#include "proxy_obj.h"
#include "runtime/callback.h"

namespace {

// The player's frame as the caller's record (the same fields, copied for the call).
void deliver(local_playback_frame_fn_t fn, void* user, const playback_frame_info_* frame) {
    _PLAYBACK_FRAME out{};
    if (frame) {
        out.type = frame->type;
        out.length = frame->length;
        out.time_ms = frame->time_ms;
        out.data = frame->data;
        out.shown = frame->shown;
    }
    fn(user, &out);
}

}  // namespace

extern "C" int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_player,
                                   _PLAYBACK_MODE mode) {
    if (!io || !out_player) return api_err_invalid_argument;
    *out_player = nullptr;
    if (strnlen(io->file_name, sizeof(io->file_name)) == sizeof(io->file_name)) {
        return api_err_invalid_argument;
    }
    local_playback_r player(bio_new);
    if (!player) return api_err_invalid_argument;

    // The record is packed: the player fills aligned locals, copied in once it succeeded.
    uint32_t ver = 0, subver = 0, fps = 0, width = 0, height = 0, channels = 0, sample = 0;
    uint64_t time_cost = 0;
    int32_t video_fmt = 0, audio_fmt = 0;
    char device_name[sizeof(io->device_name)] = {};
    char device_sn[sizeof(io->device_sn)] = {};
    if (int32_t rc = player.init(io->file_name, &ver, &subver, &time_cost, &video_fmt, &width,
                                 &height, &fps, &audio_fmt, &channels, &sample, device_name,
                                 device_sn, static_cast<int32_t>(mode))) {
        player.reset();
        return api_result(rc);
    }
    if (int32_t rc = proxy_obj_t::hand_out(player, out_player,
                                           [](const local_playback_r& p) { p.uninit(); })) {
        return rc;
    }
    io->ver = ver;
    io->subver = subver;
    io->time_cost = time_cost;
    io->video_fmt = video_fmt;
    io->video_width = width;
    io->video_height = height;
    io->video_fps = fps;
    io->audio_fmt = audio_fmt;
    io->audio_channel = channels;
    io->audio_sample = sample;
    std::memcpy(io->device_name, device_name, sizeof(device_name));
    std::memcpy(io->device_sn, device_sn, sizeof(device_sn));
    return api_ok;
}

extern "C" int local_playback_set_callback(void* player, local_playback_frame_fn_t fn, void* user) {
    if (!player || !fn) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(player, ref)) return rc;
    // No strand: the player's thread calls fn itself, while the frame is valid.
    bas::callback<void(playback_frame_info_*)> receiver(
        [fn, user](playback_frame_info_* frame) { deliver(fn, user, frame); });
    ref.handle<local_playback_r>().set_recv(receiver.get());
    return api_ok;
}

extern "C" int local_playback_start(void* player) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(player, ref)) return rc;
    // -1 is kept for an empty box: a player that has nothing to start (pull mode, the end
    // reached) still answers 0, as the engine's own refusal is no failure of the call.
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
    // The player's end must not run beside a call still inside it.
    if (int32_t rc = proxy_obj_t::take(player, ref, proxy_close::after_calls)) return rc;
    if (int32_t rc = ref.handle<local_playback_r>().uninit()) {
        proxy_obj_t::put_back(player, ref);
        return api_result(rc);
    }
    return api_ok;
}
