/*
 * Live audio streams and the audio codec behind plain C calls. A stream call borrows the object in
 * its handle box and works on the command inside; open and stop also block on a waiter until the
 * device's answer arrives. Frames reach the app through a callback built at open time. The codec
 * calls take the codec's own pointer as handle, with no box, from create until destroy.
 */
#include "api/audio_calls.h"

#include "media/codec_audio_handle.h"
#include "stream_call_support.h"
#include "stream_helpers.h"

namespace {

using rta_t = real_time_audio_command_t;

// Wraps the app's C function so that a device frame is converted by app_frame before the call; a
// null frame_fn gives an empty callback.
rta_t::frame_callback_t frame_callback_of(const _OPEN_AUDIO_PARAM& p) {
    if (!p.frame_fn) return {};
    // Copied out of the record because the callback outlives pu_open_audio, after which the
    // caller's record may be gone.
    stream_frame_fn_t fn = p.frame_fn;
    void* user = p.user;
    return rta_t::frame_callback_t(
        [fn, user](PROTO_FRAME_DATA_* f, int status) { call_app(fn, user, app_frame(f), status); });
}

constexpr int k_audio_codec_types = 7;  // 0 to 6

}  // namespace

extern "C" int pu_open_audio(void* session, const _OPEN_AUDIO_PARAM* param, _OPEN_AUDIO_RES* out,
                             void** out_stream) {
    if (!session || !param || !out || !out_stream) return api_err_invalid_argument;
    *out_stream = nullptr;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(session, ref)) return rc;
    // Refused before the command exists, so nothing has to be undone.
    if (inside_device_callback()) return api_err_not_created;
    bas::TAsynWaiter<void(PROTO_OPEN_RTA_RESP_, int)> w;
    const PROTO_OPEN_RTA_REQ_ req{param->channel};
    rta_t* stream = rta_link(ref.as<pu_proxy_t>(), &req, w.completion(), frame_callback_of(*param));
    // On any failure out is untouched and *out_stream stays null.
    if (int32_t rc = wait_stream_answer(w)) {
        // The device may stream for an open it accepted in an answer that could not be read:
        // the session is told the stream stopped before it ends, and tells the device so. A
        // device that refused the open, or has not answered it, streams nothing and is told
        // nothing.
        stream->running = false;
        if (stream->has_do_request()) rta_close(stream, {});
        end_command(stream);
        return api_result(rc);
    }
    const PROTO_OPEN_RTA_RESP_ r = w.take_result();
    out->channel = r.channel;
    out->audio_type = r.audio_type;
    out->sample_rate = r.sample_rate;
    out->audio_channels = r.audio_channels;
    // out is already filled here, even if handing out the handle fails.
    return hand_out_command(stream, out_stream);
}

extern "C" int pu_start_audio(void* stream) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(stream, ref)) return rc;
    rta_start(ref.as<rta_t>());
    return api_ok;
}

extern "C" int pu_stop_audio(void* stream) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(stream, ref)) return rc;
    rta_t* s = ref.as<rta_t>();
    // Done ahead of the checks below, so it also holds for a call that returns an error further
    // down.
    s->running = false;
    s->gate.shut();
    // An unlinked stream has no answer to wait for: it is set back to opening, detached and
    // reported at once, even inside a device callback.
    if (!s->has_do_request()) {
        s->state = rta_opening;
        net::command_detach(s);
        return api_result(k_stream_not_linked);
    }
    if (inside_device_callback()) return api_err_not_created;
    bas::TAsynWaiter<void(int)> w;
    rta_close(s, bas::status_adapter(w.completion()));
    return api_result(wait_stream_answer(w));
}

extern "C" int pu_close_audio(void* stream) {
    return close_command<rta_t>(stream);
}

extern "C" int codec_audio_create(int type, void** out_codec) {
    if (!out_codec) return api_err_invalid_argument;
    *out_codec = nullptr;
    // 0 and 6 pass; -1 and 7 are refused.
    if (type < 0 || type >= k_audio_codec_types) return api_err_invalid_argument;
    codec_audio_r codec(bio_new);
    if (!codec) return api_err_invalid_argument;
    // init takes no arguments, so the type must be set before it.
    codec.set_code_type(type);
    if (int32_t rc = codec.init()) {
        codec.reset();
        return api_result(rc);
    }
    *out_codec = codec.get();  // the caller's reference
    return api_ok;
}

extern "C" int codec_audio_decode_frame(void* codec, void* out_pcm, int* out_length,
                                        const char* frame, int frame_length, int sample_rate) {
    // A frame of its head alone (or less) has nothing to decode.
    if (!codec || !out_pcm || !frame || frame_length <= static_cast<int>(k_frame_info_size))
        return api_err_invalid_argument;
    // Only the payload is decoded: with the 16-byte head, a frame_length of 336 passes on 320
    // bytes.
    return codec_audio_r(codec).decode(static_cast<int16_t*>(out_pcm), out_length,
                                       reinterpret_cast<const uint8_t*>(frame) + k_frame_info_size,
                                       frame_length - static_cast<int>(k_frame_info_size),
                                       sample_rate);
}

extern "C" int codec_audio_encode_frame(void* codec, void* out, int* out_length, const char* pcm,
                                        int pcm_length, int sample_rate) {
    if (!codec || !out || !pcm || pcm_length < 1) return api_err_invalid_argument;
    // Unlike decoding, no head is skipped: pcm begins with the first sample and pcm_length goes on
    // unchanged.
    return codec_audio_r(codec).encode(static_cast<uint8_t*>(out), out_length,
                                       reinterpret_cast<const int16_t*>(pcm), pcm_length,
                                       sample_rate);
}

extern "C" int codec_audio_destroy(void* codec) {
    if (!codec) return api_err_invalid_argument;
    codec_audio_r h(codec);
    // clean needs the codec, so it runs before reset gives up the handle. The caller's pointer is
    // not emptied and must not be used again.
    h.clean();
    h.reset();
    return api_ok;
}
