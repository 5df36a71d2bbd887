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
// fps); 0x1000003; -1; 0x900104 when the session never linked the stream; 2 when the device did
// not answer in time; the device's or session's status with its top bits cleared.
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
