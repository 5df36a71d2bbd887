#include "connect/nat2/nat_log.h"

#include <atomic>
#include <cstdio>

namespace {

void to_stderr(int level, const char* sender, const char* line) {
    std::fprintf(stderr, "%d %-12s %s\n", level, sender, line);
}

std::atomic<nat_log_writer_t> g_writer{&to_stderr};

}  // namespace

nat_log_writer_t nat_log_set_writer(nat_log_writer_t writer) {
    return g_writer.exchange(writer ? writer : &to_stderr);
}

void nat_log(int level, const char* sender, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    g_writer.load()(level, sender, line);
}
