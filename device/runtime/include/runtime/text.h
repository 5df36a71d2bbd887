#pragma once
// Text and number helpers of the XML module and the time functions. Counted text (pointer and
// length, not necessarily terminated) comes in; numbers are written into caller buffers with a
// size protocol: a positive result is the bytes written including the terminator, -k means that
// nothing was written and k bytes are needed, 0 that nothing was done.
#include <cstdint>

int string_length(const char* text);
// atoi / atof of at most the first 100 characters (stopping early at a zero byte).
int string2int(const char* text, int len);
double string2double(const char* text, int len);
// -1 when alen < blen, 1 when alen > blen, else a case-insensitive comparison of alen bytes.
int string_compare_nocase(const char* a, int alen, const char* b, int blen);
// value in base 2, 10 or 16 (upper-case letters); 0 for any other base.
int int2string(int value, char* out, int size, int base);
int int642string(int64_t value, char* out, int size, int base);
// x with `decimals` digits after the point, truncated, never rounded. Values whose integer part
// does not fit a 32-bit int (and NaN) are not written: 0. A value between -1 and 0 keeps its '-'.
int double2string(char* out, int size, int decimals, double x);
