#pragma once
// The traversal code's leveled log: PJ_LOG(level, (sender, format, ...)). Levels 1 (events),
// 2 (progress) and 3 (errors); lines above the maximum level (pj_log_set_level, 5 by default) are
// dropped. Every line goes to one writer: the device side's log sink (3 error, 2 debug, 1 info)
// unless another is set (tests capture the lines).
#include <cstdarg>

using pj_log_writer_t = void (*)(int level, const char* sender, const char* line);

// Replaces the writer (null: the default); returns the one set before.
pj_log_writer_t pj_log_set_writer(pj_log_writer_t writer);

void pj_log_set_level(int level);
int pj_log_get_level();

// Formats one line (cut to 511 characters) and hands it to the writer.
void pj_log(const char* sender, int level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
void pj_log_1(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_2(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_3(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_4(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_5(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define PJ_LOG(level, arg)                                     \
    do {                                                       \
        if ((level) <= pj_log_get_level()) pj_log_##level arg; \
    } while (0)
