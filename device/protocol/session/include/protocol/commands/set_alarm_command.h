#pragma once
// Arms one alarm area of the device (code 0x1201).
#include "protocol/commands/alarm_switch_command.h"

class set_alarm_command_t : public alarm_switch_command_t {
public:
    static constexpr uint32_t code = 0x1201;
    // A new command (one reference, the creator's); expand may be null. Null without memory.
    static set_alarm_command_t* create(unsigned int area_id, const char* expand,
                                       const result_callback& callback);
};
