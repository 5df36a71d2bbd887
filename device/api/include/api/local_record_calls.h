#pragma once
// Local recording: a live stream written into a ".kxv" file on the phone. No device session is
// needed. The recorder handle is the recorder object itself; the caller owns one reference,
// which local_record_stop gives back.
#include <cstdint>

#include "api/records.h"
#include "api/result_codes.h"

extern "C" {

// Creates a recorder and the file named by param->file_name (at most 255 characters; a longer
// name is refused, not cut). 0 and a recorder; 0x1000003 for a null argument, a name that is
// too long or a recorder that could not be made; the recorder's own failure (0xb0000b: the
// file cannot be created, 0xb0000c: it cannot be written) with the handle null.
int local_record_start(const _LOCAL_RECORD_PARAM* param, void** out_recorder);

// Appends one frame as delivered (frame information included); out_seconds receives the
// recorded length so far in whole seconds. 0; 0x1000003 for a null argument; 0xb00002 for a
// frame of another type, an empty one or one stamped before the first; 0xb00004 after stop;
// 0xb0000c when the file could not be written.
int local_record_write(void* recorder, const _FRAME_DATA* frame, uint32_t* out_seconds);

// Completes and closes the file and gives the caller's reference back. 0; 0x1000003 for null;
// 0xb00001 when it was stopped already; 0xb0000c when the completion could not be written (the
// file then stays marked incomplete).
int local_record_stop(void* recorder);
}
