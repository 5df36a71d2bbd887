#pragma once
// Start-up and memory release of the plain call interface.
#include "api/records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers every device-side class with the interface registry, in a fixed order, and raises
// the worker pool to two threads. Call once at start, before any other call; repeating it is
// harmless. Returns 0.
int sdk_init(void);

// Frees a block that the device side allocated for the caller (the channel records of a device
// description). 0, or 0x1000003 for null.
int sdk_free(void* p);

// Levels of the device side's diagnostic lines.
enum sdk_log_level { sdk_log_debug = 0, sdk_log_info = 1, sdk_log_warning = 2, sdk_log_error = 3 };

// Receives one diagnostic line (its text ends with a line break) with its level, on whichever
// thread logged it; the text is valid only during the call.
typedef void (*sdk_log_fn)(void* user, int level, const char* text);

// Sends every diagnostic line of the device side to fn (with user) in place of standard error;
// a null fn goes back to standard error. Once this returns the previous function is not called
// again. Returns 0.
int sdk_set_log_sink(sdk_log_fn fn, void* user);
#ifdef __cplusplus
}
#endif
