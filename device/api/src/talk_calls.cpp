/*
 * C entry points that put blocking calls over the asynchronous talk commands. Opening, sending and
 * stopping first borrow the handle they are given; opening and stopping then pass a waiter's
 * completion to the command and block until it answers or the wait fails.
 */
#include "api/talk_calls.h"

#include "stream_call_support.h"
#include "stream_helpers.h"

extern "C" int pu_open_talk(void* session, const _OPEN_TALK_PARAM* param, void** out_talk) {
    if (!session || !param || !out_talk) return api_err_invalid_argument;
    *out_talk = nullptr;
    // A call refused for its arguments leaves out_talk untouched; the refusals below leave it
    // null.
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(session, ref)) return rc;
    // Refused before a command exists, since the rest of the call blocks for the answer.
    if (inside_device_callback()) return api_err_not_created;
    bas::TAsynWaiter<void(int)> w;
    const PROTO_OPEN_TALK_REQ_ req{param->channel, param->audio_type, param->sample_rate,
                                   param->audio_channels};
    talk_command_t* talk = talk_open(ref.as<pu_proxy_t>(), &req, w.completion());
    if (int32_t rc = wait_stream_answer(w)) {
        // A device that accepted the open after all is told to close it; one that refused or
        // never answered it is told nothing (its port awaits a late answer).
        talk->abandon_open();
        end_command(talk);
        return api_result(rc);
    }
    return hand_out_command(talk, out_talk);
}

// Only checks that the handle can be borrowed; it starts nothing on the command.
extern "C" int pu_start_talk(void* talk) {
    if (!talk) return api_err_not_created;
    proxy_ref_t ref;
    return proxy_obj_t::borrow(talk, ref);
}

extern "C" int pu_send_talk_frame(void* talk, const _FRAME_DATA* frame) {
    if (!talk || !frame || !frame->data || frame->length == 0) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(talk, ref)) return rc;
    // The cast converts nothing, so both frame structs must keep the same layout.
    talk_send_frame(ref.as<talk_command_t>(), reinterpret_cast<const PROTO_FRAME_DATA_*>(frame));
    return api_ok;
}

extern "C" int pu_stop_talk(void* talk) {
    if (!talk) return api_err_not_created;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(talk, ref)) return rc;
    if (inside_device_callback()) return api_err_not_created;
    bas::TAsynWaiter<void(int)> w;
    talk_close(ref.as<talk_command_t>(), w.completion());
    return api_result(wait_stream_answer(w));
}

extern "C" int pu_close_talk(void* talk) {
    if (!talk) return api_err_not_created;
    return close_command<talk_command_t>(talk);
}
