#pragma once
// Keeps the device side's diagnostic lines out of a benchmark's output while it lives: a line
// written to the terminal inside a timed loop would measure the terminal. The lines are still
// formatted and handed to a sink, as in the application.
#include "runtime/log.h"

namespace kx::bench {

class quiet_device_log_t {
public:
    quiet_device_log_t() : previous_(kx::set_log_sink({[](void*, int, const char*) {}, nullptr})) {}
    ~quiet_device_log_t() { kx::set_log_sink(previous_); }
    quiet_device_log_t(const quiet_device_log_t&) = delete;
    quiet_device_log_t& operator=(const quiet_device_log_t&) = delete;

private:
    kx::log_sink_t previous_;
};

}  // namespace kx::bench
