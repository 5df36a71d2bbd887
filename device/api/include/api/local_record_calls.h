#pragma once
// Recording a live stream into a ".kxv" file on the phone.
//
//   _LOCAL_RECORD_PARAM param{};              // file name, video and audio format, device
//   void* recorder = nullptr;
//   local_record_start(&param, &recorder);
//   local_record_write(recorder, frame, &seconds);   // for every frame, from the frame callback
//   local_record_stop(recorder);              // the file is complete only after the stop
#include <stdint.h>

#include "api/records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the recorder and the file. 0 and a recorder handle; 0x1000003 for a null argument, a
// file name without a terminator or longer than 255 characters, or a recorder that could not be
// made; a failure to create the file as the recording module's code with the top four bits
// cleared (the handle stays null).
int local_record_start(const _LOCAL_RECORD_PARAM* param, void** out_recorder);

// Appends one frame as delivered (frame head included); out_seconds receives the recorded length
// so far in whole seconds. 0; 0x1000003 for a null argument; -1 for a stopped recorder; a write
// failure as its code with the top four bits cleared. Safe beside a stop on another thread.
int local_record_write(void* recorder, const _FRAME_DATA* frame, uint32_t* out_seconds);

// Completes and closes the file and empties the handle. The completion's result with its top
// four bits cleared; 0x1000003 for null; -1 when already stopped.
int local_record_stop(void* recorder);
#ifdef __cplusplus
}
#endif
