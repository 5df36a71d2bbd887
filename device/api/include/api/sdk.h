#pragma once
// Start-up and memory release of the plain call interface.
#include "api/records.h"
#include "api/result_codes.h"

extern "C" {

// Registers every device-side class with the interface registry, in a fixed order, and raises
// the worker pool to two threads. Call once at start, before any other call; repeating it is
// harmless. Returns 0.
int sdk_init(void);

// Frees a block that the device side allocated for the caller (the channel records of a device
// description). 0, or 0x1000003 for null.
int sdk_free(void* p);
}
