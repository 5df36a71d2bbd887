#pragma once
// Remote playback of a recording kept on a device (found with pu_query_records): open it (the
// frames then flow to the callback, the end of the recording arrives as one call with end 1
// and an all-zero frame), stop and close it.
#include "api/remote_record_records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the playback and waits for the device's answer. 0, out filled and a playback handle;
// 0x1000003 for a null argument; -1 for a logged-out session; 0x1000002 when the box could not
// be made; 2 when the device did not answer in time; a refusal as its code with the top
// bits cleared (nothing is left behind).
int pu_open_playback(void* session, const _OPEN_PLAYBACK_PARAM* param, _PLAYBACK_RES* out,
                     void** out_playback);
// Checks the handle. 0; 0x1000003; -1.
int pu_start_playback(void* playback);
// Sends the stop 0x705 and waits for the device's answer; 0x900104 when the playback is not open.
int pu_stop_playback(void* playback);
// Detaches and releases the playback (nothing is delivered afterwards), empties the handle.
int pu_close_playback(void* playback);
#ifdef __cplusplus
}
#endif
