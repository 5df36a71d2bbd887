#include "connect/nat2/nat_log.h"

#include <atomic>
#include <cstdio>

#include "runtime/log.h"

namespace {

// Levels 1 (events) and 2 (progress) are information and detail, 3 errors.
void to_device_log(int level, const char* sender, const char* line) {
    const kx::log_level to = level >= 3   ? kx::log_level::error
                             : level == 2 ? kx::log_level::debug
                                          : kx::log_level::info;
    kx::log(to, "%s: %s", sender, line);
}

std::atomic<nat_log_writer_t> g_writer{&to_device_log};

}  // namespace

nat_log_writer_t nat_log_set_writer(nat_log_writer_t writer) {
    return g_writer.exchange(writer ? writer : &to_device_log);
}

void nat_log(int level, const char* sender, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    g_writer.load()(level, sender, line);
}
