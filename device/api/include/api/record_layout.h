#pragma once
// Rules shared by every record that crosses the call interface: byte-packed (no padding between
// fields), laid out for 64-bit pointers, one-byte flags. Each record header checks its own size
// and field offsets right after the declaration, so a changed field breaks the build, not the app.
// The record and call headers are plain C as well as C++.
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define kx_record_check(condition) static_assert(condition, #condition)
#else
#define kx_record_check(condition) _Static_assert(condition, #condition)
#endif

kx_record_check(sizeof(void*) == 8);  // the interface records are laid out for 64-bit pointers
kx_record_check(sizeof(bool) == 1);   // flags in the interface records are one byte
