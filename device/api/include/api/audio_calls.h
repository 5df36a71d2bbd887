#pragma once
// Listening: the live audio of one channel, and the audio codec calls that decode what the
// camera sends and encode what the phone sends back (talk_calls.h).
//
//   _OPEN_AUDIO_PARAM p = {0, on_audio_frame, user};
//   _OPEN_AUDIO_RES res;
//   void* audio = nullptr;
//   if (pu_open_audio(session, &p, &res, &audio) == 0) {
//       pu_start_audio(audio);  ... frames ...  pu_stop_audio(audio);
//       pu_close_audio(audio);
//   }
#include "api/result_codes.h"
#include "api/stream_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the audio of param->channel and waits for the device's answer. 0, out filled and a
// stream handle; 0x1000003 for a null argument; -1 for a logged-out session; 0x1000002 when the
// box could not be made; 2 when the device did not answer in time; a failed open as its
// code with the top four bits cleared (nothing is left behind).
int pu_open_audio(void* session, const _OPEN_AUDIO_PARAM* param, _OPEN_AUDIO_RES* out,
                  void** out_stream);
// Marks the stream running (frames reach the callback). 0; 0x1000003; -1.
int pu_start_audio(void* stream);
// Stops the stream: no frame reaches the callback once this has begun. The session takes the
// stop on its own thread (sending 0x203 when no other stream of the channel still runs) and the
// call returns once it has, without waiting for the device's answer to 0x203. 0; -1; 0x900104
// when the stream is no longer linked to its session; 0x1000002 from inside a device callback;
// 2 when the session did not take the stop within the request limit.
int pu_stop_audio(void* stream);
// Detaches and releases the stream, empties the handle. 0; 0x1000003; -1.
int pu_close_audio(void* stream);

// An audio codec of type 0 to 6 (2 Speex, 4 AAC, 5 G.711 A-law, 6 G.711 mu-law ...). 0 and the
// codec; 0x1000003 for a null out_codec, another type or a codec that could not be made; an
// init failure with its top four bits cleared.
int codec_audio_create(int type, void** out_codec);
// Decodes one received frame: its 16-byte head is skipped. The codec's own result; 0x1000003
// for a null argument or a frame not longer than its head.
int codec_audio_decode_frame(void* codec, void* out_pcm, int* out_length, const char* frame,
                             int frame_length, int sample_rate);
// Encodes PCM. The codec's own result; 0x1000003 for a null argument or pcm_length below 1.
int codec_audio_encode_frame(void* codec, void* out, int* out_length, const char* pcm,
                             int pcm_length, int sample_rate);
// Cleans the codec and gives back the caller's reference. 0; 0x1000003 for null.
int codec_audio_destroy(void* codec);
#ifdef __cplusplus
}
#endif
