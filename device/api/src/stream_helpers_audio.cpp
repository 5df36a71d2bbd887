/*
 * Creates audio, talk and playback commands, posts each to its session and returns the raw command
 * pointer, possibly before the posted call has run. Later calls (start, frame, close) go straight
 * to that command without passing the session again. Callbacks are moved into the command, so the
 * outcome of an open or close arrives through them.
 */
#include "stream_helpers.h"

real_time_audio_command_t* rta_link(pu_proxy_t* session, const PROTO_OPEN_RTA_REQ_* request,
                                    real_time_audio_command_t::reply_callback_t reply,
                                    real_time_audio_command_t::frame_callback_t frames) {
    auto* stream = real_time_audio_command_t::create(request, std::move(reply), std::move(frames));
    stream->retain();  // the caller's
    bas::post_call(session, &pu_proxy_t::i_link_rta_command,
                   retained<real_time_audio_command_t*>(stream), *request);
    return stream;
}

void rta_start(real_time_audio_command_t* stream) {
    stream->start();
}

void rta_close(real_time_audio_command_t* stream, bas::callback<void(unsigned int)> done) {
    stream->close_stream(std::move(done));
}

// The reference count goes from 1 at creation to 2 with the caller's, 3 with the posted handle's
// and back to 2 after the release, so the returned pointer stays valid even if the posted call
// finishes first.
talk_command_t* talk_open(pu_proxy_t* session, const PROTO_OPEN_TALK_REQ_* request,
                          bas::callback<void(int)> opened) {
    auto* talk = talk_command_t::create(request, std::move(opened));
    talk->retain();  // the caller's
    bas::post_call(session, &pu_proxy_t::i_add_command, retained<net::net_port_command_t*>(talk));
    talk->release();  // the creation reference: the session's list holds its own
    return talk;
}

bool talk_send_frame(talk_command_t* talk, const PROTO_FRAME_DATA_* frame) {
    return talk->send_frame(frame);
}

void talk_close(talk_command_t* talk, bas::callback<void(int)> done) {
    talk->close(std::move(done));
}

playback_command_t* playback_open(pu_proxy_t* session, const PROTO_PLAYBACK_REQ_* request,
                                  playback_command_t::reply_callback_t reply,
                                  playback_command_t::frame_callback_t frames) {
    auto* playback = playback_command_t::create(request, std::move(reply), std::move(frames));
    // The posted handle adds a reference of its own, so the returned pointer needs no extra
    // retain.
    bas::post_call(session, &pu_proxy_t::i_add_command,
                   retained<net::net_port_command_t*>(playback));
    return playback;  // the creation reference is the caller's
}

void playback_close(playback_command_t* playback, bas::callback<void(int)> done) {
    playback->stop(std::move(done));
}
