#pragma once
// Arms one alarm area of the device (code 0x1201).
#include "protocol/commands/alarm_switch_command.h"

using set_alarm_command_t = alarm_switch_command_tt<0x1201>;
