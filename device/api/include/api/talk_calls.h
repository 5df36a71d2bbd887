#pragma once
// Talk-back: open a talk channel to one channel's speaker, send encoded microphone frames, stop
// and close it. Null handles give 0x1000002 for start, stop and close (0x1000003 elsewhere).
#include "api/result_codes.h"
#include "api/stream_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the talk channel and waits for the device. 0 and a talk handle; 0x1000003 for a null
// argument; -1 for a logged-out session; 0x1000002 when the box could not be made; 2 when
// the device did not answer in time; a refusal as its code with the top bits cleared.
int pu_open_talk(void* session, const _OPEN_TALK_PARAM* param, void** out_talk);
// Checks the handle. 0; 0x1000002; -1.
int pu_start_talk(void* talk);
// Sends one encoded frame (copied; version 2 puts the frame's 16-byte head first) when the talk
// is open; otherwise drops it. 0; 0x1000003 for a null handle or a frame without data; -1.
int pu_send_talk_frame(void* talk, const _FRAME_DATA* frame);
// Sends 0x303 and waits for the answer; 0x900104 when the talk is not open and linked.
int pu_stop_talk(void* talk);
// Detaches and releases the talk, empties the handle. 0; 0x1000002; -1.
int pu_close_talk(void* talk);
#ifdef __cplusplus
}
#endif
