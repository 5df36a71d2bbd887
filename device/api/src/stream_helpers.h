#pragma once
// The stream operations under the call interface's stream calls (live video, live audio, talk,
// remote playback): each works on one command and returns without waiting for the device; the
// calls bind the callbacks to waiters and wait themselves.
#include "protocol/commands/playback_command.h"
#include "protocol/commands/ptz_command.h"
#include "protocol/commands/real_time_audio_command.h"
#include "protocol/commands/real_time_video_command.h"
#include "protocol/commands/talk_command.h"
#include "protocol/pu_proxy.h"

// Live video. A new user stream for key (one reference for the session's link, one returned
// for the caller) whose link is posted to the session.
real_time_video_command_t* rtv_link(pu_proxy_t* session, PROTO_OPEN_RTV_REQ_ key,
                                    real_time_video_command_t::frame_callback_t frames);
// Starts the stream; reply gets this start's answer once. With wait, first waits (at most
// timing().stream_link_wait_ms, one diagnostic line) until the session has linked it: 0, or
// 0x40900104 (reply not called) when it is not linked.
int rtv_do_request(real_time_video_command_t* stream,
                   real_time_video_command_t::reply_callback_t reply, bool wait);
// 0x104 Message{Channel, StreamType}; done gets the result.
void rtv_send_stream_request(real_time_video_command_t* stream,
                             real_time_video_command_t::status_callback_t done);
// Stops the stream (no frame after this returns); done gets the result.
void rtv_close(real_time_video_command_t* stream,
               real_time_video_command_t::status_callback_t done);

// Live audio. A new user stream (one reference for the link, one returned for the caller).
real_time_audio_command_t* rta_link(pu_proxy_t* session, const PROTO_OPEN_RTA_REQ_* request,
                                    real_time_audio_command_t::reply_callback_t reply,
                                    real_time_audio_command_t::frame_callback_t frames);
void rta_start(real_time_audio_command_t* stream);
void rta_close(real_time_audio_command_t* stream, bas::callback<void(unsigned int)> done);

// Talk. A new talk command added to the session (one reference returned for the caller).
talk_command_t* talk_open(pu_proxy_t* session, const PROTO_OPEN_TALK_REQ_* request,
                          bas::callback<void(int)> opened);
// One microphone frame (copied); false when nothing was sent.
bool talk_send_frame(talk_command_t* talk, const PROTO_FRAME_DATA_* frame);
void talk_close(talk_command_t* talk, bas::callback<void(int)> done);

// Remote playback: a new command added to the session (one reference for the caller).
playback_command_t* playback_open(pu_proxy_t* session, const PROTO_PLAYBACK_REQ_* request,
                                  playback_command_t::reply_callback_t reply,
                                  playback_command_t::frame_callback_t frames);
// 0x705; done gets 0 at once without waiting for the device (0x40900104 when the playback has
// ended).
void playback_close(playback_command_t* playback, bas::callback<void(int)> done);

// Camera movement: a new command added to the session, which keeps it; nothing is kept for the
// caller. False when the command could not be made.
bool ptz_send(pu_proxy_t* session, const PROTO_PTZ_CONTROL_REQ_& request,
              const bas::callback<void(int)>& result);
