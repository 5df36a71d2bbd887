/*
 * Makes a command from an area, expand text and callback, or returns null when allocation fails.
 */
#include "protocol/commands/set_alarm_command.h"

set_alarm_command_t* set_alarm_command_t::create(unsigned int area_id, const char* expand,
                                                 const result_callback& callback) {
    auto* c = bio_new_object<set_alarm_command_t>();
    if (c) build(c, code, area_id, expand, callback);
    return c;
}
