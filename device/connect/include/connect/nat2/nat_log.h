#pragma once
// Diagnostics of the peer-to-peer traversal code: levels 1 (events), 2 (progress) and 3
// (errors), each line with its sender (the source's name). Lines go to one writer: the device
// side's log sink unless another is set (tests capture them).
#include <cstdarg>

using nat_log_writer_t = void (*)(int level, const char* sender, const char* line);

// Replaces the writer (null: the default); returns the one set before.
nat_log_writer_t nat_log_set_writer(nat_log_writer_t writer);

void nat_log(int level, const char* sender, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
