#include "api/live_video_calls.h"

#include "stream_call_support.h"
#include "stream_helpers.h"

namespace {

using rtv_t = real_time_video_command_t;

// The stream's frame callback: the app's function with its user pointer, called at once on the
// session's strand (the frame lives only during the call).
rtv_t::frame_callback_t frame_callback_of(const _OPEN_VIDEO_PARAM& p) {
    for (uint8_t b : p.reserved)
        if (b != 0) return {};
    if (!p.frame_fn) return {};
    stream_frame_fn_t fn = p.frame_fn;
    void* user = p.user;
    return rtv_t::frame_callback_t(
        [fn, user](PROTO_FRAME_DATA_* f, int status) { call_app(fn, user, app_frame(f), status); });
}

// A start that failed leaves nothing running: no frame reaches the app, and the session is told
// the stream stopped (it sends 0x103 once the device has accepted the open, now or in a late
// answer; never for an open the device refused or has not answered).
void stop_after_failed_start(rtv_t* stream) {
    stream->running = false;
    stream->gate.shut();
    if (stream->has_do_request()) rtv_close(stream, {});
}

}  // namespace

extern "C" int pu_open_video(void* session, const _OPEN_VIDEO_PARAM* param, void** out_stream) {
    if (!session || !param || !out_stream) return api_err_invalid_argument;
    *out_stream = nullptr;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(session, ref)) return rc;
    const PROTO_OPEN_RTV_REQ_ key{param->channel, param->stream_type, param->video_type};
    rtv_t* stream = rtv_link(ref.as<pu_proxy_t>(), key, frame_callback_of(*param));
    if (!stream) return api_err_not_created;
    return hand_out_command(stream, out_stream);
}

extern "C" int pu_start_video(void* stream, _OPEN_VIDEO_RES* out) {
    if (!stream || !out) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(stream, ref)) return rc;
    if (inside_device_callback()) return api_err_not_created;
    bas::TAsynWaiter<void(PROTO_OPEN_RTV_RESP_, int)> w;
    if (int rc = rtv_do_request(ref.as<rtv_t>(), w.completion(), true)) return api_result(rc);
    if (int32_t rc = wait_stream_answer(w)) {
        stop_after_failed_start(ref.as<rtv_t>());
        return api_result(rc);
    }
    const PROTO_OPEN_RTV_RESP_ r = w.take_result();
    out->channel = static_cast<uint32_t>(r.channel);
    out->encoding = r.encoding;
    out->width = r.width;
    out->height = r.height;
    out->fps = r.fps;
    return api_ok;
}

extern "C" int pu_send_stream_request(void* stream) {
    if (!stream) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(stream, ref)) return rc;
    rtv_t* s = ref.as<rtv_t>();
    if (!s->has_do_request()) return api_result(k_stream_not_linked);
    if (inside_device_callback()) return api_err_not_created;
    bas::TAsynWaiter<void(int)> w;
    rtv_send_stream_request(s, bas::status_adapter(w.completion()));
    return api_result(wait_stream_answer(w));
}

extern "C" int pu_stop_video(void* stream) {
    if (!stream) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(stream, ref)) return rc;
    rtv_t* s = ref.as<rtv_t>();
    s->running = false;  // no frame from here on, whatever the device answers
    s->gate.shut();      // and none still running when this returns
    if (!s->has_do_request()) return api_result(k_stream_not_linked);
    if (inside_device_callback()) return api_err_not_created;
    bas::TAsynWaiter<void(int)> w;
    rtv_close(s, bas::status_adapter(w.completion()));
    return api_result(wait_stream_answer(w));
}

extern "C" int pu_close_video(void* stream) {
    return close_command<rtv_t>(stream);
}
