/*
 * Formats printf-style messages and passes each line to a replaceable writer, by default the
 * device log. The numbered functions collect their arguments and call pj_log, which applies the
 * level limit and then calls the current writer. Writer and limit are atomics, so they can be
 * changed while other threads log.
 */
#include "pj/log.h"

#include <atomic>
#include <cstdio>

#include "runtime/log.h"

namespace {

// Levels 1 (events) and 2 (progress) are information and detail, 3 and below errors.
void to_device_log(int level, const char* sender, const char* line) {
    const kx::log_level to = level <= 0 || level >= 3 ? kx::log_level::error
                             : level == 2             ? kx::log_level::debug
                                                      : kx::log_level::info;
    kx::log(to, "%s: %s", sender, line);
}

std::atomic<pj_log_writer_t> g_writer{&to_device_log};
std::atomic<int> g_max_level{5};

}  // namespace

// Null restores the device log. The writer replaced is returned, so a caller can put it back
// later.
pj_log_writer_t pj_log_set_writer(pj_log_writer_t writer) {
    return g_writer.exchange(writer ? writer : &to_device_log);
}

void pj_log_set_level(int level) {
    g_max_level = level;
}
int pj_log_get_level() {
    return g_max_level;
}

void pj_log(const char* sender, int level, const char* format, va_list args) {
    // With a limit of 3, a level 4 message is dropped here, before any formatting.
    if (level > g_max_level) return;
    char line[512];
    // Longer text is cut to 511 characters plus the terminator.
    std::vsnprintf(line, sizeof(line), format, args);
    g_writer.load()(level, sender ? sender : "", line);
}

#define KX_PJ_LOG_AT(n)                                            \
    void pj_log_##n(const char* sender, const char* format, ...) { \
        va_list args;                                              \
        va_start(args, format);                                    \
        pj_log(sender, n, format, args);                           \
        va_end(args);                                              \
    }
KX_PJ_LOG_AT(1)
KX_PJ_LOG_AT(2)
KX_PJ_LOG_AT(3)
KX_PJ_LOG_AT(4)
KX_PJ_LOG_AT(5)
