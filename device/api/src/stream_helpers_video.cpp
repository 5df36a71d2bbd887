/*
 * Links a video stream to its session by a posted call, then starts and closes it directly on the
 * command. The link may still be pending when rtv_link returns, which is why rtv_do_request can
 * wait for it first.
 */
#include <cstdio>

#include "runtime/log.h"
#include "runtime/timing.h"
#include "stream_helpers.h"

real_time_video_command_t* rtv_link(pu_proxy_t* session, PROTO_OPEN_RTV_REQ_ key,
                                    real_time_video_command_t::frame_callback_t frames) {
    auto* stream = real_time_video_command_t::create(key, {}, std::move(frames));
    stream->retain();  // the caller's
    bas::post_call(session, &pu_proxy_t::i_link_rtv_command,
                   retained<real_time_video_command_t*>(stream), key);
    return stream;
}

int rtv_do_request(real_time_video_command_t* stream,
                   real_time_video_command_t::reply_callback_t reply, bool wait) {
    // Without wait, the stream is started whether or not it is linked yet.
    if (wait && !stream->has_do_request()) {
        // The link is posted to the session's strand just before; it is normally there at once.
        kx::log(kx::log_level::debug, "wait for 'do_request_'\n");
        // If the wait fails, start is not reached and reply is dropped uncalled, so the return
        // code is the only answer.
        if (!stream->wait_linked(kx::timing().stream_link_wait_ms)) return k_stream_not_linked;
    }
    stream->start(std::move(reply));
    return 0;
}

void rtv_send_stream_request(real_time_video_command_t* stream,
                             real_time_video_command_t::status_callback_t done) {
    stream->send_stream_request(std::move(done));
}

void rtv_close(real_time_video_command_t* stream,
               real_time_video_command_t::status_callback_t done) {
    stream->close_stream(std::move(done));
}
