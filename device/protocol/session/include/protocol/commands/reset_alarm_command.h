#pragma once
// Disarms one alarm area of the device (code 0x1202).
#include "protocol/commands/alarm_switch_command.h"

using reset_alarm_command_t = alarm_switch_command_tt<0x1202>;
