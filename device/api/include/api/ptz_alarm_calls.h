#pragma once
// Camera movement and the device's alarm areas, on a logged-in session.
#include "api/result_codes.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Sends a movement (direction and speed are the device's codes) and returns without waiting;
// the device's answer is not reported. 0; 0x1000003 for null; -1 for an empty handle.
int pu_ptz_control(void* session, int channel, int direction, int speed);

// Reads whether the device's area alarm is started ("AreaStarted" not 0) and blocks for the
// answer. 0; 0x1000003 for null arguments; -1 for an empty handle; a failure as its code with
// the top four bits cleared (out_armed unchanged); 2 when no answer came within the limit.
int pu_get_area_info(void* session, bool* out_armed);

// Arms / disarms one area (the app uses area 0 and no expand text) and blocks for the answer.
// 0; 0x1000003 for null; -1 for an empty handle; a failure as its code with the top four bits
// cleared; 2 when no answer came within the limit.
int pu_set_alarm(void* session, int area_id, const char* expand);
int pu_reset_alarm(void* session, int area_id, const char* expand);
#ifdef __cplusplus
}
#endif
