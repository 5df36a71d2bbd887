#pragma once
// Live video of a logged-in session: open a stream of one channel, start it (frames reach the
// frame callback from then on), ask for the stream request, stop and close it.
//
//   _OPEN_VIDEO_PARAM p = {0, 1, 1, on_frame, {0}, user};
//   void* stream = nullptr;
//   pu_open_video(session, &p, &stream);
//   _OPEN_VIDEO_RES res;
//   if (pu_start_video(stream, &res) == 0) { ... frames arrive on a device-side thread ... }
//   pu_stop_video(stream);
//   pu_close_video(stream);
//
// Streams of one channel, stream type and video type on one session share one device stream.
// The blocking calls (here and in the other stream calls) wait at most
// timing().device_request_wait_ms for the device and then return 2; a failing connection or the
// session's logout answers them sooner. Made from inside a device callback (a frame callback on
// the session's thread) they are refused with 0x1000002 instead of deadlocking.
//
// The road of a live-video request, from the login to the last frame.
//
// 1. The app calls `pu_login` with the device record (serial number, Internet and LAN addresses as
//    scheme://host:port, login key), the relay service record and the options {0, 4, 5}.
// 2. `pu_login` splits the addresses, builds the account ("guest" and the serial number, or the
//    login key), makes a `pu_proxy_t` and a handle box, posts the account and address settings and
//    the login start to the session, arms the 60 s login limit and waits on its waiter.
// 3. The session makes the login handshake and a connection manager; the manager keeps the ways of
//    the way mask (5: direct and relay), starts them together under one connect guard, and hands
//    every socket that comes up to the handshake as a connection record.
// 4. The handshake sends the login message (code 0x60D, 12-byte header, "Authentication" XML
//    signed with MD5) and reads the answer; its "Ver" picks protocol version 1 or 2; the connect
//    policy decides which outcome reaches the session.
// 5. The session binds the socket to a command port of that version; attaching starts the port's
//    reader and the 10 s heartbeat, and the login completes: `pu_login` returns the session
//    handle.
// 6. `pu_open_video` makes a user stream for {channel, stream type, video type} and links it to
//    the session, which shares one device stream between all users of one key; `pu_start_video`
//    sends a zero heartbeat header and the 0x101 request in one write and waits for the answer
//    (encoding, size, frame rate).
// 7. Every 0x102 message is one frame. The port reads ahead (64 KiB a read, many small frames at
//    once; the rest of a larger body goes straight into the frame's own block), copies each body
//    into one block that also holds the buffer record, matches the frame (v1 by code, v2 by reply
//    id) and hands it, without a further copy, to the stream on the session strand, which calls
//    each user's frame callback (version 1 frames get their 16-byte head built locally; version 2
//    frames carry it). The app decodes it with `codec_video_decode_frame`, reads the planes with
//    `yuv_get_picture`, draws them (through the platform's YUV view, see "The live player"; the
//    device side's own command-line program and benchmarks use its YUV renderer), can turn a
//    picture into a bitmap (`yuv_to_bitmap`) for a snapshot, and can record the frame as delivered
//    with `local_record_write` (after `pu_send_stream_request`, which makes the device go on from
//    a key frame).
// 8. `pu_stop_video` sends 0x103 when the last user stops; `pu_close_video`, `codec_video_close`
//    and `pu_logout` release the stream, the decoder and the session. Every delivery to a stream's
//    callback (live video, audio, playback) passes the stream's gate: a stop or close shuts it and
//    returns only once no callback of that stream runs (bounded by `stream_close_wait_ms`; a
//    callback that closes its own stream does not wait for itself), so the app may free the
//    callback's context at once. A start that fails (refused, unreadable, or late) leaves nothing
//    running and sends the stream's stop when the device may be streaming. A stream open (live
//    video, live audio, talk, remote playback) whose command ends while the device has not
//    answered it (its call gave up at the answer limit, or its stream was closed) is awaited by
//    the command port that sent it, for `ended_open_memory_ms` (twice the answer limit) and at
//    most 64 a connection, and forgotten with the connection: a late acceptance gets that stream's
//    stop (0x103, 0x203, 0x303, 0x705 with the open's reply id), once, and a late refusal nothing.
//    An open the device never answers sends no stop. A stop sent before the open's answer keeps
//    the open awaited: a device that answers that stop before the open had nothing to stop, and
//    its acceptance gets a stop of its own (stop answers are matched to the stops in flight in the
//    order they went). A device that streams for an open whose command ended without its answer
//    (an answer under another code is none) is stopped at once. A version 1 connection tells
//    streams apart by code alone: an open goes out on it only once nothing of its code is on its
//    way out (a stop unanswered, an ended open's answer awaited, an ended command's close, and for
//    `stopped_stream_quiet_ms` after a stop's answer (three mean gaps between the code's frames
//    for a camera of few frames a second, at most `stopped_stream_quiet_max_ms`), longer while
//    frames of the code keep coming from a device that streams on after answering its stop, and
//    while frames of a code nothing there accounts for come, as of a stream the device refused
//    and sends all the same), so a
//    stop the device serves late never stops the stream opened after it, and that stream takes
//    no answer or frame of the old one. The session puts an open on a connection where nothing of
//    its code is pending, else the connection holds it; one held longer than
//    `stream_reopen_wait_ms` goes to a connection where nothing of its code is pending (one more
//    login, at most `k_max_v1_connections` connections; beyond, it waits on). A further
//    connection is made otherwise only for a further live stream of a code (several channels at
//    once), and the session lets one go at its next sweep once it carries nothing of the app's
//    (those that await what may never end first, then those that await a stop's answer). A stop's
//    answer goes to the command that sent that stop, if it is still there, and to no other. A
//    stream takes nothing of its code before its open's answer but a stop's answer; version 2
//    frames of the open's own reply id that come before it are kept (at most 1,024 frames and 8
//    MiB, else none, and the picture starts at the next key frame) and handed on after an
//    acceptance, dropped after a refusal. Version 2 matches a frame by its reply id and its code
//    (the request's own or a follow-up of it). Closing a stream the device still plays (live video
//    or audio whose last user closes without a stop, a playback closed without `pu_stop_playback`)
//    sends its stop; closing a stream ends a start or stop still waiting on it on another thread
//    (0x900104).
#include "api/result_codes.h"
#include "api/stream_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 and a stream handle; 0x1000003 for a null argument; -1 for a logged-out session;
// 0x1000002 when the stream or its box could not be made. With reserved not all 0 (or no
// frame_fn) the stream has no frame callback.
int pu_open_video(void* session, const _OPEN_VIDEO_PARAM* param, void** out_stream);
// Sends the open request and waits for the answer: 0 and out filled (channel, encoding, size,
// fps); 0x1000003; -1; 0x900104 when the session never linked the stream or the stream was
// closed (on another thread) while the start waited; 2 when the device did not answer in time;
// the device's or session's status with its top bits cleared.
int pu_start_video(void* stream, _OPEN_VIDEO_RES* out);
// Sends 0x104 (Message{Channel, StreamType}) and waits for its result.
int pu_send_stream_request(void* stream);
// Stops the stream: no frame is delivered once this has begun. The session takes the stop on
// its own thread (sending 0x103 when no other stream of the same key still runs) and the call
// returns once it has, without waiting for the device's answer to 0x103. 0; 0x1000003; -1;
// 0x900104 when the stream is no longer linked to its session; 0x1000002 from inside a device
// callback; 2 when the session did not take the stop within the request limit.
int pu_stop_video(void* stream);
// Detaches and releases the stream and empties the handle. 0; 0x1000003; -1.
int pu_close_video(void* stream);
#ifdef __cplusplus
}
#endif
