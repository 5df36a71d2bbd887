/*
 * Allocates the command and lets build fill it in; a failed allocation skips build and returns
 * null.
 */
#include "protocol/commands/reset_alarm_command.h"

reset_alarm_command_t* reset_alarm_command_t::create(unsigned int area_id, const char* expand,
                                                     const result_callback& callback) {
    auto* c = bio_new_object<reset_alarm_command_t>();
    if (c) build(c, code, area_id, expand, callback);
    return c;
}
