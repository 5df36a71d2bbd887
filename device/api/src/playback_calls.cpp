#include "api/playback_calls.h"

#include <cstring>

#include "stream_call_support.h"
#include "stream_helpers.h"

namespace {

playback_command_t::frame_callback_t frame_callback_of(const _OPEN_PLAYBACK_PARAM& p) {
    if (!p.frame_fn) return {};
    playback_frame_fn_t fn = p.frame_fn;
    void* user = p.user;
    return playback_command_t::frame_callback_t([fn, user](bool end, PROTO_FRAME_DATA_* f, int s) {
        call_app(fn, user, static_cast<unsigned char>(end ? 1 : 0), app_frame(f), s);
    });
}

// Copies a text of the caller's record, cut to the field (the caller's may lack its NUL).
template <size_t N, size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
    static_assert(N >= M);
    std::memcpy(to, from, M);
    to[M - 1] = '\0';
}

}  // namespace

extern "C" int pu_open_playback(void* session, const _OPEN_PLAYBACK_PARAM* param,
                                _PLAYBACK_RES* out, void** out_playback) {
    if (!session || !param || !out || !out_playback) return api_err_invalid_argument;
    *out_playback = nullptr;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(session, ref)) return rc;
    if (inside_device_callback()) return api_err_not_created;
    PROTO_PLAYBACK_REQ_ req{};
    req.channel = param->channel;
    copy_text(req.file_name, param->file_name);
    req.play_time = static_cast<int64_t>(param->play_time);
    req.play_mode = param->play_mode;
    req.start_time = static_cast<int64_t>(param->start_time);
    req.end_time = static_cast<int64_t>(param->end_time);
    copy_text(req.key, param->key);
    req.frame_type = param->frame_type;
    bas::TAsynWaiter<void(PROTO_PLAYBACK_RESP_, int)> w;
    playback_command_t* playback =
        playback_open(ref.as<pu_proxy_t>(), &req, w.completion(), frame_callback_of(*param));
    if (int32_t rc = wait_stream_answer(w)) {
        // A device that accepted the open (in an answer that could not be read, or too late)
        // plays: it is sent the stop before the playback ends. One that refused the open, or
        // never answered it, plays nothing and is sent nothing.
        playback->gate.shut();
        playback->abandon_open();
        end_command(playback);
        return api_result(rc);
    }
    const PROTO_PLAYBACK_RESP_ r = w.take_result();
    out->video_format = static_cast<uint32_t>(r.video_format);
    out->fps = static_cast<uint32_t>(r.fps);
    out->width = static_cast<uint32_t>(r.width);
    out->height = static_cast<uint32_t>(r.height);
    out->audio_format = r.audio_format;
    out->audio_channels = static_cast<uint32_t>(r.audio_channels);
    out->sample_rate = static_cast<uint32_t>(r.sample_rate);
    out->duration = static_cast<uint64_t>(r.continuous_time);
    return hand_out_command(playback, out_playback);
}

extern "C" int pu_start_playback(void* playback) {
    proxy_ref_t ref;
    return proxy_obj_t::borrow(playback, ref);
}

extern "C" int pu_stop_playback(void* playback) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(playback, ref)) return rc;
    ref.as<playback_command_t>()->gate.shut();  // no frame after this returns
    if (inside_device_callback()) return api_err_not_created;
    bas::TAsynWaiter<void(int)> w;
    playback_close(ref.as<playback_command_t>(), w.completion());
    return api_result(wait_stream_answer(w));
}

extern "C" int pu_close_playback(void* playback) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::take(playback, ref)) return rc;
    auto* p = ref.as<playback_command_t>();
    p->gate.shut();
    // A playback closed while the recorder still plays it is stopped first, as closing live
    // video stops it.
    p->stop_before_close();
    net::command_detach(p);
    return api_ok;  // ref gives the box's reference back
}
