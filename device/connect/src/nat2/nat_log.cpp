#include "connect/nat2/nat_log.h"

#include "pj/log.h"

// The traversal code's two log faces (nat_log and PJ_LOG) share the pj log's one writer.
nat_log_writer_t nat_log_set_writer(nat_log_writer_t writer) {
    return pj_log_set_writer(writer);
}

void nat_log(int level, const char* sender, const char* format, ...) {
    va_list args;
    va_start(args, format);
    pj_log(sender, level, format, args);
    va_end(args);
}
